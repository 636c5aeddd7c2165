#ifndef BX_TECHNOLOGY_PHP_SENSORS_H
#define BX_TECHNOLOGY_PHP_SENSORS_H

#include <cstddef>
#include <memory>
#include <set>

#include "php5/Values.h"

#include "technology/php/common/Whitelist.h"
#include "util/ArrayList.h"

namespace agent {
class Attachment;
}  // namespace agent
namespace technology {
namespace php {
namespace config {
class PhpConfig;
}  // namespace config
}  // namespace php
}  // namespace technology

class Sensor;
class MySqliQuerySensor;
class MySqliConnectSensor;
class MySqlConnectSensor;
class MySqlDisconnectSensor;
class MySqliBindings_p;
class MySqliBindings_o;
class PgSqlSensor;
class PdoBindingsSensor;
class PdoSensor;
class OracleSensor;
class CUrlSensor;
class StreamSensor;
class SoapClientSensor;
class HttpRequestSensor;
class ExceptionSensor;
class PhpSessionSensor;
class LoggingSensor;
class PhpUnitSensor;
class SessionAttributeNames;

// One thread's built-in sensors: owns one of each, decides at every rebuild of the rules which
// are enabled, turns their functions into whitelist rules, and runs the callbacks of a rule on
// the calls the hooks observe. Everything here belongs to one thread; the rebuild runs while
// request start holds the process-wide handler mutex.
class Sensors {
public:
    // The attachment list of one call: made by a runner only when needed, owned by the caller,
    // who deletes it and its attachments after the call's exit or exception record.
    typedef util::ArrayList<agent::Attachment*> AttachmentList;
    static constexpr size_t ATTACHMENT_LIST_CAPACITY = 16;
    static constexpr size_t SENSOR_COUNT = 18;

    // Builds the eighteen sensors in table order; none is enabled.
    Sensors();
    // Destroys the sensors in reverse order.
    virtual ~Sensors();
    Sensors(const Sensors&) = delete;
    Sensors& operator=(const Sensors&) = delete;

    // The rule's enter callbacks in order; an attachment one of them yields is appended to the
    // caller's list (made on the first one). Nothing for a null rule.
    static void runEnterFunctors(AttachmentList** attachments, const Whitelist::Configure* rule,
                                 zend_function* function, const char** apiName, zval*** argumentTop,
                                 zend_ulong* argumentCount, char* report, zend_execute_data* executeData TSRMLS_DC);
    // The rule's exit callbacks in order, each with the caller's list (made before the first):
    // a rule with an exit callback always leaves a list, possibly empty. The API name is not read.
    static void runExitFunctors(AttachmentList** attachments, const Whitelist::Configure* rule,
                                zend_function* function, const char** apiName, zval*** argumentTop,
                                zend_ulong* argumentCount, zval* returnValue, zend_execute_data* executeData TSRMLS_DC);
    // The same over the exception callbacks, with the pending exception.
    static void runExceptionFunctors(AttachmentList** attachments, const Whitelist::Configure* rule,
                                     zend_function* function, const char** apiName, zval*** argumentTop,
                                     zend_ulong* argumentCount, zval* exception TSRMLS_DC);

    // Rebuilds the enabled set from the PHP configuration of the event sender's snapshot, right
    // after request start emptied the main whitelist and before the configured rules are added
    // (so that a configured rule for a sensored function merges into the sensor's rule).
    void applyConfiguration(TSRMLS_D);
    // The same with its inputs given: the configuration (null: every switch off), the main and
    // the test whitelist and the thread's session names (each may be null: skipped).
    void applyConfiguration(const technology::php::config::PhpConfig* config, Whitelist* mainWhitelist,
                            Whitelist* testWhitelist, SessionAttributeNames* sessionNames);
    // Enables one sensor: into target, or the thread's main whitelist when target is null.
    void registerSensor(Sensor* sensor, Whitelist* target TSRMLS_DC);
    // Request end: forgets the request's statements, bindings and curl handles.
    void resetRequest();

    // The enabled sensors, ordered by address.
    const std::set<Sensor*>& getEnabledSensors() const { return enabled_; }
    // The sensors in table order (index 0 to 17).
    Sensor* getSensor(size_t index) const;

    MySqliQuerySensor& getMySqliQuerySensor() const { return *mysqliQuery_; }
    MySqliConnectSensor& getMySqliConnectSensor() const { return *mysqliConnect_; }
    MySqlConnectSensor& getMySqlConnectSensor() const { return *mysqlConnect_; }
    MySqlDisconnectSensor& getMySqlDisconnectSensor() const { return *mysqlDisconnect_; }
    MySqliBindings_p& getMySqliBindingsP() const { return *mysqliBindingsP_; }
    MySqliBindings_o& getMySqliBindingsO() const { return *mysqliBindingsO_; }
    PgSqlSensor& getPgSqlSensor() const { return *pgsql_; }
    PdoBindingsSensor& getPdoBindingsSensor() const { return *pdoBindings_; }
    PdoSensor& getPdoSensor() const { return *pdo_; }
    OracleSensor& getOracleSensor() const { return *oracle_; }
    CUrlSensor& getCUrlSensor() const { return *curl_; }
    StreamSensor& getStreamSensor() const { return *stream_; }
    SoapClientSensor& getSoapClientSensor() const { return *soapClient_; }
    HttpRequestSensor& getHttpRequestSensor() const { return *httpRequest_; }
    ExceptionSensor& getExceptionSensor() const { return *exception_; }
    PhpSessionSensor& getPhpSessionSensor() const { return *session_; }
    LoggingSensor& getLoggingSensor() const { return *logging_; }
    PhpUnitSensor& getPhpUnitSensor() const { return *phpUnit_; }

private:
    // Enables one sensor into target (skipped when null).
    void enable(Sensor* sensor, Whitelist* target);

    std::set<Sensor*> enabled_;
    // In table order; destroyed in reverse.
    std::unique_ptr<MySqliQuerySensor> mysqliQuery_;
    std::unique_ptr<MySqliConnectSensor> mysqliConnect_;
    std::unique_ptr<MySqlConnectSensor> mysqlConnect_;
    std::unique_ptr<MySqlDisconnectSensor> mysqlDisconnect_;
    std::unique_ptr<MySqliBindings_p> mysqliBindingsP_;
    std::unique_ptr<MySqliBindings_o> mysqliBindingsO_;
    std::unique_ptr<PgSqlSensor> pgsql_;
    std::unique_ptr<PdoBindingsSensor> pdoBindings_;
    std::unique_ptr<PdoSensor> pdo_;
    std::unique_ptr<OracleSensor> oracle_;
    std::unique_ptr<CUrlSensor> curl_;
    std::unique_ptr<StreamSensor> stream_;
    std::unique_ptr<SoapClientSensor> soapClient_;
    std::unique_ptr<HttpRequestSensor> httpRequest_;
    std::unique_ptr<ExceptionSensor> exception_;
    std::unique_ptr<PhpSessionSensor> session_;
    std::unique_ptr<LoggingSensor> logging_;
    std::unique_ptr<PhpUnitSensor> phpUnit_;
};

#endif
