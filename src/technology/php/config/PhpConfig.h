#ifndef BX_TECHNOLOGY_PHP_CONFIG_PHPCONFIG_H
#define BX_TECHNOLOGY_PHP_CONFIG_PHPCONFIG_H

#include <apr_time.h>

#include "technology/php/config/PhpLoggerAttribute.h"
#include "technology/php/config/PhpRuleListAttributes.h"
#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/ScalarAttributes.h"
#include "technology/ws/config/StringListAttribute.h"

namespace technology {
namespace php {
namespace config {

// The PHP branch of the configuration tree: which functions and methods to instrument, the
// sensor switches and the capture limits. Wire form: the collection encoding with 30 children
// in member order; the order is the format. The PHP agent reads the members directly; the
// master agent (or a test) fills them through their public values before writing.
class PhpConfig : public ws::config::AttributeCollection {
public:
    static constexpr int CHILD_COUNT = 30;

    PhpConfig();
    // As the default constructor, with the construction time (microseconds since 1970) given
    // instead of read from the clock; it becomes the default autosensor revision.
    explicit PhpConfig(apr_time_t constructionTime);
    PhpConfig(const PhpConfig&) = delete;
    PhpConfig& operator=(const PhpConfig&) = delete;
    ~PhpConfig() override;

    // The longest captured argument, return value or log message; a negative setting counts as 0.
    int getCapturedValueLimit() const;
    // Whether a PHP error of the engine's type bits is reported: only while the exception sensor
    // is on, and only when every bit of the type is in the mask (a mask of 0 reports none).
    bool reportsErrorType(int type) const;
    // Frames sent with an exception, the throwing location included: none when stack traces
    // are off or the limit is 0 or less.
    int getExceptionStackFrameLimit() const;
    // Whether session variable name is captured: it is listed, or "*" or an empty name is.
    bool capturesSessionVariable(const util::String& name) const;
    // Microseconds between two autosensor samples (1,000,000 / rate, at least 1); 0 when the
    // rate takes none.
    long getAutosensorIntervalMicros() const;

    PhpInternalFunctionsAttribute internalFunctions;  // 1
    PhpInternalMethodsAttribute internalMethods;      // 2
    PhpUserFunctionsAttribute userFunctions;          // 3
    PhpUserMethodsAttribute userMethods;              // 4
    ws::config::BoolAttribute captureCompileTime;            // 5
    ws::config::BoolAttribute captureIncludes;               // 6
    ws::config::BoolAttribute reservedBool;                  // 7, carried, not read
    ws::config::BoolAttribute remoteCallSensorsEnabled;      // 8
    ws::config::BoolAttribute exceptionSensorEnabled;        // 9
    ws::config::BoolAttribute mysqlSensorsEnabled;           // 10
    ws::config::BoolAttribute pgsqlSensorEnabled;            // 11
    ws::config::BoolAttribute pdoSensorsEnabled;             // 12
    ws::config::BoolAttribute oracleSensorEnabled;           // 13
    ws::config::BoolAttribute loggingSensorEnabled;          // 14
    ws::config::BoolAttribute phpUnitSensorEnabled;          // 15
    ws::config::IntAttribute mysqlMaxSqlLength;              // 16
    ws::config::IntAttribute pgsqlMaxSqlLength;              // 17
    ws::config::IntAttribute pdoMaxSqlLength;                // 18
    ws::config::IntAttribute oracleMaxSqlLength;             // 19
    ws::config::IntAttribute errorTypeMask;                  // 20
    ws::config::BoolAttribute monitoringEnabled;             // 21
    ws::config::IntAttribute maxCapturedValueLength;         // 22
    ws::config::BoolAttribute captureExceptionStackTrace;    // 23
    ws::config::IntAttribute maxExceptionStackFrames;        // 24
    ws::config::BoolAttribute sessionCaptureEnabled;         // 25
    PhpLoggerAttribute loggers;                              // 26
    ws::config::StringListAttribute sessionVariableNames;    // 27
    ws::config::IntAttribute autosensorRate;                 // 28
    ws::config::LongAttribute reservedLong;                  // 29, carried, not read
    ws::config::IntAttribute autosensorRevision;             // 30

    static constexpr int DEFAULT_MAX_SQL_LENGTH = 1024;
    static constexpr int DEFAULT_MAX_CAPTURED_VALUE_LENGTH = 250;
    static constexpr int DEFAULT_MAX_EXCEPTION_STACK_FRAMES = 32;
};

}  // namespace config
}  // namespace php
}  // namespace technology

#endif
