// The PHP event sender over a sub-agent core stand-in: ids from the configuration's shared
// counters, root ids, which records leave at once (one datagram each at the master-agent
// stand-in's receiver), the CPU-time switch, and a unit test's path in its own reports and tag.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "masteragent/PhpRecordDecoder.h"
#include "masteragent/PhpRecordMatchers.h"
#include "masteragent/ReportDecoder.h"
#include "masteragent/ReportReceiver.h"
#include "support/RecordingVisitor.h"
#include "technology/php/common/PhpAgentUtils.h"
#include "technology/php/common/PhpEventSender.h"
#include "technology/ws/ReportFactory.h"
#include "technology/ws/ReportPoolImpl.h"
#include "technology/ws/ReportSink.h"
#include "technology/ws/SubAgentCore.h"
#include "technology/ws/UdpReportSink.h"
#include "technology/ws/WebserverDirectives.h"
#include "technology/ws/WsaTag.h"
#include "technology/ws/config/SnapshotRef.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/AprPool.h"
#include "util/ForkableLog.h"
#include "util/Random.h"

namespace {

using masteragent::PhpRecord;
using masteragent::PhpRecordDecoder;
using technology::ws::config::SnapshotCell;
using technology::ws::config::SnapshotRef;
using technology::ws::config::WebserverConfiguration;
using testing::AllOf;
using testing::ElementsAre;

// Drives the PHP event sender against a fake sub-agent core whose report pool writes either to a
// capturing sink or, in the last test, to a UDP sink read by a receiver. Each datagram is decoded
// back into PHP records and matched by code, tag and ids. The configuration snapshot is bound to
// two counters owned by the test. Every test brackets its calls with beginRequest and endRequest:
// buffered records leave with the end, while start, link, log and pool records leave at once.
// AGENT_ID and SLAVE are what the fake core reports and what the records are checked against.
const int32_t AGENT_ID = 9;
const uint64_t SLAVE = 0x55;

// The sub-agent core as the sender sees it: a report pool, a configuration snapshot, a log and
// its agent id.
class FakeSubAgentCore : public technology::ws::SubAgentCore {
public:
    // Both the console level and the log level are set to NONE, so the fake writes no log output
    // during tests.
    FakeSubAgentCore(technology::ws::ReportPool* pool, SnapshotRef configuration)
        : pool_(pool), configuration_(std::move(configuration)) {
        log_.setConsoleLevel(util::Log::NONE);
        log_.setLevel(util::Log::NONE);
    }
    technology::ws::ReportPool* getReportPool() override { return pool_; }
    SnapshotRef getConfiguration() override { return configuration_; }
    technology::ws::WebserverDirectives getHostSettings() override { return technology::ws::WebserverDirectives(); }
    bool checkForUpdate(bool) override { return false; }
    util::ForkableLog* getLog() override { return &log_; }
    void afterFork(bool) override {}
    // This value becomes both the sender's agent id and its default root agent id, as the first
    // test checks.
    int32_t getSubAgentConfiguration() override { return AGENT_ID; }
    // Decoded records carry this value as their slave agent id, which the UDP test checks.
    uint64_t getSlaveAgentId() override { return SLAVE; }
    util::String getDomainForHost(const util::String& host) override { return host; }
    bool checkConfigurationRevision(int32_t*, int32_t*) override { return true; }
    technology::ws::WsaTag* createWsaTag() override { return nullptr; }
    util::Random* getRandomGenerator() override { return &random_; }
    void sendRegistration() override {}
    int32_t getCommunicationMode() override { return 1; }
    int32_t getCrashHandlerMode(int32_t) override { return 0; }
    void customCrashAction() override {}
    bool supportsJsAgent(bool) override { return false; }

private:
    technology::ws::ReportPool* pool_;
    SnapshotRef configuration_;
    util::ForkableLog log_;
    util::Random random_;
};

// A configuration bound to two counters of its own, with the standard clock.
SnapshotRef makeConfiguration(apr_uint32_t* tagCounter, apr_uint32_t* serialCounter, bool captureCpu) {
    auto* configuration = new WebserverConfiguration(nullptr, nullptr);
    // Binds the caller's tag and serial counters; every other slot is passed null or 0.
    configuration->fixup(tagCounter, nullptr, nullptr, serialCounter, nullptr, nullptr, nullptr, 0);
    configuration->clockMode.value = util::TimeProvider::TIMER_STANDARD;
    // Runs after the clock mode is set, so the time provider is built for the standard timer.
    configuration->updateTimeProvider();
    // Decides whether records carry CPU time or zero; the CPU-time test sets it both ways.
    configuration->defaultSensorConfig.captureCpuTimes.value = captureCpu;
    // Server id 31 shows up in getServerId and as the second field of the outgoing trace tag,
    // FW1;31;....
    configuration->serverId.value = 31;
    return SnapshotRef::adopt(SnapshotCell::create(configuration));
}

// Records go to a capturing sink.
class PhpEventSenderTest : public ::testing::Test {
protected:
    void SetUp() override { useConfiguration(true); }
    // Builds a new core over a fresh snapshot, so the next beginRequest reads the new CPU setting.
    void useConfiguration(bool captureCpu) {
        core.reset(new FakeSubAgentCore(&pool, makeConfiguration(&tagCounter, &serialCounter, captureCpu)));
    }

    // Decodes datagram i in two stages, first the report and then its PHP records. An index past
    // the captured datagrams fails the test and returns an empty list.
    std::vector<PhpRecord> records(size_t i) {
        std::vector<PhpRecord> out;
        EXPECT_LT(i, sink->datagrams.size());
        if (i >= sink->datagrams.size()) {
            return out;
        }
        masteragent::DecodedReport report;
        std::string error;
        EXPECT_TRUE(masteragent::ReportDecoder::decode(sink->datagrams[i], report, error)) << error;
        EXPECT_TRUE(PhpRecordDecoder::decode(report, out, error)) << error;
        return out;
    }
    // Position 10 means an empty buffer, which the UDP test confirms after each record that leaves
    // at once, so the result is the number of record bytes still held.
    size_t heldBytes() const { return sender.getSerializer()->getBuffer()->position() - 10; }

    apr_uint32_t tagCounter = 100;
    apr_uint32_t serialCounter = 500;
    util::AprPool apr{nullptr, util::String()};
    // A pointer is kept to the sink handed to the factory below, so tests can read the datagrams
    // it captures.
    bxtest::CapturingSink* sink = new bxtest::CapturingSink;
    // Declared after apr and sink because its initialiser uses both, and members are initialised
    // in declaration order.
    technology::ws::ReportPoolImpl pool{new technology::ws::ReportFactory(nullptr, sink), SLAVE, apr.getPool()};
    std::unique_ptr<FakeSubAgentCore> core;
    PhpEventSender sender;
};

TEST_F(PhpEventSenderTest, EachRequestDrawsItsOwnTagIdAndDefaultsTheRootIdsToIt) {
    EXPECT_FALSE(sender.isActive());
    sender.beginRequest(core.get());
    EXPECT_TRUE(sender.isActive());
    const int32_t first = sender.getTagId();
    EXPECT_EQ(first, sender.getRootTagId());
    EXPECT_EQ(AGENT_ID, sender.getRootAgentId());
    EXPECT_EQ(AGENT_ID, sender.getAgentId());
    EXPECT_EQ(31, sender.getServerId());
    sender.endRequest();
    EXPECT_FALSE(sender.isActive());
    // Ending the request resets the tag id and both root ids to 0.
    EXPECT_EQ(0, sender.getTagId());
    EXPECT_EQ(0, sender.getRootTagId());
    EXPECT_EQ(0, sender.getRootAgentId());

    sender.beginRequest(core.get());
    // The second request draws a new tag id, and its root tag id again defaults to it.
    EXPECT_NE(first, sender.getTagId());
    EXPECT_EQ(sender.getTagId(), sender.getRootTagId());
    sender.endRequest();
}

// A root path: start, request entry and exit, end; the start leaves at once, the rest with the
// end of the request. An incoming tag's root ids replace the defaults.
TEST_F(PhpEventSenderTest, ARootPathCarriesTheRequestsTagAndRootIds) {
    sender.beginRequest(core.get());
    sender.setRootTagId(4711);
    sender.setRootAgentId(3);
    const int32_t tag = sender.getTagId();
    sender.addStartRootPath(-1, 0, 0, 0, 0, nullptr, nullptr, PhpEventSerializer::PHP_ORIGIN);
    // The start record has already been sent as a datagram of its own.
    ASSERT_EQ(1u, sink->datagrams.size());
    const int32_t entry = sender.addRequestEntry(nullptr, nullptr);
    EXPECT_NE(0, entry);
    sender.addMethodExit(entry, nullptr, nullptr);
    EXPECT_EQ(4711, sender.getRootTagId());
    EXPECT_EQ(3, sender.getRootAgentId());
    sender.addStartPath(1, 2, 3, sender.getRootAgentId(), sender.getRootTagId(), PhpEventSerializer::PHP_ORIGIN, 0,
                        nullptr);
    sender.addEndPath();
    EXPECT_EQ(1, sender.getEntryCount());
    EXPECT_EQ(1, sender.getExitCount());
    sender.endRequest();

    // Three datagrams: the start sent at once, then one holding the entry, its exit and the
    // start-path record, then the end record with code 40.
    ASSERT_EQ(3u, sink->datagrams.size());
    EXPECT_THAT(records(0), ElementsAre(AllOf(masteragent::Code(38), masteragent::TagId(tag))));
    const std::vector<PhpRecord> middle = records(1);
    ASSERT_EQ(3u, middle.size());
    EXPECT_THAT(middle[0], AllOf(masteragent::Code(4), masteragent::TagId(tag), masteragent::EntryId(entry)));
    EXPECT_THAT(middle[1], AllOf(masteragent::MethodExitOf(entry), masteragent::TagId(tag)));
    EXPECT_EQ(4711, middle[2].rootTagId);
    EXPECT_EQ(3, middle[2].rootAgentId);
    EXPECT_THAT(records(2), ElementsAre(AllOf(masteragent::Code(40), masteragent::TagId(tag))));
}

// The outgoing tag of a path: this server, agent and tag, the record count plus the caller's
// offset (as an unsigned number), the root ids, flags 2.
TEST_F(PhpEventSenderTest, TheOutgoingTagCarriesThePathAndTheRecordCountPlusAnOffset) {
    sender.beginRequest(core.get());
    sender.setRootTagId(4711);
    sender.setRootAgentId(3);
    for (int i = 0; i < 5; ++i) {
        const int32_t id = sender.addMethodEntry("/a.php", nullptr, "f", 1, nullptr, nullptr, nullptr, "PHP", 0);
        sender.addMethodExit(id, nullptr, nullptr);
    }
    const int32_t count = sender.getEventCount();
    // Ten events are counted: five entries plus five exits.
    ASSERT_EQ(10, count);
    const std::string prefix = "FW1;31;" + std::to_string(AGENT_ID) + ";" + std::to_string(sender.getTagId()) + ";";
    // The record-count field is the event count plus the offset, 10 + 2 = 12, followed by the root
    // agent id, the root tag id and the flags.
    EXPECT_EQ(prefix + "12;3;4711;2", PhpAgentUtils::buildTraceTag(sender, 2));
    // The sum 10 + -11 = -1 is printed as an unsigned 32-bit number, 4294967295.
    EXPECT_EQ(prefix + "4294967295;3;4711;2", PhpAgentUtils::buildTraceTag(sender, -11));
    sender.endRequest();
}

TEST_F(PhpEventSenderTest, AnExitSendsOnlyANearlyFullReport) {
    sender.beginRequest(core.get());
    const std::string label(2000, 'r');
    for (int i = 0; i < 3; ++i) {
        const int32_t id = sender.addMethodEntry("/a.php", "C", "m", 1, nullptr, nullptr, label.c_str(), "PHP", 0);
        sender.addMethodExit(id, nullptr, nullptr);
    }
    EXPECT_TRUE(sink->datagrams.empty());
    // Three 2000-character labels hold over 6000 bytes, yet no exit has sent them.
    EXPECT_GT(heldBytes(), 6000u);
    sender.endRequest();
    ASSERT_EQ(1u, sink->datagrams.size());
    // All six records, three entries and three exits, leave together in one datagram at the end.
    EXPECT_EQ(6u, records(0).size());
}

TEST_F(PhpEventSenderTest, CpuTimeIsZeroInRecordsWhenCaptureIsOff) {
    for (bool capture : {false, true}) {
        SCOPED_TRACE(capture);
        // The captured datagrams are cleared so records(0) is this pass's report.
        sink->datagrams.clear();
        useConfiguration(capture);
        sender.beginRequest(core.get());
        // The test thread has run for a while: its CPU time is not 0.
        EXPECT_GT(sender.getCpuTime(), 0);
        const int32_t id = sender.addMethodEntry("/a.php", nullptr, "f", 1, nullptr, nullptr, nullptr, "PHP", 0);
        sender.addMethodExit(id, nullptr, nullptr);
        sender.endRequest();
        const std::vector<PhpRecord> decoded = records(0);
        ASSERT_EQ(2u, decoded.size());
        for (const PhpRecord& r : decoded) {
            if (capture) {
                EXPECT_GT(r.cpuTime, 0);
            } else {
                EXPECT_EQ(0, r.cpuTime);
            }
            // The tick is set in both modes.
            EXPECT_GT(r.tick, 0);
        }
    }
}

TEST_F(PhpEventSenderTest, AUnitTestsPathHasItsOwnTagAndReports) {
    sender.beginRequest(core.get());
    const int32_t requestTag = sender.getTagId();
    sender.addStartRootPath(-1, 0, 0, 0, 0, nullptr, nullptr, PhpEventSerializer::PHP_ORIGIN);
    const int32_t before = sender.addMethodEntry("/a.php", nullptr, "before", 1, nullptr, nullptr, nullptr, "PHP", 0);

    // Switches the sender to a new tag id and sends the test path's start at once.
    sender.beginTestPath("testCart", "CartTest");
    const int32_t testTag = sender.getTagId();
    EXPECT_NE(requestTag, testTag);
    ASSERT_EQ(2u, sink->datagrams.size());  // the test path's start, at once
    const int32_t inTest = sender.addMethodEntry("/t.php", "CartTest", "testCart", 5, nullptr, nullptr, nullptr,
                                                 "PHP Unit", 0);
    sender.addMethodExit(inTest, nullptr, nullptr);
    sender.endTestPath();
    // Ending the test path restores the request's tag id.
    EXPECT_EQ(requestTag, sender.getTagId());
    ASSERT_EQ(3u, sink->datagrams.size());  // the test path's report, with its end

    // This exit belongs to the request's report, which kept its entry while the test path ran.
    sender.addMethodExit(before, nullptr, nullptr);
    sender.endRequest();
    ASSERT_EQ(4u, sink->datagrams.size());

    EXPECT_THAT(records(0), ElementsAre(AllOf(masteragent::Code(38), masteragent::TagId(requestTag))));
    EXPECT_THAT(records(1), ElementsAre(AllOf(masteragent::Code(38), masteragent::TagId(testTag))));
    EXPECT_THAT(records(2), ElementsAre(AllOf(masteragent::MethodEnterOf("CartTest::testCart"),
                                              masteragent::TagId(testTag)),
                                        AllOf(masteragent::MethodExitOf(inTest), masteragent::TagId(testTag)),
                                        AllOf(masteragent::Code(40), masteragent::TagId(testTag))));
    // The request's report kept its records across the test path.
    EXPECT_THAT(records(3), ElementsAre(AllOf(masteragent::MethodEnterOf("before"), masteragent::TagId(requestTag)),
                                        AllOf(masteragent::MethodExitOf(before), masteragent::TagId(requestTag))));
}

TEST_F(PhpEventSenderTest, ADroppedEntryAnswersMinusOneAndItsExitIsNotWritten) {
    sender.beginRequest(core.get());
    const std::string huge(70000, 'x');
    // A 70000-byte file name makes the entry be dropped with -1 returned; the exit called with
    // that id writes nothing.
    const int32_t id = sender.addMethodEntry(huge.c_str(), nullptr, "f", 1, nullptr, nullptr, nullptr, "PHP", 0);
    EXPECT_EQ(-1, id);
    sender.addMethodExit(id, nullptr, nullptr);
    sender.endRequest();
    // The empty report sent at the retry, and the request's empty last report.
    ASSERT_EQ(2u, sink->datagrams.size());
    EXPECT_TRUE(records(0).empty());
    EXPECT_TRUE(records(1).empty());
}

// Through the real UDP sink to the master-agent stand-in: each of these records is one datagram.
TEST(PhpEventSenderUdpTest, LinkPathLogAndPoolRecordsLeaveAtOnce) {
    // The receiver listens on a port, and the UDP sink below sends to it.
    masteragent::ReportReceiver receiver;
    util::AprPool apr{nullptr, util::String()};
    technology::ws::ReportPoolImpl pool{
        new technology::ws::ReportFactory(nullptr, new technology::ws::UdpReportSink(nullptr, receiver.port())),
        SLAVE, apr.getPool()};
    apr_uint32_t tagCounter = 7;
    apr_uint32_t serialCounter = 1;
    FakeSubAgentCore core(&pool, makeConfiguration(&tagCounter, &serialCounter, false));
    PhpEventSender sender;
    sender.beginRequest(&core);

    struct Step {
        int code;
        std::function<void()> call;
    };
    const util::String host("db"), name("shop"), type("mysql"), user("app"), url("mysql://db");
    // Each step pairs the record code expected at the receiver with the call that should produce
    // it.
    const std::vector<Step> steps = {
        {38, [&] { sender.addStartRootPath(-1, 0, 0, 0, 0, nullptr, nullptr, 0x50); }},
        {42, [&] { sender.addStartLinkedRootPath(1, 2, 3, 4, 5, 0x50, 0, nullptr); }},
        {39, [&] { sender.addStartPath(1, 2, 3, 4, 5, 0x50, 0, nullptr); }},
        {36, [&] { sender.addInsertLink(0x50); }},
        {37, [&] { sender.addInsertAsyncLink(0x50); }},
        {20, [&] { sender.addLog(8, 4, "message", "logger", 0); }},
        {68, [&] { sender.addConnectionPool(3, host, name, type, user, url); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.code);
        step.call();
        // The buffer is back at its empty position of 10 after each call, so nothing was held.
        EXPECT_EQ(10u, sender.getSerializer()->getBuffer()->position());
        std::vector<PhpRecord> decoded;
        ASSERT_TRUE(receiver.receiveRecords(decoded, 5000)) << receiver.lastError();
        // Exactly one record per datagram, carrying the step's code and SLAVE as its slave agent
        // id.
        EXPECT_THAT(decoded, ElementsAre(AllOf(masteragent::Code(step.code),
                                               masteragent::SlaveAgentId(static_cast<int64_t>(SLAVE)))));
    }
    sender.endRequest();
    // The request's last report, empty.
    std::vector<PhpRecord> last;
    ASSERT_TRUE(receiver.receiveRecords(last, 5000)) << receiver.lastError();
    EXPECT_TRUE(last.empty());
    // No datagram failed to decode.
    EXPECT_EQ(0u, receiver.failures());
}

}  // namespace
