// agent::BaseAgent: the accessors channels and metric objects read, the property callbacks,
// the tag counters and thread tags, and agents built and torn down again and again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/BaseAgent.h"
#include "agent/Controller.h"

#include "agent/communication/EventSender.h"
#include "agent/InstrumentorClient.h"
#include "agent/TraceTag.h"
#include "collector/CollectorServer.h"
#include "metrics/CpuConsumption.h"
#include "metrics/HostMetrics.h"
#include "support/agent/TestAgent.h"
#include "technology/shared/RecoveryInformation.h"
#include "util/Log.h"
#include "util/Properties.h"
#include "util/SSLSocket.h"
#include "util/TimeProvider.h"

namespace {

using collector::CollectorServer;

// Each test gets a fresh collector server and an agent aimed at its port. The collector is
// declared first, so its port exists when the agent is built, and it is destroyed after the agent.
class BaseAgentTest : public ::testing::Test {
protected:
    CollectorServer collector_;
    bxtest::TestAgent agent_{collector_.port()};
};

// The agent id is read as hexadecimal from the agent.id property, in either letter case. Text that
// does not parse leaves it 0. Once a value has parsed, it sticks: "1a2B" gives 0x1a2b, and setting
// "ff" afterwards still gives 0x1a2b.
TEST_F(BaseAgentTest, TheAgentIdIsParsedOnceItIsThere) {
    EXPECT_EQ(0u, agent_.getAgentId());
    agent_.getProperties()->setProperty("agent.id", "not hex");
    EXPECT_EQ(0u, agent_.getAgentId());
    agent_.getProperties()->setProperty("agent.id", "1a2B");
    EXPECT_EQ(0x1a2bu, agent_.getAgentId());
    agent_.getProperties()->setProperty("agent.id", "ff");
    EXPECT_EQ(0x1a2bu, agent_.getAgentId());
}

TEST_F(BaseAgentTest, BuildPropertiesAreTheVersionAndTheOsName) {
    // Build properties are found only by their exact key. A longer key, a prefix or a null key
    // gives nullptr rather than a near match.
    EXPECT_STREQ("7.2.0.1697", agent_.getBuildProperty("agent.version"));
    EXPECT_STREQ("Linux", agent_.getBuildProperty("build.os.name"));
    // build.os.name is also looked up in the agent's properties, so a configured value replaces
    // the built-in one.
    agent_.getProperties()->setProperty("build.os.name", "OtherOS");
    EXPECT_STREQ("OtherOS", agent_.getBuildProperty("build.os.name"));
    EXPECT_EQ(nullptr, agent_.getBuildProperty("agent.version.x"));
    EXPECT_EQ(nullptr, agent_.getBuildProperty("agent"));
    EXPECT_EQ(nullptr, agent_.getBuildProperty(nullptr));
}

// A gethostname replacement that always fails, so the fallback path can run.
apr_status_t failingHostName(char*, int, apr_pool_t*) { return APR_ENOTIMPL; }

TEST_F(BaseAgentTest, TheHostNameFallsBackToUnknown) {
    EXPECT_FALSE(agent_.getCurrentHostName(nullptr).isEmpty());
    // setSystemCalls replaces the whole table, so the current table is copied first and only one
    // entry is changed.
    util::SystemCalls calls = agent_.getSystemCalls();
    calls.gethostname = &failingHostName;
    agent_.setSystemCalls(calls);
    EXPECT_EQ(util::String("unknown"), agent_.getCurrentHostName(nullptr));
    // The log line carries the status the failing call returned.
    EXPECT_TRUE(agent_.logged().contains("getCurrentHostName/apr_gethostname failed with status[70023]:"));
}

TEST(BaseAgentOverrideTest, TheConfiguredHostNameWins) {
    // The port is never used because nothing connects here. The overridehostname argument is
    // returned without asking the system.
    bxtest::TestAgent agent(1, {"overridehostname=configured-host"});
    EXPECT_EQ(util::String("configured-host"), agent.getCurrentHostName(nullptr));
}

TEST_F(BaseAgentTest, PlainAnswersOfTheBaseClass) {
    EXPECT_EQ(-1, agent_.getServerId());
    EXPECT_EQ(200, agent_.createMemoryDump());
    EXPECT_FALSE(agent_.runGarbageCollection());
    // A preset output is overwritten with 0, so the test can tell the query really wrote to it.
    int32_t out = 5;
    EXPECT_EQ(0, agent_.extensionQuery(&out, 3));
    EXPECT_EQ(0, out);
    EXPECT_EQ(0, agent_.extensionQuery(nullptr, 3));
    // The controller and its client come back owned by the caller. The unique_ptrs delete them at
    // the end of the test.
    std::unique_ptr<agent::Controller> controller(agent_.createController());
    ASSERT_NE(nullptr, controller);
    std::unique_ptr<agent::ControllerClient> client(controller->createClient());
    EXPECT_EQ(103, client->getClientType());
    std::unique_ptr<agent::communication::EventSender> sender(agent_.createEventSender());
    ASSERT_NE(nullptr, sender);
    // The event sender and the controller client report different client types.
    EXPECT_EQ(102, sender->getClientType());
    EXPECT_EQ(nullptr, agent_.getConnectionPoolRegistry());
    ASSERT_NE(nullptr, agent_.getHostMetrics());
    // Built with the agent's pool and seams; nothing is sampled until the reporting code asks.
    EXPECT_STREQ("metric not implemented", agent_.getHostMetrics()->getError(0));
    EXPECT_NE(nullptr, agent_.getEnvironment());
    // Repeated calls return the same environment object rather than a new one each time.
    EXPECT_EQ(agent_.getEnvironment(), agent_.getEnvironment());
    agent_.browseMetrics(1);
    EXPECT_EQ("info", agent_.logged().levelOf("BaseAgent::browseMetrics()."));
}

// The host metrics read their files below the agent's system root at update time. The root set
// after getHostMetrics still applies. From the meminfo written here, total is 8 kB = 8192 bytes.
// The second value is MemFree + Buffers + Cached = 1 + 1 + 2 = 4 kB = 4096 bytes.
TEST_F(BaseAgentTest, HostMetricsReadBelowTheAgentsSystemRootAndWaitAsSet) {
    util::HostMetrics* metrics = agent_.getHostMetrics();
    agent_.directory().write("root/proc/meminfo", "MemTotal: 8 kB\nMemFree: 1 kB\nBuffers: 1 kB\nCached: 2 kB\n");
    agent_.setSystemPaths(util::SystemPaths(util::String(agent_.directory().file("root").c_str())));
    metrics->update();
    int64_t memory[3] = {0, 0, 0};
    ASSERT_TRUE(metrics->getMemory(memory));
    EXPECT_EQ(8 * 1024, memory[0]);
    EXPECT_EQ(4 * 1024, memory[1]);
    // No stat file exists below the root, so the CPU slot keeps an error. The message names the
    // path as seen from inside the root.
    EXPECT_STREQ("unable to open /proc/stat for reading", metrics->getError(util::HostMetrics::SLOT_CPU));

    // Rule changes wait for the sampling's lock as long as the agent's wait settings say.
    EXPECT_EQ(agent_.getWaitSettings().metricLock, agent_.getMetricsContext()->metricLockMicros);
    // setWaitSettings pushes the new lock wait into the metrics context right away.
    agent::WaitSettings waits = agent_.getWaitSettings();
    waits.metricLock = 1234;
    agent_.setWaitSettings(waits);
    EXPECT_EQ(1234, agent_.getMetricsContext()->metricLockMicros);
    // Sampling is stopped before the fixture tears the agent down.
    agent_.stopMetrics();
}

TEST(BaseAgentTypeTest, TypesOneAndTwoMayRunWithoutInstrumentation) {
    for (int32_t type : {0, 1, 2, 3, 10}) {
        // The third constructor argument is the agent type. Only 1 and 2 answer true among the
        // types tried.
        bxtest::TestAgent agent(1, {}, type);
        EXPECT_EQ(type == 1 || type == 2, agent.mayRunWithoutInstrumentation()) << type;
    }
}

TEST_F(BaseAgentTest, InstrumentationCannotBeReEnabled) {
    // The state starts at -1. A request for 0 is refused with a severe log and leaves -1 in place,
    // while another value such as 5 is stored.
    EXPECT_EQ(-1, agent_.getInstrumentationState());
    agent_.setInstrumentationState(0);
    EXPECT_EQ(-1, agent_.getInstrumentationState());
    EXPECT_EQ("severe", agent_.logged().levelOf("re-enabling instrumentation is not supported"));
    agent_.setInstrumentationState(5);
    EXPECT_EQ(5, agent_.getInstrumentationState());
}

TEST_F(BaseAgentTest, TheEventSenderSwitchesFollowTheirDebugFlags) {
    // The flags are taken by reference. Each switch reads its flag when asked, so setting a field
    // is seen without reapplying anything.
    DebugFlags& flags = agent_.configuration().getDebugFlags();
    EXPECT_FALSE(agent_.isDebugEvents() || agent_.isDebugShutdown() || agent_.isDebugThreadStart() ||
                 agent_.isDebugIncreasedTimeouts());
    flags.debugEventsNative = true;
    flags.debugShutdownNative = true;
    EXPECT_TRUE(agent_.isDebugEvents());
    EXPECT_TRUE(agent_.isDebugShutdown());
    EXPECT_FALSE(agent_.isDebugThreadStart());
    // isDebugThreadStart follows the internal CPU metrics flag, not a thread flag. The
    // increased-timeouts switch follows the event-sender timeout flag.
    flags.debugLogInternalCPUMetricsNative = true;
    flags.debugIncreasedEventSenderTimeoutsNative = true;
    EXPECT_TRUE(agent_.isDebugThreadStart());
    EXPECT_TRUE(agent_.isDebugIncreasedTimeouts());
}

TEST(BaseAgentDebugFlagTest, TscCalibrationIsSwitchedOffOnRequest) {
    // The debugflags argument only records the setting. The process-wide TSC switch changes when
    // applyDebugFlags runs.
    bxtest::TestAgent agent(1, {"debugflags=debugDisableTscCalibrationNative=true"});
    ASSERT_TRUE(util::TimeProvider::isTscCalibrationEnabled());
    agent.applyDebugFlags();
    EXPECT_FALSE(util::TimeProvider::isTscCalibrationEnabled());
    // The switch is global, so it is turned back on for the tests that follow.
    util::TimeProvider::setTscCalibrationEnabled(true);
}

TEST_F(BaseAgentTest, TheCollectorsOptionsReachBothGroups) {
    // A debug flag key in the collector's options lands in the debug flags' pending properties and
    // is not applied there and then.
    util::Properties incoming(nullptr);
    incoming.setProperty("debugHandshakeNative", "true");
    agent_.applyAgentOptions(incoming);
    EXPECT_STREQ("true", agent_.configuration().getDebugFlags().getPendingProperties().getString("debugHandshakeNative"));
}

// ---- property callbacks ----

struct CallbackRecord {
    // The agent the callbacks register on. The name and value fields hold what innerCallback last
    // received.
    agent::BaseAgent* agent;
    std::string name;
    std::string value;
};

int innerCallback(const char* name, const char* value, void* data) {
    CallbackRecord* record = static_cast<CallbackRecord*>(data);
    record->name = name;
    record->value = value;
    // The distinct return value shows the caller which callback ran.
    return 7;
}

// Registers another callback from a second thread and calls it: with the map's lock held
// across the call, the second thread could never register.
int registeringCallback(const char*, const char* value, void* data) {
    CallbackRecord* record = static_cast<CallbackRecord*>(data);
    // Registration runs on another thread and is joined. It would block forever if the outer call
    // still held the callback map's lock.
    std::thread registrar([record] { record->agent->registerPropertyCallback("inner", &innerCallback, record); });
    registrar.join();
    // The inner callback returns 7, so the outer call answers 7 + 1 = 8.
    return record->agent->callPropertyCallback("inner", value) + 1;
}

TEST_F(BaseAgentTest, ACallbackMayRegisterAnother) {
    CallbackRecord record{&agent_, "", ""};
    agent_.registerPropertyCallback("outer", &registeringCallback, &record);
    EXPECT_EQ(8, agent_.callPropertyCallback("outer", "v"));
    EXPECT_EQ("inner", record.name);
    EXPECT_EQ("v", record.value);
}

// A second registration of a name is ignored, even one with a null function. An unknown name and a
// name registered with a null function both answer 0.
TEST_F(BaseAgentTest, TheFirstRegistrationOfANameIsKept) {
    CallbackRecord first{&agent_, "", ""};
    agent_.registerPropertyCallback("name", &innerCallback, &first);
    agent_.registerPropertyCallback("name", nullptr, nullptr);
    EXPECT_EQ(7, agent_.callPropertyCallback("name", "x"));
    EXPECT_EQ("x", first.value);
    EXPECT_EQ(0, agent_.callPropertyCallback("unknown", "x"));
    agent_.registerPropertyCallback("empty", nullptr, nullptr);
    EXPECT_EQ(0, agent_.callPropertyCallback("empty", "x"));
}

// ---- counters and tags ----

TEST_F(BaseAgentTest, TagIdsAreUniqueAcrossThreads) {
    // 6 threads × 5000 ids = 30000 ids, all drawn at the same time from one counter.
    const int threads = 6;
    const int perThread = 5000;
    std::vector<std::vector<int32_t>> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, &seen, t] {
            for (int i = 0; i < perThread; ++i) {
                seen[t].push_back(agent_.nextTagId());
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::set<int32_t> all;
    for (const std::vector<int32_t>& ids : seen) {
        all.insert(ids.begin(), ids.end());
        // Within one thread the ids only grow.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    }
    // 30000 distinct values means no id was handed out twice.
    EXPECT_EQ(static_cast<size_t>(threads * perThread), all.size());
    EXPECT_EQ(1, *all.begin());
    // The sequence counter is separate from the tag ids: after 30000 tag ids it still starts at 1.
    EXPECT_EQ(1, agent_.nextSequence());
    EXPECT_EQ(2, agent_.nextSequence());
}

TEST_F(BaseAgentTest, AThreadsTagIsFreedWhenTheThreadEnds) {
    // The count of live TraceTag objects is taken before, so only this test's tags are counted.
    const int64_t before = agent::TraceTag::getInstanceCount();
    std::atomic<int64_t> during(0);
    // The tag is per thread. A new thread starts with none, and repeated calls on it return the
    // same tag, bound to this agent.
    std::thread worker([&] {
        EXPECT_EQ(nullptr, agent_.getThreadTraceTag());
        agent::TraceTag* tag = agent_.getOrCreateThreadTraceTag();
        ASSERT_NE(nullptr, tag);
        EXPECT_EQ(tag, agent_.getOrCreateThreadTraceTag());
        EXPECT_EQ(tag, agent_.getThreadTraceTag());
        EXPECT_EQ(&agent_, tag->getAgent());
        during = agent::TraceTag::getInstanceCount();
    });
    worker.join();
    EXPECT_EQ(before + 1, during.load());
    // Once the worker has ended, its tag is gone without any explicit release.
    EXPECT_EQ(before, agent::TraceTag::getInstanceCount());
    // Each thread has its own.
    EXPECT_EQ(nullptr, agent_.getThreadTraceTag());
    agent_.getOrCreateThreadTraceTag();
    // On a thread that lives on, the tag must be released by hand to bring the count back.
    agent_.releaseThreadTraceTag();
    EXPECT_EQ(nullptr, agent_.getThreadTraceTag());
    EXPECT_EQ(before, agent::TraceTag::getInstanceCount());
}

TEST_F(BaseAgentTest, TheCountersAreSnapshotApart) {
    // The two counters are kept apart. The first has one value, 3. The second has two values, with
    // minimum -4 and maximum 6.
    agent_.getFirstCounter()->add(3);
    agent_.getSecondCounter()->add(-4);
    agent_.getSecondCounter()->add(6);
    util::Counter::Values first;
    util::Counter::Values second;
    agent_.snapshotFirstCounter(first);
    agent_.snapshotSecondCounter(second);
    EXPECT_EQ(1, first.count);
    EXPECT_EQ(3, first.total);
    EXPECT_EQ(2, second.count);
    EXPECT_EQ(-4, second.minimum);
    EXPECT_EQ(6, second.maximum);
}

TEST_F(BaseAgentTest, StoppingTheMetricsWritesTheCpuReportWhenAsked) {
    // stopMetrics can run more than once. The CPU report is written only while the internal CPU
    // metrics flag is set.
    agent_.stopMetrics();
    EXPECT_FALSE(agent_.logged().contains("thread timing metrics"));
    agent_.configuration().getDebugFlags().debugLogInternalCPUMetricsNative = true;
    agent_.getCpuConsumption()->setThreadDescription("test");
    agent_.stopMetrics();
    EXPECT_TRUE(agent_.logged().contains("Brennoxil thread timing metrics (seconds)"));
    // The description given to the CPU consumption appears as a row in the report.
    EXPECT_TRUE(agent_.logged().contains(" test "));
}

TEST_F(BaseAgentTest, ShutdownStopsTheMainChannelAndClosesTheLog) {
    agent::InstrumentorClient& main = agent_.mainChannel();
    ASSERT_EQ(0, main.connect(agent::Client::MODE_FIRST_CONNECT)) << main.getLastError().what();
    // The main channel must be connected first, so shutdown has a live connection to end.
    agent_.shutdown(false);
    EXPECT_FALSE(main.isActive());
    EXPECT_FALSE(main.isConnected());
    EXPECT_TRUE(agent_.logged().has("Agent shutdown finished."));
    // Shutdown ends with the finish line and then closes the log file.
    EXPECT_FALSE(agent_.getLog()->isFileOpen());
}

// ---- life cycle ----

TEST(BaseAgentLifeTest, AgentsAreBuiltAndTornDownRepeatedly) {
    // Twelve rounds each build and drop agents. Afterwards the agent count, the SSL user count and
    // the live tag count must all be back where they started. The collector must also have seen
    // all 12 sessions end.
    CollectorServer collector;
    const int sslUsers = util::getSSLUserCount();
    const int64_t tags = agent::TraceTag::getInstanceCount();
    for (int round = 0; round < 12; ++round) {
        bxtest::TestAgent agent(collector.port());
        // getAgentCount counts the BaseAgent objects alive right now.
        EXPECT_EQ(1u, agent::BaseAgent::getAgentCount());
        agent::InstrumentorClient& main = agent.mainChannel();
        ASSERT_EQ(0, main.connect(agent::Client::MODE_FIRST_CONNECT)) << main.getLastError().what();
        EXPECT_EQ(0, main.ping());
        agent.getOrCreateThreadTraceTag();
        agent.getRecoveryInformation()->getAgentPeer();
        agent.getEnvironment();
        // Every other agent makes its own log.
        if (round % 2 == 0) {
            agent::BaseAgent own(3, nullptr);
            // The second agent raises the count to 2 until it leaves its block.
            EXPECT_EQ(2u, agent::BaseAgent::getAgentCount());
            EXPECT_NE(nullptr, own.getLog());
        }
    }
    // All agents are destroyed by the time the loop ends.
    EXPECT_EQ(0u, agent::BaseAgent::getAgentCount());
    EXPECT_EQ(sslUsers, util::getSSLUserCount());
    EXPECT_EQ(tags, agent::TraceTag::getInstanceCount());
    // The 12 main-channel sessions must all have ended.
    EXPECT_TRUE(collector.waitForFinished(12));
}

}  // namespace
