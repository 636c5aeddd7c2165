// agent::InstrumentorClient's own handshake, its answers to the collector's replies, its
// requests and its monitor thread, against the collector stand-in's instrumentation channel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/BuildInfo.h"
#include "agent/InstrumentorClient.h"
#include "collector/CollectorServer.h"
#include "collector/InstrumentationChannel.h"
#include "support/Bytes.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/agent/TestAgent.h"
#include "technology/shared/RecoveryInformation.h"
#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/Properties.h"
#include "util/TimeProvider.h"

namespace {

using agent::InstrumentorClient;
using collector::CollectorServer;
using collector::HandshakeScript;
using collector::InstrumentationChannel;
using collector::InstrumentationScript;
using collector::Reply;
using collector::WireWriter;

// Only the final reply is set; the other parts of the script keep their defaults. Tests install
// the result for 101 through setHandshakeScript.
HandshakeScript finalReply(const Reply& reply) {
    HandshakeScript script;
    script.final = reply;
    return script;
}

// Each test gets a fresh temporary directory and collector; channel_ is the collector's
// instrumentation side, whose script decides what the agent receives during and after the
// handshake.
class InstrumentorHandshakeTest : public ::testing::Test {
protected:
    // An agent aimed at the stand-in; groups > 1 puts that many - 1 lines of the same collector
    // into its peer list (the configured server makes the last group).
    std::unique_ptr<bxtest::TestAgent> makeAgent(std::vector<std::string> arguments = {}, int groups = 1,
                                                 int32_t type = bxtest::TestAgent::DEFAULT_TYPE) {
        // For groups 1 the collectorlist file is empty; for groups 3 it holds two lines naming
        // this collector.
        std::string lines;
        for (int i = 1; i < groups; ++i) {
            lines += "127.0.0.1:" + std::to_string(collector_.port()) + "\n";
        }
        // The file is always written and passed, so every agent reads its peer list from files_.
        arguments.push_back("collectorlist=" + files_.write("collectorlist", lines));
        std::unique_ptr<bxtest::TestAgent> agent(new bxtest::TestAgent(collector_.port(), arguments, type));
        agent::WaitSettings waits = agent->getWaitSettings();
        // The monitor round wait is set before any connect;
        // ALogOffThatSignalsTheMonitorReconnectsWithRecovery raises it later to 60000000 so that
        // only the signal wakes the monitor.
        waits.instrumentorRound = 10000;
        agent->setWaitSettings(waits);
        return agent;
    }

    // The load-balancing answer connectWithRetry asks for first: that many groups, each this
    // collector.
    void balanceTo(int groups) {
        // Every group in the load-balancing answer is this collector, so a switch to the next
        // group reaches the same server and its records can be counted.
        collector::LoadBalancingScript script;
        for (int i = 0; i < groups; ++i) {
            script.groups.push_back("127.0.0.1:" + std::to_string(collector_.port()));
        }
        collector_.setLoadBalancing(script);
    }

    // Declared first and so destroyed last, after the collector.
    bxtest::TempDir files_;
    CollectorServer collector_;
    // A reference into collector_, valid only because it is declared after it.
    InstrumentationChannel& channel_ = collector_.instrumentation();
};

TEST_F(InstrumentorHandshakeTest, AFirstConnectionSendsItsPropertiesWithoutTheRecoveryFlag) {
    auto agent = makeAgent();
    agent->getProperties()->setProperty("agent.custom", "x");
    // On failure the agent's last error text is printed.
    ASSERT_EQ(0, agent->mainChannel().connect(2)) << agent->mainChannel().getLastError().what();
    ASSERT_TRUE(collector_.waitForField("handshake.complete"));
    const collector::SessionRecord r = collector_.record(0);
    // The handshake sends state -1, while the agent's own state after connect is 0.
    EXPECT_EQ("-1", r.property("agent.instrumentationState"));
    EXPECT_EQ(agent::BuildInfo::isBootstrapped() ? agent::BuildInfo::getBootstrapVersionString().c_str()
                                                 : std::string("not bootstrapped"),
              r.property("agent.bootstrap"));
    EXPECT_EQ("Linux x86 64-bit", r.property("agent.build.platform"));
    EXPECT_EQ(agent->getLog()->getFileName().c_str(), r.property("agent.logFileLocation"));
    EXPECT_FALSE(r.property("agent.startuptime").empty());
    EXPECT_EQ("x", r.property("agent.custom"));
    // A first connection sends neither recovery property.
    for (const auto& pair : r.properties) {
        EXPECT_NE("agent.recoveryenabled", pair.first);
        EXPECT_NE("agent.recoveryrequired", pair.first);
    }
    EXPECT_EQ(0, agent->getInstrumentationState());
}

TEST_F(InstrumentorHandshakeTest, AReconnectSendsTheRecoveryFlagTheCollectorGave) {
    InstrumentationScript script;
    // The collector offers recoveryenabled=true, which the agent takes during the first connect.
    script.properties = {{"agent.recoveryenabled", "true"}};
    channel_.setScript(script);
    auto agent = makeAgent();
    InstrumentorClient& channel = agent->mainChannel();
    ASSERT_EQ(0, channel.connect(2));
    EXPECT_TRUE(channel.isRecoveryEnabled());
    // After logOff, reconnect makes a second handshake, recorded as record 1 with mode 8 and the
    // recovery flag sent back.
    channel.logOff(false, false);
    ASSERT_EQ(0, channel.reconnect());
    ASSERT_TRUE(collector_.waitForField("handshake.complete", 2));
    EXPECT_EQ(8, collector_.record(1).number("mode"));
    EXPECT_EQ("true", collector_.record(1).property("agent.recoveryenabled"));
}

TEST_F(InstrumentorHandshakeTest, TheCollectorsTimerIsTakenAndTheClockReported) {
    InstrumentationScript script;
    script.timerKind = util::TimeProvider::TIMER_STANDARD;
    channel_.setScript(script);
    auto agent = makeAgent();
    ASSERT_EQ(0, agent->mainChannel().connect(2));
    // The count arrives before its pairs: wait for the whole update.
    ASSERT_TRUE(collector_.waitForField("update.done"));
    util::TimeProvider* clock = agent->getTimeProvider();
    // The agent switches to the timer the collector named and reports that timer's frequency and
    // its handshake ticks.
    EXPECT_EQ(util::TimeProvider::TIMER_STANDARD, clock->getSelectedKind());
    const collector::SessionRecord r = collector_.record(0);
    EXPECT_EQ(clock->getFrequency(), r.number("frequency"));
    EXPECT_EQ(agent->getHandshakeTicks(), r.number("ticks"));
    EXPECT_NE(0, agent->getHandshakeTimeNanos());
    // The update carries the clock properties the agent now holds, along with state "0".
    EXPECT_EQ("Standard timer", InstrumentationChannel::updateValue(collector_, "clock.timer"));
    EXPECT_EQ(clock->isHighResolution() ? "true" : "false",
              InstrumentationChannel::updateValue(collector_, "clock.ishires"));
    EXPECT_EQ(std::to_string(clock->getFrequency()), InstrumentationChannel::updateValue(collector_, "clock.frequency"));
    EXPECT_EQ("0", InstrumentationChannel::updateValue(collector_, "agent.instrumentationState"));
    // The set the collector saw is also the agent's.
    EXPECT_STREQ("Standard timer", agent->getProperties()->getString("clock.timer", ""));
}

TEST_F(InstrumentorHandshakeTest, TheRecoveryBitSetsFollowTheUpdateInOrderTwoOneThreeZero) {
    auto agent = makeAgent();
    technology::shared::RecoveryInformation* recovery = agent->getRecoveryInformation();
    // Each kind gets a 16-bit set with its own index bit set, installed through the matching
    // setter.
    for (int kind = 0; kind < 4; ++kind) {
        Bitset* bits = new Bitset(16);
        bits->set(kind);
        if (kind == 0) {
            recovery->setBitset0(bits);
        } else if (kind == 1) {
            recovery->setBitset1(bits);
        } else if (kind == 2) {
            recovery->setBitset2(bits);
        } else {
            recovery->setBitset3(bits);
        }
    }
    ASSERT_EQ(0, agent->mainChannel().connect(2));
    ASSERT_TRUE(collector_.waitForField("bitset", 4));
    const collector::SessionRecord r = collector_.record(0);
    // One request 31 followed by four requests 13, one per bitset.
    EXPECT_EQ((std::vector<int32_t>{31, 13, 13, 13, 13}), r.requests);
    std::vector<int64_t> kinds;
    for (int i = 0; i < 4; ++i) {
        kinds.push_back(r.find("bitset.kind", i)->number);
        // Every bitset is reported with its 16 bits.
        EXPECT_EQ(16, r.find("bitset", i)->number);
    }
    // The sets leave in the order 2, 1, 3, 0, not in the order the setters were called.
    EXPECT_EQ((std::vector<int64_t>{2, 1, 3, 0}), kinds);
}

// With nothing sent the values are threshold 80, size 96 and count 100000; each case checks which
// remote values replace those.
TEST_F(InstrumentorHandshakeTest, BufferValuesAreTakenOnlyOverDefaultsAndWithinTheLimits) {
    struct Case {
        const char* what;
        std::vector<std::string> local;
        std::vector<std::pair<std::string, std::string>> remote;
        int32_t threshold;
        int32_t size;
        int32_t count;
        bool warned;
    };
    // A local buffers=777 keeps its count while the remote size 200 is still taken. Out-of-range
    // values, and a size and count whose memory exceeds the ceiling, are refused with an "Ignoring
    // " line; unreadable texts are dropped without one. Under maxbuffermemory=1000000 a count of
    // 8000 is accepted and 10000 refused.
    const Case cases[] = {
        {"defaults replaced", {}, {{"agent.buffersaturationthreshold", "50"}, {"agent.buffersize", "200"},
                                   {"agent.buffercount", "5000"}}, 50, 200, 5000, false},
        {"local values kept", {"buffers=777"}, {{"agent.buffersize", "200"}, {"agent.buffercount", "5000"}}, 80, 200,
         777, false},
        {"nothing sent", {}, {}, 80, 96, 100000, false},
        {"threshold 0", {}, {{"agent.buffersaturationthreshold", "0"}}, 80, 96, 100000, true},
        {"threshold 101", {}, {{"agent.buffersaturationthreshold", "101"}}, 80, 96, 100000, true},
        {"negative size", {}, {{"agent.buffersize", "-1"}}, 80, 96, 100000, true},
        {"size above the limit", {}, {{"agent.buffersize", "2147483647"}}, 80, 96, 100000, true},
        {"negative count", {}, {{"agent.buffercount", "-100"}}, 80, 96, 100000, true},
        {"count above the limit", {}, {{"agent.buffercount", "2000000000"}}, 80, 96, 100000, true},
        {"memory above the ceiling", {}, {{"agent.buffersize", "524288"}, {"agent.buffercount", "100000"}}, 80, 96,
         100000, true},
        {"a lower ceiling", {"maxbuffermemory=1000000"}, {{"agent.buffercount", "10000"}}, 80, 96, 100000, true},
        {"within a lower ceiling", {"maxbuffermemory=1000000"}, {{"agent.buffercount", "8000"}}, 80, 96, 8000,
         false},
        {"unreadable texts", {}, {{"agent.buffersize", "lots"}, {"agent.buffercount", "9e99"}}, 80, 96, 100000,
         false},
    };
    // Each case sets a new script and builds a new agent, so no value carries over from the case
    // before.
    for (const Case& c : cases) {
        InstrumentationScript script;
        script.properties = c.remote;
        channel_.setScript(script);
        auto agent = makeAgent(c.local);
        ASSERT_EQ(0, agent->mainChannel().connect(2)) << c.what;
        EXPECT_EQ(c.threshold, agent->configuration().getBufferSaturationThreshold()) << c.what;
        EXPECT_EQ(c.size, agent->configuration().getBufferSize()) << c.what;
        EXPECT_EQ(c.count, agent->configuration().getBuffers()) << c.what;
        // On a mismatch the whole log is printed after the case name.
        EXPECT_EQ(c.warned, agent->logged().contains("Ignoring ")) << c.what << "\n" << agent->logged().text();
    }
}

TEST_F(InstrumentorHandshakeTest, Reply402SendsTheRecoveryStoreInsideTheHandshake) {
    // The final reply 402 makes the agent send its recovery store within the handshake.
    collector_.setHandshakeScript(101, finalReply(Reply::send(402)));
    auto agent = makeAgent();
    technology::shared::RecoveryInformation* recovery = agent->getRecoveryInformation();
    recovery->setValue1(11);
    recovery->setValue4(44);
    recovery->setAgentPeer(new util::Bin("peer", 4));
    Bitset* bits = new Bitset(8);
    bits->set(3);
    recovery->setBitset2(bits);
    ASSERT_EQ(0, agent->mainChannel().connect(2)) << agent->mainChannel().getLastError().what();
    ASSERT_TRUE(collector_.waitForField("handshake.complete"));

    WireWriter expected;
    // Expected: int32 9, value1 11, two zeros, value4 44, the peer blob, byte 2, then the 8-bit
    // set whose bit 3 gives byte 0x08.
    expected.int32(9).int32(11).int32(0).int32(0).int32(44).blob("peer").byte(2).bitset(8, std::string(1, '\x08'));
    // Then '~', eight empty blobs and the int32 values 0, 0 and -1.
    expected.byte('~');
    for (int i = 0; i < 8; ++i) {
        expected.blob("");
    }
    expected.int32(0).int32(0).int32(-1);
    const std::string received = collector_.record(0).received;
    // The block may sit anywhere in the received bytes; on failure they are printed escaped.
    EXPECT_NE(std::string::npos, received.find(expected.bytes())) << bxtest::escapeBytes(received);
}

TEST_F(InstrumentorHandshakeTest, Reply403TakesTheCollectorsRecoveryData) {
    InstrumentationScript script;
    const int32_t values[4] = {1, 2, 3, 4};
    // The values 1 to 4 and the blobs "peer" and "config" become the collector's recovery data,
    // sent after the final reply 403.
    script.recoveryData = InstrumentationChannel::encodeRecovery(values, {"peer", "config"});
    channel_.setScript(script);
    collector_.setHandshakeScript(101, finalReply(Reply::send(403)));
    auto agent = makeAgent();
    ASSERT_EQ(0, agent->mainChannel().connect(2)) << agent->mainChannel().getLastError().what();
    technology::shared::RecoveryInformation* recovery = agent->getRecoveryInformation();
    // The agent takes value1 as 1, value4 as 4 and the peer blob as "peer".
    EXPECT_EQ(1, recovery->getValue1());
    EXPECT_EQ(4, recovery->getValue4());
    util::Bin* peer = recovery->getAgentPeer();
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ("peer", std::string(reinterpret_cast<const char*>(peer->getData()), peer->getLength()));
}

TEST_F(InstrumentorHandshakeTest, FinalRepliesSetTheStateOrRefuse) {
    struct Case {
        int32_t reply;
        int32_t status;
        int32_t state;
        const char* message;
    };
    // 404 connects with state 0; 405 fails with status 70024 and state -1; 406, 407 and 408
    // connect with status 0 but set states 4, 2 and 10 and log why instrumentation is off.
    const Case cases[] = {
        {404, 0, 0, nullptr},
        {405, 70024, -1, "unknown response code 405"},
        {406, 0, 4, "Starting without instrumentation due to low memory on collector side."},
        {407, 0, 2, "Starting without instrumentation, agent did not match a system profile."},
        {408, 0, 10, "Starting without instrumentation as the agent limit of the collector has been reached."},
    };
    for (const Case& c : cases) {
        collector_.setHandshakeScript(101, finalReply(Reply::send(c.reply)));
        auto agent = makeAgent();
        // Each reply gets a fresh agent, so the states do not build on one another.
        EXPECT_EQ(c.status, agent->mainChannel().connect(2)) << c.reply;
        EXPECT_EQ(c.state, agent->getInstrumentationState()) << c.reply;
        if (c.message != nullptr) {
            EXPECT_TRUE(agent->logged().contains(c.message)) << c.reply << "\n" << agent->logged().text();
        }
    }
}

TEST_F(InstrumentorHandshakeTest, LowMemoryOverThreeGroupsSwitchesThreeTimesThenStartsWithoutInstrumentation) {
    collector_.setHandshakeScript(101, finalReply(Reply::send(406)));
    // Two groups from the collector; the configured server stays a group of its own.
    balanceTo(2);
    auto agent = makeAgent({}, 3);
    // Two peer lines plus the configured server make three groups.
    ASSERT_EQ(3u, agent->configuration().getCollectorGroups().size());
    // connectWithRetry returns 1 and ends with state 4, yet the channel stays connected to the
    // last collector it tried.
    EXPECT_EQ(1, agent->mainChannel().connectWithRetry(nullptr));
    EXPECT_EQ(4, agent->getInstrumentationState());
    EXPECT_TRUE(agent->mainChannel().isConnected());
    // Each switch from "(1/3)" to "(3/3)" is logged exactly once.
    for (const char* step : {"(1/3)", "(2/3)", "(3/3)"}) {
        EXPECT_EQ(1, agent->logged().count(std::string("Received 'low memory' response from Collector 127.0.0.1:") +
                                           std::to_string(collector_.port()) + ", trying to reconnect to next one " +
                                           step))
            << step;
    }
    // The switches move between groups without adding or dropping any.
    EXPECT_EQ(3u, agent->configuration().getCollectorGroups().size());
    // Four records: the first connection and the three switches.
    EXPECT_EQ(4u, collector_.records(1).size());
}

TEST_F(InstrumentorHandshakeTest, AgentLimitWithOneGroupStartsWithoutInstrumentationAtOnce) {
    collector_.setHandshakeScript(101, finalReply(Reply::send(408)));
    auto agent = makeAgent();
    // With one group there is nothing to switch to, so a single record and state 10 follow.
    EXPECT_EQ(1, agent->mainChannel().connectWithRetry(nullptr));
    EXPECT_EQ(10, agent->getInstrumentationState());
    EXPECT_EQ(1u, collector_.records(1).size());
}

TEST_F(InstrumentorHandshakeTest, AGroupSwitchAsksTheNextCollectorToRecoverUntilAReconnectSucceeds) {
    collector_.setHandshakeScript(101, finalReply(Reply::send(406)));
    auto agent = makeAgent({}, 2);
    InstrumentorClient& channel = agent->mainChannel();
    // A reconnect meeting 406 with two groups returns 70025, marks recovery as required and leaves
    // the retry count at -1.
    EXPECT_EQ(70025, channel.reconnect());
    EXPECT_TRUE(channel.isRecoveryRequired());
    EXPECT_EQ(-1, channel.getRetryCount());

    collector_.setHandshakeScript(101, finalReply(Reply::send(200)));
    ASSERT_EQ(0, channel.reconnect());
    // The successful reconnect clears the flag and the switch count.
    EXPECT_FALSE(channel.isRecoveryRequired());
    EXPECT_EQ(0, channel.getCollectorSwitchCount());
    channel.logOff(false, false);
    ASSERT_EQ(0, channel.reconnect());
    ASSERT_TRUE(collector_.waitForField("handshake.complete", 2));
    const std::vector<collector::SessionRecord> sessions = collector_.records(1);
    ASSERT_EQ(3u, sessions.size());
    // Only the session right after the failed one carries recoveryrequired=true; the one after the
    // log-off sends no such property.
    EXPECT_EQ("true", sessions[1].property("agent.recoveryrequired"));
    EXPECT_EQ("", sessions[2].property("agent.recoveryrequired"));
}

TEST_F(InstrumentorHandshakeTest, AnExpiredBudgetLetsOnlyTypesOneAndTwoRunWithoutInstrumentation) {
    // Nothing accepts on this port, and wait=0 leaves no time budget, so connectWithRetry gives up
    // at once for every type.
    bxtest::RefusingPort nobody;
    for (int32_t type : {1, 2, 10}) {
        bxtest::TestAgent agent(nobody.port(), {"wait=0"}, type);
        EXPECT_EQ(1, agent.mainChannel().connectWithRetry(nullptr));
        const bool continues = type != 10;
        // Types 1 and 2 continue with state 1 and the CONTINUING line; type 10 keeps state 0 and
        // logs only the shorter message.
        EXPECT_EQ(continues ? 1 : 0, agent.getInstrumentationState()) << type;
        EXPECT_EQ(continues, agent.logged().contains("Unable to register with Server/Collector, CONTINUING WITHOUT "
                                                     "INSTRUMENTATION."))
            << type;
        EXPECT_TRUE(agent.logged().contains("Unable to register with Server/Collector")) << type;
    }
}

// Always reports a shutdown, so connectWithRetry stops at its first check.
class ShuttingDown : public InstrumentorClient::StopCondition {
public:
    bool isShuttingDown() override { return true; }
};

TEST_F(InstrumentorHandshakeTest, AShutdownEndsTheConnectLoop) {
    bxtest::RefusingPort nobody;
    bxtest::TestAgent agent(nobody.port(), {"wait=60"});
    ShuttingDown stop;
    // Even with wait=60 the loop ends at once, returning 1 and logging the shutdown.
    EXPECT_EQ(1, agent.mainChannel().connectWithRetry(&stop));
    EXPECT_TRUE(agent.logged().contains("Shutting down the agent"));
}

TEST_F(InstrumentorHandshakeTest, SubAgentRegistrationsAlwaysNameAType) {
    auto agent = makeAgent();
    InstrumentorClient& channel = agent->mainChannel();
    ASSERT_EQ(0, channel.connect(2));
    util::Properties own(agent->getPool());
    own.setProperty("a", "b");
    util::Properties typed(agent->getPool());
    typed.setProperty("agent.type", "php");
    // Null properties become one pair, agent.type=sub; own properties without a type get
    // agent.type=sub sent before "a", two pairs; a given agent.type keeps "php", one pair.
    EXPECT_EQ(200, channel.registerSubAgent(7, nullptr));
    EXPECT_EQ(200, channel.registerSubAgent(8, &own));
    EXPECT_EQ(200, channel.registerSubAgent(9, &typed));
    ASSERT_TRUE(collector_.waitForField("subagent.count", 3));
    const collector::SessionRecord r = collector_.record(0);
    EXPECT_EQ(1, r.find("subagent.count", 0)->number);
    EXPECT_EQ(2, r.find("subagent.count", 1)->number);
    EXPECT_EQ(1, r.find("subagent.count", 2)->number);
    // Keys and values are indexed across all registrations in order, so indexes 1 and 2 belong to
    // the second call and index 3 to the third.
    EXPECT_EQ("agent.type", r.find("subagent.key", 0)->text);
    EXPECT_EQ("sub", r.find("subagent.value", 0)->text);
    EXPECT_EQ("agent.type", r.find("subagent.key", 1)->text);
    EXPECT_EQ("sub", r.find("subagent.value", 1)->text);
    EXPECT_EQ("a", r.find("subagent.key", 2)->text);
    EXPECT_EQ("agent.type", r.find("subagent.key", 3)->text);
    EXPECT_EQ("php", r.find("subagent.value", 3)->text);

    // The collector now closes on the sub-agent reply and on log-off, so registration returns
    // something other than 200 and logs the failure.
    collector_.setLogOffReply(Reply::close());
    InstrumentationScript script;
    script.subAgentReply = Reply::close();
    channel_.setScript(script);
    EXPECT_NE(200, channel.registerSubAgent(10, nullptr));
    EXPECT_TRUE(agent->logged().contains("Failed to register subAgent: rv="));
}

TEST_F(InstrumentorHandshakeTest, PseudoMethodCountsAreBoundedBeforeAnythingIsKept) {
    struct Case {
        const char* what;
        Reply reply;
        std::vector<int32_t> ids;
        std::string raw;
        std::vector<int32_t> expected;
        bool stillConnected;
    };
    // Three valid ids are kept as sent; a 500 gives an empty list but keeps the link; a count of
    // 0x7FFFFFFF, a count of -3, or a count of 3 followed by one id gives an empty list and drops
    // the connection.
    const Case cases[] = {
        {"three ids", Reply::send(200), {5, -1, 20000}, "", {5, -1, 20000}, true},
        {"refused", Reply::send(500), {}, "", {}, true},
        {"absurd count", Reply::send(200), {}, collector::encodeInt32(0x7FFFFFFF), {}, false},
        {"negative count", Reply::send(200), {}, collector::encodeInt32(-3), {}, false},
        {"cut short", Reply::send(200), {}, collector::encodeInt32(3) + collector::encodeInt32(1), {}, false},
    };
    for (const Case& c : cases) {
        InstrumentationScript script;
        script.pseudoMethodsReply = c.reply;
        script.pseudoMethods = c.ids;
        script.rawPseudoMethods = c.raw;
        channel_.setScript(script);
        // A 300 ms read time-out on the collector and sotimeout=1 on the agent keep the cut-short
        // case from waiting long.
        collector_.setReadTimeoutMs(300);
        auto agent = makeAgent({"sotimeout=1"});
        InstrumentorClient& channel = agent->mainChannel();
        ASSERT_EQ(0, channel.connect(2)) << c.what;
        const util::ArrayList<int32_t> got = channel.requestPseudoMethods(4);
        EXPECT_EQ(c.expected, std::vector<int32_t>(got.begin(), got.end())) << c.what;
        EXPECT_EQ(c.stillConnected, channel.isConnected()) << c.what;
    }
    // Not connected: nothing asked.
    auto idle = makeAgent();
    // Without a connection nothing is sent and the list comes back empty.
    EXPECT_TRUE(idle->mainChannel().requestPseudoMethods(1).isEmpty());
}

TEST_F(InstrumentorHandshakeTest, StatusAndCollectorDataRequestsAreFramed) {
    auto agent = makeAgent();
    InstrumentorClient& channel = agent->mainChannel();
    ASSERT_EQ(0, channel.connect(2));
    channel.updateSubAgentStatus(3, 4);
    channel.sendCollectorData(1, 2, 3);
    // Each flag starts opposite to what the collector's answer leaves in it, so every one has to
    // be written by queryCollectorData.
    bool a = false, b = true, c = false, d = true;
    channel.queryCollectorData(5, "text", 6, 7, a, b, c, d);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c);
    EXPECT_FALSE(d);
    const collector::SessionRecord r = collector_.record(0);
    EXPECT_EQ(3, r.number("status.a"));
    EXPECT_EQ(4, r.number("status.b"));
    // The first collector-data request records length 24 and third value 3; the query records
    // length 10, its text "text" and ccsid 1209.
    EXPECT_EQ(24, r.find("collector.length", 0)->number);
    EXPECT_EQ(3, r.find("collector.value", 2)->number);
    EXPECT_EQ(10, r.find("collector.length", 1)->number);
    EXPECT_EQ("text", r.text("collector.text"));
    EXPECT_EQ(1209, r.number("collector.text.ccsid"));

    InstrumentationScript script;
    script.subAgentStatusReply = Reply::send(500);
    channel_.setScript(script);
    // A 500 answer to a status update is only logged; the call has no result to check.
    channel.updateSubAgentStatus(1, 1);
    EXPECT_TRUE(agent->logged().contains("Non-OK response from collector when updating sub agent status"));
}

TEST_F(InstrumentorHandshakeTest, UpdatedPropertiesBecomeTheAgentsAndAreSent) {
    auto agent = makeAgent();
    InstrumentorClient& channel = agent->mainChannel();
    ASSERT_EQ(0, channel.connect(2));
    util::Properties update(agent->getPool());
    update.setProperty("agent.instrumentationState", "3");
    channel.updateProperties(&update);
    // The ping's answer comes after the collector read the update.
    EXPECT_EQ(0, channel.ping());
    // The collector's second update carries state 3, and the agent's own properties hold the same
    // value.
    EXPECT_EQ("3", InstrumentationChannel::updateValue(collector_, "agent.instrumentationState", 1));
    EXPECT_STREQ("3", agent->getProperties()->getString("agent.instrumentationState", ""));
}

TEST_F(InstrumentorHandshakeTest, LogOffSendsItsReasonAndCanWakeTheMonitor) {
    auto agent = makeAgent();
    InstrumentorClient& channel = agent->mainChannel();
    ASSERT_EQ(0, channel.connect(2));
    // LOGOFF_RECONNECT reaches the collector as reason 2; afterwards the channel is disconnected
    // with retry count -1.
    EXPECT_EQ(0, channel.logOffFromServer(InstrumentorClient::LOGOFF_RECONNECT, false, false, true));
    ASSERT_TRUE(collector_.waitForField("logoff.reason"));
    EXPECT_EQ(2, collector_.record(0).number("logoff.reason"));
    EXPECT_FALSE(channel.isConnected());
    EXPECT_EQ(-1, channel.getRetryCount());
    EXPECT_TRUE(agent->logged().contains("Logged off from Server, got response: 200"));
    // A forked child leaves the parent's connection alone.
    EXPECT_EQ(0, channel.logOffFromServer(1, true, false, false));
}

TEST_F(InstrumentorHandshakeTest, TheMonitorReconnectsALinkDroppedAtAPing) {
    collector_.setPingReply(Reply::close());
    auto agent = makeAgent();
    InstrumentorClient& channel = agent->mainChannel();
    ASSERT_EQ(0, channel.connect(2));
    // stopMonitor before any start returns 20012.
    EXPECT_EQ(20012, channel.stopMonitor());
    ASSERT_EQ(0, channel.startMonitor());
    EXPECT_TRUE(channel.isMonitorRunning());
    // The monitor's ping meets the closed link and reconnects, a second handshake recorded with
    // mode 8.
    ASSERT_TRUE(collector_.waitForField("handshake.complete", 2));
    EXPECT_EQ(8, collector_.records(1).at(1).number("mode"));
    EXPECT_EQ(0, channel.stopMonitor());
    // After stopMonitor returns 0 the monitor no longer runs and its stop message is logged.
    EXPECT_FALSE(channel.isMonitorRunning());
    EXPECT_TRUE(agent->logged().contains("InstrumentorClient: socket *not* connected, reconnecting..."));
    EXPECT_TRUE(agent->logged().contains("Background monitoring of instrumentation channel stopped"));
}

TEST_F(InstrumentorHandshakeTest, ALogOffThatSignalsTheMonitorReconnectsWithRecovery) {
    auto agent = makeAgent();
    InstrumentorClient& channel = agent->mainChannel();
    ASSERT_EQ(0, channel.connect(2));
    agent::WaitSettings waits = agent->getWaitSettings();
    waits.instrumentorRound = 60000000;  // only the signal wakes it
    agent->setWaitSettings(waits);
    ASSERT_EQ(0, channel.startMonitor());
    // The final true makes the log-off signal the monitor, which reconnects at once and sends
    // recoveryrequired=true.
    channel.logOffFromServer(InstrumentorClient::LOGOFF_RECONNECT, false, false, true);
    ASSERT_TRUE(collector_.waitForField("handshake.complete", 2));
    EXPECT_EQ("true", collector_.records(1).at(1).property("agent.recoveryrequired"));
    EXPECT_EQ(0, channel.stopMonitor());
}

}  // namespace
