// The sensor registry: the runners that call a rule's callbacks and build the call's attachment
// list, the registration of a sensor's functions as whitelist rules, and the rebuild from the
// PHP configuration's switches.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ModuleGlobalsSeam.h"
#include "agent/Attachment.h"
#include "technology/php/Sensor.h"
#include "technology/php/Sensors.h"
#include "technology/php/common/PhpAgentUtils.h"
#include "technology/php/common/SessionAttributeNames.h"
#include "technology/php/config/PhpConfig.h"
#include "technology/php/sensors/exceptions/ExceptionSensor.h"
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

namespace {

// Carries only an id, so ids() can tell which functor produced each attachment; writing and reset
// do nothing.
class FakeAttachment : public agent::Attachment {
public:
    explicit FakeAttachment(int id) : id(id) {}
    int getType() const override { return SQL_NODE; }
    void write(agent::communication::AbstractByteBuffer&) const override {}
    void write(agent::communication::WriteBuffer&) const override {}
    void reset() override {}
    const int id;
};

// Yields an attachment with its id (none for 0), renames the API group when given one and
// clears the report flag when asked to; remembers what it was called with.
class RecordingEnter : public EnterFunctor {
public:
    explicit RecordingEnter(int yields, const char* group = nullptr, bool silence = false)
        : yields_(yields), group_(group), silence_(silence) {}
    // Records what the runner handed over before changing anything, so seenAttachment and
    // seenApiName show the state left by earlier functors.
    void onEnter(agent::Attachment** attachment, zend_function*, zval*** argumentTop, zend_ulong* argumentCount,
                 const char** apiName, char* report, zend_execute_data* TSRMLS_DC) override {
        ++calls;
        seenAttachment = *attachment;
        seenApiName = *apiName;
        seenTop = argumentTop;
        // Some tests pass no count at all; 0 is recorded then.
        seenCount = argumentCount != nullptr ? *argumentCount : 0;
        if (yields_ != 0) {
            *attachment = new FakeAttachment(yields_);
        }
        if (group_ != nullptr) {
            *apiName = group_;
        }
        if (silence_) {
            *report = 0;
        }
    }
    int calls = 0;
    agent::Attachment* seenAttachment = nullptr;
    const char* seenApiName = nullptr;
    zval*** seenTop = nullptr;
    zend_ulong seenCount = 0;

private:
    int yields_;
    const char* group_;
    bool silence_;
};

// Records each list it is given so tests can check that all exit functors share one list; appends
// an attachment with its id unless 0.
class RecordingExit : public ExitFunctor {
public:
    explicit RecordingExit(int appends = 0) : appends_(appends) {}
    void onExit(util::ArrayList<agent::Attachment*>* attachments, zend_function*, zval***, zend_ulong*,
                zval* returnValue, zend_execute_data* TSRMLS_DC) override {
        seen.push_back(attachments);
        seenReturnValue = returnValue;
        if (appends_ != 0) {
            attachments->add(new FakeAttachment(appends_));
        }
    }
    std::vector<util::ArrayList<agent::Attachment*>*> seen;
    zval* seenReturnValue = nullptr;

private:
    int appends_;
};

// Records the list and the exception it is given.
class RecordingException : public ExceptionFunctor {
public:
    void onException(util::ArrayList<agent::Attachment*>* attachments, zend_function*, zval***, zend_ulong*,
                     zval* exception TSRMLS_DC) override {
        seen.push_back(attachments);
        seenException = exception;
    }
    std::vector<util::ArrayList<agent::Attachment*>*> seen;
    zval* seenException = nullptr;
};

// Reads ids in list order; a null list gives an empty vector, so a missing list compares equal to
// {}. The cast holds only because every attachment in these tests is a FakeAttachment.
std::vector<int> ids(const util::ArrayList<agent::Attachment*>* list) {
    std::vector<int> result;
    for (size_t i = 0; list != nullptr && i < list->size(); ++i) {
        result.push_back(static_cast<FakeAttachment*>((*list)[i])->id);
    }
    return result;
}

// runEnterFunctors runs the rule's enter functors in order and creates the attachment list only
// when one of them yields.
TEST(SensorsRunnerTest, EnterFunctorsCollectTheAttachmentsTheyYieldInRuleOrder) {
    TSRMLS_FETCH();
    struct Row {
        const char* what;
        std::vector<int> yields;  // per functor: the attachment id, 0 none
        bool expectList;
        std::vector<int> expected;
    };
    // For {1, 0, 2} the middle functor yields nothing, so the list holds 1 then 2; a lone functor
    // that yields nothing leaves the list null.
    const Row rows[] = {
        {"no enter functor", {}, false, {}},
        {"a functor that yields nothing", {0}, false, {}},
        {"one attachment", {5}, true, {5}},
        {"two of three yield, in rule order", {1, 0, 2}, true, {1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<RecordingEnter> functors;
        // Reserving first keeps emplace_back from reallocating, which would leave the pointers
        // already in rule.enterFunctors dangling.
        functors.reserve(row.yields.size());
        Whitelist::Configure rule;
        for (int yield : row.yields) {
            functors.emplace_back(yield);
            rule.enterFunctors.push_back(&functors.back());
        }
        Sensors::AttachmentList* list = nullptr;
        const char* apiName = "PHP internal";
        char report = 1;
        // Top points two slots in with count 2; the functors get the address of top, so they could
        // move it.
        zval* stack[3] = {nullptr, nullptr, nullptr};
        zval** top = stack + 2;
        zend_ulong count = 2;
        Sensors::runEnterFunctors(&list, &rule, nullptr, &apiName, &top, &count, &report, nullptr TSRMLS_CC);
        EXPECT_EQ(row.expectList, list != nullptr);
        EXPECT_EQ(row.expected, ids(list));
        if (list != nullptr) {
            EXPECT_EQ(Sensors::ATTACHMENT_LIST_CAPACITY, list->getCapacity());
        }
        for (const RecordingEnter& functor : functors) {
            EXPECT_EQ(1, functor.calls);
            // Each functor finds the attachment slot empty even after an earlier one yielded, so
            // the runner resets it per functor.
            EXPECT_EQ(nullptr, functor.seenAttachment) << "each functor starts without an attachment";
            EXPECT_EQ(&top, functor.seenTop);
            EXPECT_EQ(2u, functor.seenCount);
        }
        deleteAttachmentList(list);
    }
}

// The API name is passed by pointer along the chain: the first functor renames it to "Database",
// the second sees that and clears the report flag.
TEST(SensorsRunnerTest, EnterFunctorsSetTheApiGroupAndTheReportFlag) {
    TSRMLS_FETCH();
    RecordingEnter database(0, "Database");
    RecordingEnter silencer(0, nullptr, true);
    Whitelist::Configure rule;
    rule.enterFunctors = {&database, &silencer};
    Sensors::AttachmentList* list = nullptr;
    const char* apiName = "PHP";
    char report = 1;
    Sensors::runEnterFunctors(&list, &rule, nullptr, &apiName, nullptr, nullptr, &report, nullptr TSRMLS_CC);
    EXPECT_STREQ("Database", apiName);
    EXPECT_STREQ("Database", silencer.seenApiName) << "the second functor sees what the first chose";
    EXPECT_EQ(0, report);
    EXPECT_EQ(nullptr, list);
}

// With a null rule none of the three runners calls anything, makes a list or touches the report
// flag.
TEST(SensorsRunnerTest, ANullRuleRunsNothingAndMakesNoList) {
    TSRMLS_FETCH();
    Sensors::AttachmentList* list = nullptr;
    const char* apiName = "PHP";
    char report = 1;
    Sensors::runEnterFunctors(&list, nullptr, nullptr, &apiName, nullptr, nullptr, &report, nullptr TSRMLS_CC);
    Sensors::runExitFunctors(&list, nullptr, nullptr, &apiName, nullptr, nullptr, nullptr, nullptr TSRMLS_CC);
    Sensors::runExceptionFunctors(&list, nullptr, nullptr, &apiName, nullptr, nullptr, nullptr TSRMLS_CC);
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(1, report);
}

// Unlike the enter runner, the exit runner creates a list whenever the rule has exit functors,
// even if nothing is appended.
TEST(SensorsRunnerTest, ExitFunctorsAlwaysGetAListAndShareIt) {
    TSRMLS_FETCH();
    zval returnValue;
    {
        // Exit functors that append nothing still leave the caller an empty list.
        RecordingExit first;
        // Both functors must receive the same list pointer, and the return value is passed through
        // unchanged.
        RecordingExit second;
        Whitelist::Configure rule;
        rule.exitFunctors = {&first, &second};
        Sensors::AttachmentList* list = nullptr;
        Sensors::runExitFunctors(&list, &rule, nullptr, nullptr, nullptr, nullptr, &returnValue, nullptr TSRMLS_CC);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(0u, list->size());
        ASSERT_EQ(1u, first.seen.size());
        EXPECT_EQ(list, first.seen[0]);
        EXPECT_EQ(list, second.seen[0]);
        EXPECT_EQ(&returnValue, first.seenReturnValue);
        deleteAttachmentList(list);
    }
    {
        // A rule without exit functors leaves the pointer null.
        Whitelist::Configure rule;
        // No exit functors: the list pointer stays null.
        Sensors::AttachmentList* list = nullptr;
        Sensors::runExitFunctors(&list, &rule, nullptr, nullptr, nullptr, nullptr, &returnValue, nullptr TSRMLS_CC);
        EXPECT_EQ(nullptr, list);
    }
    {
        // The list the enter functors made is continued, not replaced.
        RecordingEnter enter(1);
        // Enter yields 1 and exit appends 2; both land in the one list, and the pointer after the
        // exit run is the one the enter run made.
        RecordingExit exit(2);
        Whitelist::Configure rule;
        rule.enterFunctors = {&enter};
        rule.exitFunctors = {&exit};
        Sensors::AttachmentList* list = nullptr;
        const char* apiName = "PHP";
        char report = 1;
        Sensors::runEnterFunctors(&list, &rule, nullptr, &apiName, nullptr, nullptr, &report, nullptr TSRMLS_CC);
        Sensors::AttachmentList* made = list;
        Sensors::runExitFunctors(&list, &rule, nullptr, &apiName, nullptr, nullptr, &returnValue, nullptr TSRMLS_CC);
        EXPECT_EQ(made, list);
        EXPECT_EQ((std::vector<int>{1, 2}), ids(list));
        deleteAttachmentList(list);
    }
}

// The exception runner calls only the exception functors, hands them the exception and a list they
// share, and skips the exit functors.
TEST(SensorsRunnerTest, ExceptionFunctorsGetTheExceptionAndAList) {
    TSRMLS_FETCH();
    zval exception;
    RecordingException functor;
    RecordingExit exitOnly;
    Whitelist::Configure rule;
    rule.exceptionFunctors = {&functor};
    rule.exitFunctors = {&exitOnly};
    Sensors::AttachmentList* list = nullptr;
    Sensors::runExceptionFunctors(&list, &rule, nullptr, nullptr, nullptr, nullptr, &exception TSRMLS_CC);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(1u, functor.seen.size());
    EXPECT_EQ(list, functor.seen[0]);
    EXPECT_EQ(&exception, functor.seenException);
    EXPECT_TRUE(exitOnly.seen.empty()) << "an exception runs no exit functor";
    deleteAttachmentList(list);
}

// A sensor of the test's own with a few functions; counts its activations.
class CountingSensor : public Sensor {
public:
    // Three functions cover the rule settings: a plain function with reporting off, masked
    // argument 2 and an enter functor; a method with argument indexes, return capture, and exit
    // and exception functors; and a method with file matcher 4. The functors are given in enter,
    // exit, exception order, and null ones are skipped.
    CountingSensor() {
        SensoredFunction plain("bx_plain");
        plain.report = false;
        plain.maskedArgument = 2;
        addFunction(plain, Functors{&enter, nullptr, nullptr});

        SensoredFunction method("query", "Conn");
        method.argumentIndexes = {0, 3};
        method.captureReturnValue = true;
        addFunction(method, Functors{nullptr, &exit, &exception});

        // Any file, so it is filed at the file level as a wildcard file.
        SensoredFunction anyFile("run", "Job");
        anyFile.fileMatcher = 4;
        addFunction(anyFile, Functors{&enter, nullptr, nullptr});
    }
    void activate() override { ++activations; }
    void deactivate() override { ++deactivations; }

    // Yields no attachment, so registering this sensor adds rules without producing attachments.
    RecordingEnter enter{0};
    RecordingExit exit;
    RecordingException exception;
    int activations = 0;
    int deactivations = 0;
};

// The module globals are one shared block, so SetUp points them at this test's whitelists and
// names, and TearDown nulls them again so no later test finds pointers to destroyed members.
class SensorsRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        PhpModuleGlobals& g = testGlobals();
        g.whitelist = &main;
        g.testWhitelist = &test;
        g.sessionAttributeNames = &sessionNames;
        // Rebuilds write this flag, so each test starts from false.
        g.exceptionCaptureEnabled = false;
    }
    void TearDown() override {
        PhpModuleGlobals& g = testGlobals();
        g.whitelist = nullptr;
        g.testWhitelist = nullptr;
        g.sessionAttributeNames = nullptr;
        g.eventSender = nullptr;
    }

    // The explicit form of the rebuild, aimed at the fixture's own whitelists and session names.
    void apply(const technology::php::config::PhpConfig* config) {
        sensors.applyConfiguration(config, &main, &test, &sessionNames);
    }

    // Maps the enabled set back to table positions, so rows can name sensors by index.
    std::set<size_t> enabledIndexes() const {
        std::set<size_t> result;
        for (size_t i = 0; i < Sensors::SENSOR_COUNT; ++i) {
            if (sensors.getEnabledSensors().count(sensors.getSensor(i)) != 0) {
                result.insert(i);
            }
        }
        return result;
    }

    Whitelist main;
    Whitelist test;
    SessionAttributeNames sessionNames;
    Sensors sensors;
};

// The table holds SENSOR_COUNT distinct sensors and answers null one past its end; four positions
// are pinned to their sensors, and nothing is enabled at construction.
TEST_F(SensorsRegistryTest, EverySensorExistsOnceInTableOrder) {
    std::set<Sensor*> distinct;
    for (size_t i = 0; i < Sensors::SENSOR_COUNT; ++i) {
        ASSERT_NE(nullptr, sensors.getSensor(i)) << i;
        distinct.insert(sensors.getSensor(i));
    }
    EXPECT_EQ(Sensors::SENSOR_COUNT, distinct.size());
    EXPECT_EQ(nullptr, sensors.getSensor(Sensors::SENSOR_COUNT));
    EXPECT_EQ(static_cast<Sensor*>(&sensors.getMySqliQuerySensor()), sensors.getSensor(0));
    EXPECT_EQ(static_cast<Sensor*>(&sensors.getOracleSensor()), sensors.getSensor(9));
    EXPECT_EQ(static_cast<Sensor*>(&sensors.getExceptionSensor()), sensors.getSensor(14));
    EXPECT_EQ(static_cast<Sensor*>(&sensors.getPhpUnitSensor()), sensors.getSensor(17));
    EXPECT_TRUE(sensors.getEnabledSensors().empty());
}

TEST_F(SensorsRegistryTest, RegisteringTurnsEachFunctionIntoARuleWithItsSettings) {
    TSRMLS_FETCH();
    CountingSensor sensor;
    sensors.registerSensor(&sensor, nullptr TSRMLS_CC);  // null: the thread's main whitelist

    // Each SensoredFunction's settings become fields of its rule; a function given no label gets
    // the empty string.
    const Whitelist::Configure* plain = main.findInternalFunction("bx_plain");
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(std::vector<EnterFunctor*>{&sensor.enter}, plain->enterFunctors);
    EXPECT_FALSE(plain->report);
    EXPECT_EQ(2, plain->maskedArgument);
    EXPECT_STREQ("", plain->label);

    // No file restriction: the class-and-function index, not the file level.
    const Whitelist::Configure* method = main.findInternalMethod("Conn", "query");
    // Looking it up as a user method in a file finds nothing, which shows it went to the
    // class-and-function index.
    ASSERT_NE(nullptr, method);
    EXPECT_EQ(nullptr, main.findUserMethod("/srv/app/Conn.php", "Conn", "query"));
    EXPECT_TRUE(method->enterFunctors.empty()) << "null functors are skipped";
    EXPECT_EQ(std::vector<ExitFunctor*>{&sensor.exit}, method->exitFunctors);
    EXPECT_EQ(std::vector<ExceptionFunctor*>{&sensor.exception}, method->exceptionFunctors);
    EXPECT_EQ((std::set<int>{0, 3}), method->argumentIndexes);
    EXPECT_TRUE(method->captureReturnValue);
    EXPECT_FALSE(method->captureAllArguments);

    // Matcher 4 on an empty file: any file, at the file level.
    EXPECT_NE(nullptr, main.findUserMethod("/srv/app/Job.php", "Job", "run"));
    // Registering activates the sensor once, adds it to the enabled set and leaves the test
    // whitelist alone.
    EXPECT_EQ(nullptr, main.findInternalMethod("Job", "run"));

    EXPECT_EQ(1, sensor.activations);
    EXPECT_EQ(1u, sensors.getEnabledSensors().count(&sensor));
    EXPECT_EQ(nullptr, test.findInternalFunction("bx_plain"));
}

// The enabled set holds each sensor once however often it is registered, but activate runs on
// every registration.
TEST_F(SensorsRegistryTest, ASensorRegisteredTwiceIsEnabledOnceAndActivatedTwice) {
    TSRMLS_FETCH();
    CountingSensor sensor;
    sensors.registerSensor(&sensor, &test TSRMLS_CC);
    sensors.registerSensor(&sensor, &main TSRMLS_CC);
    EXPECT_EQ(2, sensor.activations);
    EXPECT_EQ(1u, sensors.getEnabledSensors().size());
    EXPECT_NE(nullptr, test.findInternalFunction("bx_plain"));
    EXPECT_NE(nullptr, main.findInternalFunction("bx_plain"));

    // The next rebuild deactivates it once and forgets it; the test whitelist is emptied.
    technology::php::config::PhpConfig allOff(0);
    // A rebuild deactivates each enabled sensor once, forgets them all and empties the test
    // whitelist.
    apply(&allOff);
    EXPECT_EQ(1, sensor.deactivations);
    EXPECT_TRUE(sensors.getEnabledSensors().empty());
    EXPECT_EQ(nullptr, test.findInternalFunction("bx_plain"));
}

TEST_F(SensorsRegistryTest, EachSwitchEnablesItsSensors) {
    using technology::php::config::PhpConfig;
    struct Row {
        const char* what;
        technology::ws::config::BoolAttribute PhpConfig::*switchOn;
        std::set<size_t> expected;
    };
    // One switch per row. The MySQL switch covers six sensors, 0 to 5, and the remote-call switch
    // covers four. The same registry is rebuilt each row, so the expected set being exactly this
    // row's shows that a rebuild replaces the enabled set rather than adding to it.
    const Row rows[] = {
        {"MySQL and MySQLi", &PhpConfig::mysqlSensorsEnabled, {0, 1, 2, 3, 4, 5}},
        {"PostgreSQL", &PhpConfig::pgsqlSensorEnabled, {6}},
        {"PDO", &PhpConfig::pdoSensorsEnabled, {7, 8}},
        {"Oracle", &PhpConfig::oracleSensorEnabled, {9}},
        {"remote calls", &PhpConfig::remoteCallSensorsEnabled, {10, 11, 12, 13}},
        {"exceptions", &PhpConfig::exceptionSensorEnabled, {14}},
        {"sessions", &PhpConfig::sessionCaptureEnabled, {15}},
        {"logging", &PhpConfig::loggingSensorEnabled, {16}},
        {"PHPUnit", &PhpConfig::phpUnitSensorEnabled, {17}},
        {"none", nullptr, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PhpConfig config(0);
        if (row.switchOn != nullptr) {
            (config.*row.switchOn).value = true;
        }
        apply(&config);
        EXPECT_EQ(row.expected, enabledIndexes());
    }
    // A null configuration is accepted and leaves the set empty.
    apply(nullptr);
    EXPECT_TRUE(enabledIndexes().empty()) << "without a configuration every switch counts as off";
}

// Each rebuild copies the exception switch into the module globals, so later code reads the flag
// there.
TEST_F(SensorsRegistryTest, TheExceptionSwitchFollowsTheConfigurationFromTheRebuildOn) {
    technology::php::config::PhpConfig on(0);
    on.exceptionSensorEnabled.value = true;
    apply(&on);
    EXPECT_TRUE(testGlobals().exceptionCaptureEnabled);
    technology::php::config::PhpConfig off(0);
    apply(&off);
    EXPECT_FALSE(testGlobals().exceptionCaptureEnabled);
}

// The MySQL length reaches all six MySQL and MySQLi sensors, the PDO length both PDO sensors, and
// PostgreSQL and Oracle their one each.
TEST_F(SensorsRegistryTest, TheSqlLengthOfEachDatabaseGroupReachesItsSensors) {
    technology::php::config::PhpConfig config(0);
    config.mysqlSensorsEnabled.value = true;
    config.pgsqlSensorEnabled.value = true;
    config.pdoSensorsEnabled.value = true;
    config.oracleSensorEnabled.value = true;
    config.mysqlMaxSqlLength.value = 11;
    config.pgsqlMaxSqlLength.value = 22;
    config.pdoMaxSqlLength.value = 33;
    config.oracleMaxSqlLength.value = 44;
    apply(&config);
    EXPECT_EQ(11, sensors.getMySqliQuerySensor().getMaxSqlLength());
    EXPECT_EQ(11, sensors.getMySqliConnectSensor().getMaxSqlLength());
    EXPECT_EQ(11, sensors.getMySqlConnectSensor().getMaxSqlLength());
    EXPECT_EQ(11, sensors.getMySqlDisconnectSensor().getMaxSqlLength());
    EXPECT_EQ(11, sensors.getMySqliBindingsP().getMaxSqlLength());
    EXPECT_EQ(11, sensors.getMySqliBindingsO().getMaxSqlLength());
    EXPECT_EQ(22, sensors.getPgSqlSensor().getMaxSqlLength());
    EXPECT_EQ(33, sensors.getPdoBindingsSensor().getMaxSqlLength());
    EXPECT_EQ(33, sensors.getPdoSensor().getMaxSqlLength());
    EXPECT_EQ(44, sensors.getOracleSensor().getMaxSqlLength());

    // A group switched off keeps the length it had.
    technology::php::config::PhpConfig mysqlOnly(0);
    // Only MySQL is on: its sensors take 5 while Oracle, now off, still reports 44.
    mysqlOnly.mysqlSensorsEnabled.value = true;
    mysqlOnly.mysqlMaxSqlLength.value = 5;
    apply(&mysqlOnly);
    EXPECT_EQ(5, sensors.getMySqlConnectSensor().getMaxSqlLength());
    EXPECT_EQ(44, sensors.getOracleSensor().getMaxSqlLength());
}

// The stale name is dropped when the switch is on, and the names are compared as sets because
// their order is not checked.
TEST_F(SensorsRegistryTest, SessionNamesAreReplacedOnlyWhileTheSessionSwitchIsOn) {
    sessionNames.insert("stale");
    technology::php::config::PhpConfig on(0);
    on.sessionCaptureEnabled.value = true;
    on.sessionVariableNames.value.add("user");
    on.sessionVariableNames.value.add("cart");
    apply(&on);
    EXPECT_EQ((std::set<std::string>{"cart", "user"}), std::set<std::string>(sessionNames.begin(), sessionNames.end()));

    technology::php::config::PhpConfig off(0);
    off.sessionVariableNames.value.add("other");
    apply(&off);
    EXPECT_EQ((std::set<std::string>{"cart", "user"}), std::set<std::string>(sessionNames.begin(), sessionNames.end()))
        << "switched off, the thread keeps the names it had";
}

// TearDown of every earlier test nulled the event sender, and this test sets none.
TEST_F(SensorsRegistryTest, TheThreadFormReadsTheSwitchesOfTheSendersSnapshot) {
    TSRMLS_FETCH();
    // Without an event sender (or outside a request) there is no snapshot: every switch is off.
    technology::php::config::PhpConfig on(0);
    on.exceptionSensorEnabled.value = true;
    apply(&on);
    ASSERT_FALSE(sensors.getEnabledSensors().empty());
    // With no snapshot to read, the rebuild empties the enabled set and clears the exception flag.
    sensors.applyConfiguration(TSRMLS_C);
    EXPECT_TRUE(sensors.getEnabledSensors().empty());
    EXPECT_FALSE(testGlobals().exceptionCaptureEnabled);
}

}  // namespace
