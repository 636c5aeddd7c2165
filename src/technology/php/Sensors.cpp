/*
 * Owns one instance of each built-in sensor and turns the configuration into whitelist rules by
 * enabling groups of them. A rebuild first deactivates every enabled sensor and resets the test
 * whitelist, then each configured group is enabled, which adds its functions as rules to a
 * whitelist and activates it. During execution, the run functions walk the functors stored on a
 * matched rule and collect what they produce into a per-call attachment list that is created on
 * first use. Per-request state held by some sensors is dropped through resetRequest.
 */
#include "technology/php/Sensors.h"

#include <string>

#include "technology/php/PhpModule.h"
#include "technology/php/Sensor.h"
#include "technology/php/common/PhpEventSender.h"
#include "technology/php/common/PhpModuleGlobals.h"
#include "technology/php/common/SessionAttributeNames.h"
#include "technology/php/config/PhpConfig.h"
#include "technology/php/sensors/curl/CUrlSensor.h"
#include "technology/php/sensors/curl/HttpRequestSensor.h"
#include "technology/php/sensors/exceptions/ExceptionSensor.h"
#include "technology/php/sensors/logging/LoggingSensor.h"
#include "technology/php/sensors/mysql/MySqlBindings.h"
#include "technology/php/sensors/mysql/MySqlConnectSensor.h"
#include "technology/php/sensors/mysql/MySqlDisconnectSensor.h"
#include "technology/php/sensors/mysql/MySqliConnectSensor.h"
#include "technology/php/sensors/mysql/MySqliQuerySensor.h"
#include "technology/php/sensors/oci/OracleSensor.h"
#include "technology/php/sensors/pdo/PdoBindingsSensor.h"
#include "technology/php/sensors/pdo/PdoSensor.h"
#include "technology/php/sensors/pgsql/PgSqlSensor.h"
#include "technology/php/sensors/phpunit/PhpUnitSensor.h"
#include "technology/php/sensors/session/PhpSessionSensor.h"
#include "technology/php/sensors/soap/SoapClientSensor.h"
#include "technology/php/sensors/streams/StreamSensor.h"
#include "technology/ws/config/SnapshotRef.h"
#include "technology/ws/config/WebserverConfiguration.h"

namespace {

// Matcher codes as listed for SensoredFunction: 4 matches anything, 1 compares exactly.
constexpr int kMatchAny = 4;
constexpr int kMatchExact = 1;

// Creates the attachment list lazily, so a call whose functors produce nothing allocates no list;
// the caller owns the list once it exists.
Sensors::AttachmentList* listOf(Sensors::AttachmentList** attachments) {
    if (*attachments == nullptr) {
        *attachments = new Sensors::AttachmentList(Sensors::ATTACHMENT_LIST_CAPACITY);
    }
    return *attachments;
}

}  // namespace

// The initializer order must follow the member declaration order, which is also the order of the
// index table in getSensor.
Sensors::Sensors()
    : mysqliQuery_(new MySqliQuerySensor()),
      mysqliConnect_(new MySqliConnectSensor()),
      mysqlConnect_(new MySqlConnectSensor()),
      mysqlDisconnect_(new MySqlDisconnectSensor()),
      mysqliBindingsP_(new MySqliBindings_p()),
      mysqliBindingsO_(new MySqliBindings_o()),
      pgsql_(new PgSqlSensor()),
      pdoBindings_(new PdoBindingsSensor()),
      pdo_(new PdoSensor()),
      oracle_(new OracleSensor()),
      curl_(new CUrlSensor()),
      stream_(new StreamSensor()),
      soapClient_(new SoapClientSensor()),
      httpRequest_(new HttpRequestSensor()),
      exception_(new ExceptionSensor()),
      session_(new PhpSessionSensor()),
      logging_(new LoggingSensor()),
      phpUnit_(new PhpUnitSensor()) {}

Sensors::~Sensors() {
    // Members go in reverse declaration order, which is the reverse of the table.
}

// The table is rebuilt on each call from the owned pointers, so an index keeps naming the same
// sensor for the object's lifetime.
Sensor* Sensors::getSensor(size_t index) const {
    Sensor* const table[SENSOR_COUNT] = {
        mysqliQuery_.get(), mysqliConnect_.get(), mysqlConnect_.get(),   mysqlDisconnect_.get(),
        mysqliBindingsP_.get(), mysqliBindingsO_.get(), pgsql_.get(),    pdoBindings_.get(),
        pdo_.get(),         oracle_.get(),        curl_.get(),           stream_.get(),
        soapClient_.get(),  httpRequest_.get(),   exception_.get(),      session_.get(),
        logging_.get(),     phpUnit_.get()};
    // Indexes 0 to 5 are the six MySQL sensors that applyConfiguration enables as a block; an
    // index past the table yields null instead of reading out of bounds.
    return index < SENSOR_COUNT ? table[index] : nullptr;
}

// Each enter functor may hand back one attachment, which is appended in functor order so exit and
// exception functors see the results of the enter phase.
void Sensors::runEnterFunctors(AttachmentList** attachments, const Whitelist::Configure* rule,
                               zend_function* function, const char** apiName, zval*** argumentTop,
                               zend_ulong* argumentCount, char* report, zend_execute_data* executeData TSRMLS_DC) {
    // A call that matched no rule has no functors to run, and nothing is allocated.
    if (rule == nullptr) {
        return;
    }
    for (EnterFunctor* functor : rule->enterFunctors) {
        // Reset on every iteration so that a functor that produces nothing does not re-add the
        // previous functor's attachment.
        agent::Attachment* attachment = nullptr;
        functor->onEnter(&attachment, function, argumentTop, argumentCount, apiName, report, executeData TSRMLS_CC);
        if (attachment != nullptr) {
            listOf(attachments)->add(attachment);
        }
    }
}

// Unlike the enter phase, the list is fetched with listOf for every exit functor, so it is created
// even when the enter phase produced nothing.
void Sensors::runExitFunctors(AttachmentList** attachments, const Whitelist::Configure* rule,
                              zend_function* function, const char** /*apiName*/, zval*** argumentTop,
                              zend_ulong* argumentCount, zval* returnValue,
                              zend_execute_data* executeData TSRMLS_DC) {
    if (rule == nullptr) {
        return;
    }
    for (ExitFunctor* functor : rule->exitFunctors) {
        functor->onExit(listOf(attachments), function, argumentTop, argumentCount, returnValue, executeData TSRMLS_CC);
    }
}

// Works like the exit path, but the exception functors get the thrown object in place of a return
// value.
void Sensors::runExceptionFunctors(AttachmentList** attachments, const Whitelist::Configure* rule,
                                   zend_function* function, const char** /*apiName*/, zval*** argumentTop,
                                   zend_ulong* argumentCount, zval* exception TSRMLS_DC) {
    if (rule == nullptr) {
        return;
    }
    for (ExceptionFunctor* functor : rule->exceptionFunctors) {
        functor->onException(listOf(attachments), function, argumentTop, argumentCount, exception TSRMLS_CC);
    }
}

// Reads the configuration through the thread's event sender and rebuilds that thread's rules; with
// no sender the snapshot stays empty and the rebuild only disables sensors.
void Sensors::applyConfiguration(TSRMLS_D) {
    PhpModuleGlobals* globals = PhpModule::globals(TSRMLS_C);
    // A reference of our own: the snapshot stays as read for the whole rebuild.
    technology::ws::config::SnapshotRef snapshot;
    if (globals->eventSender != nullptr) {
        snapshot = globals->eventSender->getConfiguration();
    }
    // A null config is passed when no snapshot was obtained, which takes the disable-only path of
    // the overload.
    applyConfiguration(snapshot ? &snapshot->phpConfig : nullptr, globals->whitelist, globals->testWhitelist,
                       globals->sessionAttributeNames);
}

void Sensors::applyConfiguration(const technology::php::config::PhpConfig* config, Whitelist* mainWhitelist,
                                 Whitelist* testWhitelist, SessionAttributeNames* sessionNames) {
    // Every sensor enabled by the last rebuild is told first, so none stays active after its flag
    // is turned off.
    for (Sensor* sensor : enabled_) {
        sensor->deactivate();
    }
    enabled_.clear();
    if (testWhitelist != nullptr) {
        testWhitelist->reset();
    }
    // Reached when no configuration is available: all sensors stay disabled and the test whitelist
    // stays empty.
    if (config == nullptr) {
        return;
    }
    if (config->mysqlSensorsEnabled.value) {
        // The first six table entries are the MySQL and MySQLi sensors, so one flag enables all
        // six, and all of them then share the single MySQL length limit.
        for (size_t i = 0; i < 6; ++i) {
            enable(getSensor(i), mainWhitelist);
        }
        const apr_int32_t length = config->mysqlMaxSqlLength.value;
        mysqliQuery_->setMaxSqlLength(length);
        mysqliConnect_->setMaxSqlLength(length);
        mysqlConnect_->setMaxSqlLength(length);
        mysqlDisconnect_->setMaxSqlLength(length);
        mysqliBindingsP_->setMaxSqlLength(length);
        mysqliBindingsO_->setMaxSqlLength(length);
    }
    if (config->pgsqlSensorEnabled.value) {
        enable(pgsql_.get(), mainWhitelist);
        pgsql_->setMaxSqlLength(config->pgsqlMaxSqlLength.value);
    }
    if (config->pdoSensorsEnabled.value) {
        enable(pdoBindings_.get(), mainWhitelist);
        enable(pdo_.get(), mainWhitelist);
        pdoBindings_->setMaxSqlLength(config->pdoMaxSqlLength.value);
        pdo_->setMaxSqlLength(config->pdoMaxSqlLength.value);
    }
    if (config->oracleSensorEnabled.value) {
        enable(oracle_.get(), mainWhitelist);
        oracle_->setMaxSqlLength(config->oracleMaxSqlLength.value);
    }
    if (config->remoteCallSensorsEnabled.value) {
        enable(curl_.get(), mainWhitelist);
        enable(stream_.get(), mainWhitelist);
        enable(httpRequest_.get(), mainWhitelist);
        enable(soapClient_.get(), mainWhitelist);
    }
    if (config->exceptionSensorEnabled.value) {
        enable(exception_.get(), mainWhitelist);
    }
    if (config->sessionCaptureEnabled.value) {
        // The attribute names are replaced wholesale only when a set exists; the session sensor is
        // enabled either way.
        if (sessionNames != nullptr) {
            sessionNames->clear();
            const util::ArrayList<util::String>& names = config->sessionVariableNames.value;
            for (size_t i = 0; i < names.size(); ++i) {
                sessionNames->insert(std::string(names[i].c_str(), static_cast<size_t>(names[i].length())));
            }
        }
        enable(session_.get(), mainWhitelist);
    }
    if (config->loggingSensorEnabled.value) {
        enable(logging_.get(), mainWhitelist);
    }
    if (config->phpUnitSensorEnabled.value) {
        // The test whitelist serves the calls inside a running test method.
        enable(phpUnit_.get(), testWhitelist);
        enable(phpUnit_.get(), mainWhitelist);
    }
}

// A null target falls back to the thread's main whitelist.
void Sensors::registerSensor(Sensor* sensor, Whitelist* target TSRMLS_DC) {
    if (target == nullptr) {
        target = PhpModule::globals(TSRMLS_C)->whitelist;
    }
    enable(sensor, target);
}

// The sensor counts as enabled even with a null target, in which case no rules are added but
// activate still runs.
void Sensors::enable(Sensor* sensor, Whitelist* target) {
    // enabled_ is a set, so a sensor enabled for two whitelists, as PHPUnit is, is deactivated
    // once but activated once per call.
    enabled_.insert(sensor);
    if (target != nullptr) {
        for (const auto& entry : sensor->getSensoredFunctions()) {
            const SensoredFunction& f = entry.first;
            const Functors& functors = entry.second;
            // An empty file name means no file level, unless it is the "any file" wildcard.
            const bool noFile = f.fileName.empty() && f.fileMatcher != kMatchAny;
            // Example: an empty file name with matcher 3 becomes an exact match on the empty name,
            // meaning no file restriction; an empty name with matcher 4 stays 4; a name such as a
            // file suffix with matcher 3 keeps ends-with.
            target->addRule(f.fileName.c_str(), noFile ? kMatchExact : f.fileMatcher, f.className.c_str(),
                            f.classMatcher, f.functionName.c_str(), f.functionMatcher, f.argumentIndexes,
                            f.captureAllArguments, f.captureReturnValue, functors.enter, functors.exit,
                            functors.exception, "", f.report, f.maskedArgument);
        }
    }
    sensor->activate();
}

// Clears request-scoped tables kept by the Oracle, MySQLi binding and cURL sensors; other sensors
// hold nothing that is cleared here.
void Sensors::resetRequest() {
    oracle_->clearStatements();
    mysqliBindingsP_->clearBindings();
    mysqliBindingsO_->clearBindings();
    curl_->clearRequestTables();
}
