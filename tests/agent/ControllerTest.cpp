// agent::Controller against the collector stand-in: the command table with its answers and
// side effects, sessions that survive unknown ids and end on malformed payloads, reconnects,
// remote log files, start and shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/Controller.h"
#include "agent/InstrumentorClient.h"
#include "collector/CollectorServer.h"
#include "collector/ControllerChannel.h"
#include "metrics/HostMetrics.h"
#include "metrics/ProcessMetrics.h"
#include "support/agent/TestAgent.h"
#include "technology/shared/RecoveryInformation.h"
#include "util/Bin.h"
#include "util/Log.h"
#include "util/TimeProvider.h"

namespace {

using collector::CollectorServer;
using collector::ControllerChannel;
using collector::WireWriter;

// Produces the channel's framing of a 32-bit value, so expected answers are byte strings compared
// exactly with what readBytes returns; int32Bytes(200) is the four-byte success status the fence
// check looks for.
std::string int32Bytes(int32_t v) { return collector::encodeInt32(v); }
// The 64-bit counterpart, used for the five-field answer of command 5 and inside the payload of
// command 85.
std::string int64Bytes(int64_t v) { return collector::encodeInt64(v); }

// Records what the hooks receive (they run on the control thread).
class RecordingController : public agent::Controller {
public:
    using agent::Controller::Controller;

    // CommandTable counts these entries to see that a command 1 which leaves capture unchanged
    // does not call the hook again.
    void onCaptureChanged() override { note("capture"); }
    // The controller hands over a heap array of count ids; the hook copies them and frees the
    // array with delete[], so the override owns ids once it is called.
    void clearStringCache(int32_t count, int32_t* ids) override {
        std::lock_guard<std::mutex> guard(mutex_);
        stringCacheIds.assign(ids, ids + count);
        delete[] ids;
    }
    // Filled by command 114 the way string ids are filled by 97; each call replaces the stored ids
    // rather than adding to them.
    void clearPoolCache(int32_t count, int32_t* ids) override {
        std::lock_guard<std::mutex> guard(mutex_);
        poolCacheIds.assign(ids, ids + count);
        delete[] ids;
    }
    // Runs on the control thread while command 81 waits for an answer; with deliver set the bytes
    // go straight back through deliverRemoteLogFile before the hook returns, and with deliver null
    // nothing arrives, so the controller answers byte 0 after its wait.
    void requestRemoteLogFile(const util::String& name) override {
        note(std::string("remote:") + name.c_str());
        if (deliver) {
            deliverRemoteLogFile(util::Bin(deliver->data(), static_cast<unsigned>(deliver->size())));
        }
    }
    // Notes the id of the command that ended the session, e.g. "exit:118" after a reconnect or
    // "exit:82" after disable instrumentation moved the agent to another group.
    void onControllerExit(int32_t id) override { note("exit:" + std::to_string(id)); }
    // Noted when command 51 completes the initial setup that start waits for.
    void onInitialSetupCompleted() override { note("setup"); }

    // Locks mutex_ because hooks append on the control thread while the test thread counts.
    void note(const std::string& what) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls.push_back(what);
    }
    // Counts exact matches only, so "remote:host!/var/log/x.log" and "exit:82" each keep their own
    // tally.
    int count(const std::string& what) {
        std::lock_guard<std::mutex> guard(mutex_);
        int n = 0;
        for (const std::string& call : calls) {
            n += call == what ? 1 : 0;
        }
        return n;
    }

    std::mutex mutex_;
    std::vector<std::string> calls;
    std::vector<int32_t> stringCacheIds;
    std::vector<int32_t> poolCacheIds;
    // Bytes the remote-log hook hands back; null means a request gets no delivery.
    std::unique_ptr<std::string> deliver;
};

// Each test builds its own collector, control channel, agent, controller and session; TearDown
// dismantles them so that the control thread stops before anything it uses is freed.
class ControllerTest : public ::testing::Test {
protected:
    // Connects the main channel in first-connect mode and builds the controller over the agent and
    // its configuration, then has to run start on another thread: start does not return until the
    // collector sends command 51 on the control session the controller opened. A 200 answer, start
    // returning 0 within 5 seconds and isInitialSetupCompleted together prove the setup ran.
    void startAgent(const std::vector<std::string>& arguments = {}) {
        agent_.reset(new bxtest::TestAgent(collector_.port(), arguments));
        ASSERT_EQ(0, agent_->mainChannel().connect(agent::Client::MODE_FIRST_CONNECT));
        controller_.reset(new RecordingController(agent_.get(), &agent_->configuration()));
        // The virtualization probe points at local port 1 and is set before start, so commands
        // such as 102 find the settings already in place.
        util::VirtualizationSettings virtualization;
        virtualization.probe.host = "127.0.0.1";
        virtualization.probe.port = 1;
        controller_->setVirtualizationSettings(virtualization);
        // TearDown clears this pointer again before the controller is destroyed.
        agent_->setController(controller_.get());
        // start waits for the initial setup, which the collector completes with command 51.
        auto started = std::async(std::launch::async, [this] { return controller_->start(); });
        // The session the controller opened; a null handle after the 5000 ms wait fails the test
        // before command 51 is ever sent.
        channel_ = channel();
        ASSERT_TRUE(channel_);
        ASSERT_TRUE(channel_->sendCommand(51, 0));
        EXPECT_EQ(200, channel_->readInt32());
        ASSERT_EQ(std::future_status::ready, started.wait_for(std::chrono::seconds(5)));
        EXPECT_EQ(0, started.get());
        EXPECT_TRUE(controller_->isInitialSetupCompleted());
    }

    // Waits up to 5000 ms for the next session the controller opens on the control channel and
    // returns null on time-out; tests call it again after a close to catch the reconnect.
    std::unique_ptr<ControllerChannel::Handle> channel() { return control_.next(5000); }

    // The command's whole answer: the bytes up to the answer of a command 46 sent after it.
    std::string answerOf(int32_t id, int32_t value, const std::string& payload, size_t answerBytes) {
        // Command 46 acts as a fence: its 200 follows the whole answer of id, so reading
        // answerBytes + 4 bytes and finding 200 in the last four proves the answer had exactly
        // answerBytes bytes. For "63 server id" answerBytes is 0, so the four bytes read must be
        // the fence's 200 alone.
        EXPECT_TRUE(channel_->sendCommand(id, value, payload));
        EXPECT_TRUE(channel_->sendCommand(46, 0));
        const std::string bytes = channel_->readBytes(answerBytes + 4);
        EXPECT_EQ(int32Bytes(200), bytes.substr(answerBytes)) << "answer of " << id << " is not " << answerBytes << " bytes";
        return bytes.substr(0, answerBytes);
    }

    // Shutdown comes first so the control thread stops before the session, the agent's controller
    // pointer and the objects themselves go away; the collector stops last.
    void TearDown() override {
        if (controller_) {
            controller_->shutdown();
        }
        channel_.reset();
        if (agent_) {
            agent_->setController(nullptr);
        }
        controller_.reset();
        agent_.reset();
        collector_.stop();
    }

    CollectorServer collector_;
    // Built on collector_, so it has to be declared after it; member order sets construction
    // order.
    ControllerChannel control_{collector_};
    std::unique_ptr<bxtest::TestAgent> agent_;
    std::unique_ptr<RecordingController> controller_;
    // Replaced through channel() whenever a session closes and the controller opens another.
    std::unique_ptr<ControllerChannel::Handle> channel_;
};

// All cases share one session and run in the listed order, so later cases depend on state left by
// earlier ones: the second "1 with 0" and "85 again" only mean something after their first runs.
TEST_F(ControllerTest, CommandTable) {
    startAgent();
    // A reference to the live parameters, read by each check after its command has been answered.
    agent::AgentParameters& p = controller_->getParameters();
    bxtest::LogReader& log = agent_->logged();
    // Command 85 answers with this size cut to a 32-bit value.
    const int64_t tableSize = agent_->configuration().getMaxSamplingMethodTableSize();
    // answer holds the exact expected bytes, and an empty answer means the command writes nothing
    // before the fence's 200; check runs only after the answer is read.
    struct Case {
        const char* name;
        int32_t id;
        int32_t value;
        std::string payload;
        std::string answer;
        std::function<void()> check;
    };
    // Two int32 values for command 52; the bad case's log message names them console and file, in
    // that order.
    WireWriter override52;
    override52.int32(2).int32(6);
    // Both -3 and 99 fall outside 0..8, so the console level set by the earlier 52 must stay 2.
    WireWriter badLevels;
    badLevels.int32(-3).int32(99);
    WireWriter ids97;
    ids97.int32(7).int32(0);
    WireWriter ids114;
    ids114.int32(3).int32(2).int32(4).int32(5);
    // An int16 of 1 before one key and value pair of short strings; 117 has the same shape, while
    // 115 and 118 put an int16 count before single strings.
    WireWriter filter105;
    filter105.int16(1).shortString("hostmetrics.inclusions").shortString("nic:eth*");
    WireWriter pattern117;
    pattern117.int16(1).shortString("processmetrics.pattern").shortString("php-fpm");
    // An int32 count of 2 followed by int16 ids 5 and -1; the check finds only bit 5 set, so the
    // -1 adds no bit.
    WireWriter methods;
    methods.int32(2).int16(5).int16(-1);
    // An int32 count of 2 followed by the values 11 and 12.
    WireWriter sensors;
    sensors.int32(2).int32(11).int32(12);
    // Two blobs, the second empty; the first becomes the agent config data, whose length 6 is that
    // of "config".
    WireWriter blobs;
    blobs.blob("config").blob("");
    const std::vector<Case> cases = {
        {"first 1 with 0 is silent", 1, 0, "", int32Bytes(200),
         [&] {
             // The first command 1 calls the hook even though capture stays false, but logs no
             // change.
             EXPECT_FALSE(p.capture);
             EXPECT_EQ(1, controller_->count("capture"));
             EXPECT_FALSE(log.contains("Capture option changed"));
         }},
        {"second 1 with 0 changes nothing", 1, 0, "", int32Bytes(200),
         [&] { EXPECT_EQ(1, controller_->count("capture")); }},
        {"1 with 5", 1, 5, "", int32Bytes(200),
         [&] {
             // Value 5 is nonzero, so capture turns true, the hook runs a second time and the
             // change is logged at info level.
             EXPECT_TRUE(p.capture);
             EXPECT_EQ(2, controller_->count("capture"));
             EXPECT_EQ("info", log.levelOf("Capture option changed (new value: 5)"));
         }},
        {"5 statistics", 5, 0, "",
         int32Bytes(-1) + int32Bytes(-1) + int64Bytes(-1) + int64Bytes(-1) + int64Bytes(-1), [] {}},
        {"7 not supported", 7, 0, "x", int32Bytes(400), [] {}},
        {"10 no garbage collection here", 10, 0, "", int32Bytes(500), [] {}},
        {"11 memory dump", 11, 1, "", int32Bytes(200), [] {}},
        {"22 extended dump", 22, 1, int32Bytes(1) + int32Bytes(0), int32Bytes(200), [] {}},
        {"33 percentage", 33, 50000, "", int32Bytes(200), [&] { EXPECT_EQ(50000, p.callweavePercentage); }},
        {"37 method ids", 37, 0, methods.bytes(), int32Bytes(200),
         [&] {
             // Bit 5 is the only bit set, which leaves the -1 from the payload out of the
             // blacklist.
             EXPECT_TRUE(p.methodCaptureBlacklist->isSet(5));
             EXPECT_EQ(1, p.methodCaptureBlacklist->countSetBits());
         }},
        {"39 sensor list", 39, 0, sensors.bytes(), int32Bytes(200),
         [&] {
             EXPECT_EQ(12, p.sensorTypeCaptureBlacklist.get(1));
             EXPECT_EQ(0, p.sensorTypeCaptureBlacklist.get(2));
         }},
        {"42 low 16 bits", 42, 0x12345, "", int32Bytes(200), [&] { EXPECT_EQ(0x2345, p.stringCaptureLength); }},
        {"42 sign of the low 16 bits", 42, 0xFFFF, "", int32Bytes(200),
         [&] {
             // 0xFFFF read as a signed 16-bit value gives -1; in the case before, 0x12345 loses
             // everything above bit 15 and keeps 0x2345.
             EXPECT_EQ(-1, p.stringCaptureLength);
             EXPECT_TRUE(log.contains("String Capture Length option changed (new value: -1)"));
         }},
        {"48 recovery blobs", 48, 0, blobs.bytes(), int32Bytes(200),
         [&] {
             // A null pointer fails the case through ASSERT_NE before any length is read.
             util::Bin* config = agent_->getRecoveryInformation()->getAgentConfigData();
             ASSERT_NE(nullptr, config);
             EXPECT_EQ(6u, config->getLength());
         }},
        {"49 default mode is silent", 49, 2, "", int32Bytes(200),
         [&] { EXPECT_FALSE(log.contains("Capture CPU Times option changed")); }},
        {"49 unknown mode", 49, 7, "", int32Bytes(200),
         [&] {
             // 7 is stored as received even though the log can only name it <unknown>; mode 2 in
             // the case before logged nothing.
             EXPECT_EQ(7, p.cpuTimeCaptureMode);
             EXPECT_TRUE(log.contains("Capture CPU Times option changed (new value: <unknown>)"));
         }},
        {"49 again", 49, 0, "", int32Bytes(200),
         [&] { EXPECT_TRUE(log.contains("Capture CPU Times option changed (new value: disabled)")); }},
        {"52 override", 52, 1, override52.bytes(), int32Bytes(200),
         [&] {
             // Console level 2 comes from the first value of the payload; the file level must
             // equal the configured file log level.
             EXPECT_EQ(2, agent_->getLog()->getConsoleLevel());
             EXPECT_EQ(agent_->configuration().getFileLogLevel(), agent_->getLog()->getLevel());
         }},
        {"52 bad levels ignored", 52, 1, badLevels.bytes(), int32Bytes(200),
         [&] {
             EXPECT_EQ(2, agent_->getLog()->getConsoleLevel());
             // Both values are refused together, so neither level moves.
             EXPECT_TRUE(log.contains("Ignoring log level override outside 0..8 (console -3, file 99)"));
         }},
        {"63 server id", 63, 77, "", "", [&] { EXPECT_EQ(77, agent_->getServerId()); }},
        {"74 empty string", 74, 0, "", std::string("\x04\xb9", 2) + int32Bytes(0), [] {}},
        {"85 sampling", 85, 0, int32Bytes(1) + int64Bytes(2), int32Bytes(static_cast<int32_t>(tableSize)),
         [&] { EXPECT_EQ(1, controller_->getSamplingState()); }},
        {"85 again", 85, 0, int32Bytes(1) + int64Bytes(2), int32Bytes(static_cast<int32_t>(tableSize)),
         [&] { EXPECT_EQ(1, log.count("Transaction sampling started.")); }},
        {"86 stop", 86, 0, "", "", [&] { EXPECT_EQ(2, controller_->getSamplingState()); }},
        {"97 one id", 97, 0, ids97.bytes(), "",
         [&] { EXPECT_EQ(std::vector<int32_t>({7}), controller_->stringCacheIds); }},
        {"114 three ids", 114, 0, ids114.bytes(), "",
         [&] { EXPECT_EQ(std::vector<int32_t>({3, 4, 5}), controller_->poolCacheIds); }},
        {"105 refused filter rule", 105, 0, filter105.bytes(), int32Bytes(500),
         [&] { EXPECT_STREQ("nic:eth*", agent_->configuration().getHostMetricsInclusions().c_str()); }},
        {"117 process pattern", 117, 0, pattern117.bytes(), int32Bytes(200),
         [&] { EXPECT_STREQ("php-fpm", agent_->configuration().getProcessMetricsPattern().c_str()); }},
        {"115 collector list", 115, 0, [] { WireWriter w; w.int16(1).shortString("127.0.0.9:1234"); return w.bytes(); }(),
         int32Bytes(200), [&] { EXPECT_EQ(2u, agent_->configuration().getCollectorGroups().size()); }},
        {"120 unknown", 120, 0, "", int32Bytes(400),
         [&] { EXPECT_TRUE(log.contains("Controller: Received unknown command 120")); }},
        {"-1 unknown", -1, 0, "", int32Bytes(400), [&] { EXPECT_FALSE(controller_->hasSeenCommand(-1)); }},
        {"77 unknown reason", 77, 0, std::string(1, '\x09'), "",
         [&] { EXPECT_TRUE(log.contains("Received unknown shutdown reason 9. Refusing to shutdown.")); }},
    };
    // SCOPED_TRACE tags any failure with the case name; answerOf is told the expected size, so a
    // longer or shorter answer breaks the fence check instead of passing unnoticed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer, answerOf(c.id, c.value, c.payload, c.answer.size()));
        c.check();
    }
    // Variable answers: the tick counts and the detection.
    ASSERT_TRUE(channel_->sendCommand(36, 0));
    // 36 answers 200 and an int64 tick count; the count varies, so only its sign is compared with
    // the agent's clock.
    EXPECT_EQ(200, channel_->readInt32());
    EXPECT_EQ(agent_->getTimeProvider()->getTickCount() >= 0, channel_->readInt64() >= 0);
    // 119 answers 200 and two int64 values whose contents vary; they are read and dropped to keep
    // the stream aligned.
    ASSERT_TRUE(channel_->sendCommand(119, 0));
    EXPECT_EQ(200, channel_->readInt32());
    channel_->readInt64();
    channel_->readInt64();
    // 102 answers two int32 values with no status in front of them.
    ASSERT_TRUE(channel_->sendCommand(102, 0));
    const int32_t cloud = channel_->readInt32();
    const int32_t hypervisor = channel_->readInt32();
    const util::VirtualizationDetectorCommon* detector = controller_->getDetector();
    // A second 102 returns the same pair and getDetector the same pointer, so the detector from
    // the first request is kept.
    ASSERT_TRUE(channel_->sendCommand(102, 0));
    EXPECT_EQ(cloud, channel_->readInt32());
    EXPECT_EQ(hypervisor, channel_->readInt32());
    EXPECT_EQ(detector, controller_->getDetector());
    // 36 after the detection answers as before.
    ASSERT_TRUE(channel_->sendCommand(36, 0));
    EXPECT_EQ(200, channel_->readInt32());
    // Read and dropped so no bytes stay unread in the session.
    channel_->readInt64();
    // The session went on through every command.
    EXPECT_EQ(1, control_.established());
}

TEST_F(ControllerTest, MemoryDumpsAreRefusedUnderPci) {
    // The option reaches the agent as an argument before the controller starts.
    startAgent({"enforcepci=true"});
    for (int32_t id : {11, 22}) {
        SCOPED_TRACE(id);
        // Both memory-dump commands answer only 500 here, with 22 carrying two int32 values as in
        // CommandTable.
        EXPECT_EQ(int32Bytes(500), answerOf(id, 1, id == 22 ? int32Bytes(1) + int32Bytes(1) : "", 4));
    }
    EXPECT_EQ("warning", agent_->logged().levelOf("Prevented memory dump due to pci mode."));
}

// Each case sends a record whose declared size or contents cannot be read as a valid command; the
// controller must close the session, log an exception and open a new one, where the fence command
// 46 again answers 200.
TEST_F(ControllerTest, MalformedPayloadsEndTheSessionAndTheControllerComesBack) {
    startAgent();
    struct Case {
        const char* name;
        int32_t id;
        int32_t size;
        std::string bytes;
    };
    WireWriter hostile;
    // The second value is the hostile n of the case name; the test expects this record to end the
    // session.
    hostile.int32(7).int32(0x40000000);
    const std::vector<Case> cases = {
        {"97 with a hostile n", 97, static_cast<int32_t>(hostile.size()), hostile.bytes()},
        {"114 with a negative n", 114, 8, int32Bytes(1) + int32Bytes(-5)},
        {"negative payload size", 1, -4, ""},
        {"payload above the maximum", 1, agent::Controller::DEFAULT_MAX_PAYLOAD_SIZE + 1, ""},
        {"payload cut short", 39, 4, int32Bytes(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // sendRecord writes id, value, declared size and bytes separately, so the size can
        // disagree with the bytes; "payload cut short" declares 4 bytes for 39, whose int32(3)
        // promises three sensor values that never follow.
        ASSERT_TRUE(channel_->sendRecord(c.id, 0, c.size, c.bytes));
        EXPECT_TRUE(channel_->waitForClose(5000));
        // A new session only exists if the controller reconnected after closing the old one.
        channel_ = channel();
        ASSERT_TRUE(channel_);
        EXPECT_EQ(int32Bytes(200), answerOf(46, 0, "", 4));
    }
    EXPECT_TRUE(agent_->logged().contains("Exception in controller: "));
}

TEST_F(ControllerTest, RemoteLogFiles) {
    startAgent();
    // A local name is refused with byte 0; a name holding "!" waits for another part of the
    // agent, which here delivers nothing and then some bytes.
    WireWriter local;
    // A name with no "!" is answered at once with byte 0 and no hook call.
    local.shortString("/etc/passwd");
    EXPECT_EQ(std::string(1, '\0'), answerOf(81, 0, local.bytes(), 1));
    WireWriter remote;
    remote.shortString("host!/var/log/x.log");
    // The first remote request finds deliver null, so its byte 0 comes only after a wait of at
    // least 150 ms.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(std::string(1, '\0'), answerOf(81, 0, remote.bytes(), 1));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(150));
    EXPECT_EQ(1, controller_->count("remote:host!/var/log/x.log"));
    // Now the hook delivers during the request, so the answer is the delivered bytes: one byte
    // 0x01 plus the ten of "file bytes", eleven in all.
    controller_->deliver.reset(new std::string("\x01" "file bytes"));
    EXPECT_EQ(std::string("\x01" "file bytes"), answerOf(81, 0, remote.bytes(), 11));
    EXPECT_TRUE(agent_->logged().contains("Received remote agent log file"));
}

TEST_F(ControllerTest, ReconnectCommands) {
    startAgent();
    // 116 to the next group with a single end point: ignored, the session goes on.
    EXPECT_EQ(int32Bytes(200), answerOf(116, 1, "", 4));
    EXPECT_TRUE(agent_->logged().contains("Ignoring reconnect command (current Server/Collector identical with next:"));
    // 118 with a new list: the agent moves to its first end point and the session ends.
    WireWriter list;
    // An int16 count of 1 and a single short string holding two end points separated by "|", the
    // first being this collector.
    list.int16(1).shortString("127.0.0.1:" + std::to_string(collector_.port()) + "|127.0.0.5:77");
    ASSERT_TRUE(channel_->sendCommand(118, 0, list));
    EXPECT_EQ(200, channel_->readInt32());
    EXPECT_TRUE(channel_->waitForClose(5000));
    EXPECT_EQ(1, controller_->count("exit:118"));
    // The new list replaces group 0 with its two end points.
    EXPECT_EQ(2u, agent_->configuration().getCollectorGroups().get(0).size());
    EXPECT_TRUE(agent_->logged().contains("Reconnecting agent with Server/Collector: 127.0.0.1:"));
    // The main channel is left disconnected once the agent moves.
    EXPECT_FALSE(agent_->mainChannel().isConnected());
}

TEST_F(ControllerTest, DisableInstrumentationWithOneGroupKeepsTheSession) {
    startAgent();
    // One group of one end point: the first command finds no other collector (the next group
    // is the same end point), the second has none left to try; both store the reason.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // 82 writes no answer, so the fence's 200 is all that is read; payload byte 5 becomes the
        // stored instrumentation state in both rounds.
        ASSERT_TRUE(channel_->sendCommand(82, 0, std::string(1, '\x05')));
        EXPECT_EQ(int32Bytes(200), answerOf(46, 0, "", 4));
        EXPECT_EQ(5, agent_->getInstrumentationState());
    }
    // Only one of the two rounds logs the low-memory switch "(1/1)"; the reason line appears at
    // least once.
    EXPECT_EQ(1, agent_->logged().count("due to low memory (1/1)"));
    EXPECT_LE(1, agent_->logged().count("received disable instrumentation command from collector (reason=5)"));
    // Still the one session that startAgent established.
    EXPECT_EQ(1, control_.established());
}

TEST_F(ControllerTest, DisableInstrumentationWithThreeGroupsReconnects) {
    startAgent();
    const std::string port = std::to_string(collector_.port());
    WireWriter groups;
    // With the configured collector's group, three.
    groups.int16(2).shortString("127.0.0.2:" + port).shortString("127.0.0.3:" + port);
    EXPECT_EQ(int32Bytes(200), answerOf(115, 0, groups.bytes(), 4));
    // Payload byte 10; this time another group exists, so the session closes.
    ASSERT_TRUE(channel_->sendCommand(82, 0, std::string(1, '\x0a')));
    EXPECT_TRUE(channel_->waitForClose(5000));
    EXPECT_TRUE(agent_->logged().contains("because agent limit was reached (1/3)"));
    EXPECT_TRUE(agent_->logged().contains("Reconnecting agent with next Server/Collector: 127.0.0."));
    EXPECT_EQ(1, controller_->count("exit:82"));
}

TEST_F(ControllerTest, ShutdownIsPromptAndIdempotent) {
    startAgent();
    const auto begin = std::chrono::steady_clock::now();
    // The second call must return at once and must not hang after the first stopped the
    // controller.
    controller_->shutdown();
    controller_->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_TRUE(controller_->isStopping());
    EXPECT_TRUE(channel_->waitForClose(5000));
}

TEST_F(ControllerTest, ShutdownIsPromptWhileTheHandshakeStalls) {
    // Only part2 of the handshake script for 103 stalls, so the main channel still connects and
    // the controller's own connection hangs.
    collector::HandshakeScript stalled = collector_.defaultHandshakeScript();
    stalled.part2 = collector::Reply::stall();
    collector_.setHandshakeScript(103, stalled);
    agent_.reset(new bxtest::TestAgent(collector_.port()));
    ASSERT_EQ(0, agent_->mainChannel().connect(agent::Client::MODE_FIRST_CONNECT));
    controller_.reset(new RecordingController(agent_.get(), &agent_->configuration()));
    agent_->setController(controller_.get());
    // start gives up after the connect time-out; the thread still waits in the handshake.
    auto started = std::async(std::launch::async, [this] { return controller_->start(); });
    // The second clientType field comes from the controller's connection, so shutdown is timed
    // while that handshake stalls.
    ASSERT_TRUE(collector_.waitForField("clientType", 2));
    const auto begin = std::chrono::steady_clock::now();
    controller_->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    // start must also come back within 5 seconds once shutdown has run.
    EXPECT_EQ(std::future_status::ready, started.wait_for(std::chrono::seconds(5)));
}

TEST_F(ControllerTest, StartReturnsAtOnceWhileTheMainChannelIsDown) {
    agent_.reset(new bxtest::TestAgent(collector_.port()));
    // mainChannel() is called but never connected.
    agent_->mainChannel();
    controller_.reset(new RecordingController(agent_.get(), &agent_->configuration()));
    const auto begin = std::chrono::steady_clock::now();
    // start returns 0 within 500 ms without opening a control session, and the controller stays
    // disconnected.
    EXPECT_EQ(0, controller_->start());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    EXPECT_FALSE(controller_->isConnected());
    EXPECT_EQ(0, control_.established());
}

// 60, 119 and -1 have no name, although 119 is a command CommandTable sends.
TEST(ControllerNames, CommandNames) {
    EXPECT_STREQ("COMMAND_NOCMD", agent::Controller::getCommandName(0));
    EXPECT_STREQ("COMMAND_NOOP", agent::Controller::getCommandName(36));
    EXPECT_STREQ("COMMAND_RECONNECT_TO_COLLECTOR", agent::Controller::getCommandName(118));
    EXPECT_STREQ("<unknown>", agent::Controller::getCommandName(60));
    EXPECT_STREQ("<unknown>", agent::Controller::getCommandName(119));
    EXPECT_STREQ("<unknown>", agent::Controller::getCommandName(-1));
}

}  // namespace
