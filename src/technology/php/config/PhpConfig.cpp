/*
 * Builds the PHP configuration collection. It registers the 30 attributes in wire order, then sets
 * starting values for some of them. It also derives the values the agent reads: negative limits
 * are clamped to 0, the error mask is applied and the sample rate becomes an interval. Attributes
 * not set here keep whatever their attribute type starts with.
 */
#include "technology/php/config/PhpConfig.h"

#include <apr.h>

#include "technology/php/config/PhpMatcher.h"

namespace technology {
namespace php {
namespace config {

// Reads the clock once and delegates, so both constructors build the same tree.
PhpConfig::PhpConfig() : PhpConfig(apr_time_now()) {}

PhpConfig::PhpConfig(apr_time_t constructionTime) {
    // Registration order is the wire order.
    add(&internalFunctions);
    add(&internalMethods);
    add(&userFunctions);
    add(&userMethods);
    add(&captureCompileTime);
    add(&captureIncludes);
    add(&reservedBool);
    add(&remoteCallSensorsEnabled);
    add(&exceptionSensorEnabled);
    add(&mysqlSensorsEnabled);
    add(&pgsqlSensorEnabled);
    add(&pdoSensorsEnabled);
    add(&oracleSensorEnabled);
    add(&loggingSensorEnabled);
    add(&phpUnitSensorEnabled);
    add(&mysqlMaxSqlLength);
    add(&pgsqlMaxSqlLength);
    add(&pdoMaxSqlLength);
    add(&oracleMaxSqlLength);
    add(&errorTypeMask);
    add(&monitoringEnabled);
    add(&maxCapturedValueLength);
    add(&captureExceptionStackTrace);
    add(&maxExceptionStackFrames);
    add(&sessionCaptureEnabled);
    add(&loggers);
    add(&sessionVariableNames);
    add(&autosensorRate);
    add(&reservedLong);
    add(&autosensorRevision);

    // Starting values are set after registration; registration itself depends only on the member
    // order above.
    captureCompileTime.value = true;
    captureIncludes.value = true;
    mysqlMaxSqlLength.value = DEFAULT_MAX_SQL_LENGTH;
    pgsqlMaxSqlLength.value = DEFAULT_MAX_SQL_LENGTH;
    pdoMaxSqlLength.value = DEFAULT_MAX_SQL_LENGTH;
    oracleMaxSqlLength.value = DEFAULT_MAX_SQL_LENGTH;
    maxCapturedValueLength.value = DEFAULT_MAX_CAPTURED_VALUE_LENGTH;
    captureExceptionStackTrace.value = true;
    maxExceptionStackFrames.value = DEFAULT_MAX_EXCEPTION_STACK_FRAMES;
    // Whole seconds, kept to 32 bits: the autosensor only compares it for a change.
    autosensorRevision.value = static_cast<int>(
        static_cast<apr_uint32_t>(static_cast<apr_uint64_t>(constructionTime / APR_USEC_PER_SEC)));
}

PhpConfig::~PhpConfig() = default;

int PhpConfig::getCapturedValueLimit() const {
    // A setting of -5 gives a limit of 0. A setting of 0 stays 0.
    return maxCapturedValueLength.value < 0 ? 0 : maxCapturedValueLength.value;
}

bool PhpConfig::reportsErrorType(int type) const {
    // With a mask of 6, type 2 is reported because 2 & 6 == 2. Type 3 is not, because 3 & 6 == 2.
    // Type 0 is refused explicitly, since 0 & mask == 0 would otherwise pass.
    int mask = errorTypeMask.value;
    return exceptionSensorEnabled.value && mask != 0 && type != 0 && (type & mask) == type;
}

int PhpConfig::getExceptionStackFrameLimit() const {
    // Both switches must allow frames. A limit of exactly 0 passes through unchanged and also
    // sends none.
    if (!captureExceptionStackTrace.value || maxExceptionStackFrames.value < 0) {
        return 0;
    }
    return maxExceptionStackFrames.value;
}

bool PhpConfig::capturesSessionVariable(const util::String& name) const {
    // Built once and shared by every call. Comparing an entry with "*" under Exact is true only
    // when the entry is exactly "*".
    static const util::String all("*");
    // Byte comparison: the string class's equality compares in natural order.
    for (const util::String& listed : sessionVariableNames.value) {
        // An empty entry or a "*" entry captures every name. An empty list captures none.
        if (listed.isEmpty() || PhpMatcher::matches(PhpMatcher::Exact, all, listed) ||
            PhpMatcher::matches(PhpMatcher::Exact, listed, name)) {
            return true;
        }
    }
    return false;
}

long PhpConfig::getAutosensorIntervalMicros() const {
    // At a rate of 3 the interval is 333333 µs. At 2,000,000 the division gives 0, which is raised
    // to 1.
    int rate = autosensorRate.value;
    if (rate <= 0) {
        return 0;
    }
    // Above a million samples a second the division gives 0, which would read as "off".
    long interval = 1000000L / rate;
    return interval > 0 ? interval : 1;
}

}  // namespace config
}  // namespace php
}  // namespace technology
