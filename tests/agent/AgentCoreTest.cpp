// The agent core around its channels: log set-up, host properties, the banner, the
// instrumentation state, agents with a controller built and torn down, and fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/BaseAgent.h"
#include "agent/Configuration.h"
#include "agent/Controller.h"
#include "agent/InstrumentorClient.h"
#include "collector/CollectorServer.h"
#include "collector/ControllerChannel.h"
#include "collector/InstrumentationChannel.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/agent/TestAgent.h"
#include "util/Log.h"
#include "util/Properties.h"

namespace {

using collector::CollectorServer;
using collector::ControllerChannel;
using collector::InstrumentationChannel;

// The property updates (request 31) the collector read, over all connections.
size_t updateCount(const CollectorServer& collector) {
    // Each property update the collector read leaves one "update.count" field in its session's
    // record, so counting those fields over every record counts the updates.
    size_t count = 0;
    for (const collector::SessionRecord& record : collector.records()) {
        for (const collector::Field& field : record.fields) {
            count += field.name == "update.count" ? 1 : 0;
        }
    }
    return count;
}

// For each option set the agent opens its log, and the configured path must end in the expected
// name, be the log directory plus that name, and carry the file log level onto the logger.
TEST(AgentCoreLogTest, TheLogFileIsNamedAfterTheAgent) {
    struct Case {
        std::vector<std::string> options;
        const char* file;
    };
    // An environment name joins the agent name in brackets: "[" becomes "_", "]" goes.
    const std::vector<Case> cases = {
        {{"agentname=plain"}, "/bx_plain.log"},
        {{"agentname=web", "environmentname=prod"}, "/bx_web_prod.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        bxtest::TestAgent agent(1, c.options);
        ASSERT_EQ(0, agent.initLog());
        const std::string configured = agent.configuration().getLogFile().c_str();
        const std::string expected = c.file;
        // Guards the substr below, which would otherwise start at a wrapped-around position when
        // the path is shorter than the name.
        ASSERT_GE(configured.size(), expected.size());
        EXPECT_EQ(expected, configured.substr(configured.size() - expected.size()));
        const std::string directory = agent.configuration().getLogDirectory(agent.getPool()).c_str();
        EXPECT_EQ(directory + expected, configured);
        EXPECT_EQ(agent.configuration().getFileLogLevel(), agent.getLog()->getLevel());
    }
}

// Builds a bare BaseAgent with a Configuration of its own instead of the test agent's, so initLog
// has to open the file the arguments name.
TEST(AgentCoreLogTest, AnAgentWithoutALogFileOpensTheConfiguredOne) {
    bxtest::TempDir dir;
    std::unique_ptr<agent::BaseAgent> agent(new agent::BaseAgent(10, nullptr));
    agent::Configuration configuration(agent->getLog(), "bxtestagent");
    const std::string file = "logfile=" + dir.file("own.log");
    const char* arguments[] = {"agentname=own", file.c_str(), "loglevelfile=info", "loglevelcon=none"};
    configuration.parseArguments(4, arguments, false);
    agent->setConfiguration(&configuration);
    EXPECT_EQ(0, agent->initLog());
    // Searched as a substring: the opened file's name contains "own_" under the temporary
    // directory rather than being own.log itself.
    EXPECT_NE(std::string::npos, std::string(agent->getLog()->getFileName().c_str()).find(dir.file("own_")));
    // The configuration is a local declared after the agent, so it is destroyed first; clearing
    // the pointer keeps the agent's destructor from reaching a destroyed Configuration.
    agent->setConfiguration(nullptr);
}

// With the file level "none" no log file is set, yet both levels still reach the logger.
TEST(AgentCoreLogTest, WithoutAFileLogOnlyTheLevelsAreSet) {
    bxtest::TestAgent agent(1, {"loglevelfile=none", "loglevelcon=warning"});
    EXPECT_EQ(0, agent.initLog());
    EXPECT_TRUE(agent.configuration().getLogFile().isEmpty());
    EXPECT_EQ(util::Log::NONE, agent.getLog()->getLevel());
    EXPECT_EQ(util::Log::WARNING, agent.getLog()->getConsoleLevel());
}

TEST(AgentCoreTest, HostPropertiesAreSet) {
    bxtest::TestAgent agent(1);
    agent.initProperties();
    for (const char* key : {"runtime.processors", "runtime.logical.processors", "os.arch", "os.name",
                            "runtime.maxmemory", "os.version", "agent.start.tickcount", "agent.start.date", "agent.host",
                            "os.distribution", "os.libc", "host.cpu", "container.type", "os.startuptime", "os.user"}) {
        SCOPED_TRACE(key);
        // A null string means initProperties set no value for that key.
        EXPECT_NE(nullptr, agent.getProperties()->getString(key));
    }
    // The start date property is the agent's start time written in decimal.
    EXPECT_EQ(std::to_string(agent.getStartTime()), agent.getProperties()->getString("agent.start.date"));
}

TEST(AgentCoreTest, TheBannerMasksSecretArguments) {
    bxtest::TestAgent agent(1);
    bxtest::TempDir root;
    // A fake process tree under the temporary root, so the banner reads this cmdline instead of
    // the real one.
    const std::string dir = root.file("proc/" + std::to_string(::getpid()));
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "'").c_str()));
    {
        std::ofstream cmdline(dir + "/cmdline", std::ios::binary);
        const char line[] = "php-fpm\0--password=hunter2\0-c\0/etc/php.ini";
        // The arguments are NUL-separated, and sizeof minus 1 drops the literal's own terminating
        // zero.
        cmdline.write(line, sizeof(line) - 1);
    }
    agent.setVendorUrl("https://maker.example");
    agent::BaseAgent::logStartupInformation(agent.getLog(), "PHP", agent.getPool(), "https://maker.example",
                                            root.path().c_str());
    const std::string line = agent.logged().line("Command line is ");
    // The option name stays in the banner, its secret value is gone, and the non-secret arguments
    // after it are kept.
    EXPECT_NE(std::string::npos, line.find("--password="));
    EXPECT_EQ(std::string::npos, line.find("hunter2"));
    EXPECT_NE(std::string::npos, line.find("/etc/php.ini"));
    EXPECT_TRUE(agent.logged().contains("Agent for PHP"));
    EXPECT_TRUE(agent.logged().contains("https://maker.example"));
}

TEST(AgentCoreTest, InstrumentationStateZeroChangesNothing) {
    bxtest::TestAgent agent(1);
    agent.setInstrumentationState(4);
    agent.setInstrumentationState(0);
    // State 0 is refused: the earlier 4 stays and a severe line is logged.
    EXPECT_EQ(4, agent.getInstrumentationState());
    EXPECT_EQ("severe", agent.logged().levelOf("re-enabling instrumentation is not supported"));
}

TEST(AgentCoreTest, AnInstrumentationStateReachesTheCollectorOnceAndOnlyWhileConnected) {
    CollectorServer collector;
    // The final reply makes the handshake itself set state 2.
    collector::HandshakeScript script;
    script.final = collector::Reply::send(407);
    collector.setHandshakeScript(agent::Client::TYPE_INSTRUMENTATION, script);
    bxtest::TestAgent agent(collector.port());
    agent::InstrumentorClient& channel = agent.mainChannel();

    // Not connected: stored, nothing sent, nothing to complain about.
    agent.setInstrumentationState(5);
    EXPECT_EQ(5, agent.getInstrumentationState());
    // Setting a state while disconnected opens no connection to the collector.
    EXPECT_EQ(0u, collector.connectionCount());

    // The state set within the handshake travels in the handshake's own update only. Each
    // ping's answer comes after the collector read what was sent before it.
    ASSERT_EQ(0, channel.connect(agent::Client::MODE_FIRST_CONNECT)) << channel.getLastError().what();
    // The handshake replaces the stored 5 with 2, so 5 is never sent.
    EXPECT_EQ(2, agent.getInstrumentationState());
    ASSERT_EQ(0, channel.ping());
    // Exactly one update so far, the one the handshake itself sent.
    EXPECT_EQ(1u, updateCount(collector));
    EXPECT_EQ("2", InstrumentationChannel::updateValue(collector, "agent.instrumentationState"));

    // Connected: one update of the one entry.
    agent.setInstrumentationState(10);
    ASSERT_EQ(0, channel.ping());
    EXPECT_EQ(2u, updateCount(collector));
    const std::vector<std::pair<std::string, std::string>> expected = {{"agent.instrumentationState", "10"}};
    // The second update, index 1, carries this one entry and nothing else.
    EXPECT_EQ(expected, InstrumentationChannel::updates(collector, 1));
    // The new state is also kept in the agent's own properties.
    EXPECT_STREQ("10", agent.getProperties()->getString("agent.instrumentationState", ""));

    // 0 is refused before anything is sent.
    agent.setInstrumentationState(0);
    ASSERT_EQ(0, channel.ping());
    // The count is still 2 after a round trip, so the refused 0 produced no update.
    EXPECT_EQ(2u, updateCount(collector));

    // Logged off: stored only.
    channel.logOffFromServer(agent::InstrumentorClient::LOGOFF_SHUTDOWN, false, false, false);
    agent.setInstrumentationState(4);
    EXPECT_EQ(4, agent.getInstrumentationState());
    // After logoff the state changes locally, no update is sent, and no error is logged.
    EXPECT_EQ(2u, updateCount(collector));
    EXPECT_EQ(0, agent.logged().count("Could not send the instrumentation state"));
}

TEST(AgentCoreTest, AReconnectLogsOffWithItsReasonAndTheMonitorConnectsAgain) {
    CollectorServer collector;
    bxtest::TestAgent agent(collector.port());
    agent::InstrumentorClient& channel = agent.mainChannel();
    ASSERT_EQ(0, channel.connect(agent::Client::MODE_FIRST_CONNECT));
    // The monitor has to be running, since the later reconnection depends on it.
    ASSERT_EQ(0, channel.startMonitor());
    EXPECT_TRUE(agent.reconnectToCollector(false, true));
    ASSERT_TRUE(collector.waitForField("logoff.reason"));
    // The logoff reason is read from the first connection's record.
    EXPECT_EQ(agent::InstrumentorClient::LOGOFF_RECONNECT, collector.record(0).number("logoff.reason"));
    EXPECT_TRUE(agent.logged().contains("Logged off from Server, got response: 200"));
    // The monitor kept running and, woken, connected again at once.
    EXPECT_TRUE(collector.waitForConnections(2));
    EXPECT_TRUE(collector.waitForField("handshake.complete", 2));
    EXPECT_EQ(0, channel.stopMonitor());
}

TEST(AgentCoreTest, AnUnsignalledReconnectLeavesTheRetryCount) {
    CollectorServer collector;
    bxtest::TestAgent agent(collector.port());
    agent::InstrumentorClient& channel = agent.mainChannel();
    ASSERT_EQ(0, channel.connect(agent::Client::MODE_FIRST_CONNECT));
    // The second argument is false, so no monitor is woken: the channel ends disconnected and its
    // retry count stays 0.
    EXPECT_TRUE(agent.reconnectToCollector(false, false));
    ASSERT_TRUE(collector.waitForField("logoff.reason"));
    EXPECT_EQ(agent::InstrumentorClient::LOGOFF_RECONNECT, collector.record(0).number("logoff.reason"));
    EXPECT_FALSE(channel.isConnected());
    EXPECT_EQ(0, channel.getRetryCount());
}

TEST(AgentCoreTest, AReconnectToAnIdenticalEndPointIsIgnored) {
    CollectorServer collector;
    bxtest::TestAgent agent(collector.port());
    // Before any connection there is nothing to reconnect, so the call returns false.
    EXPECT_FALSE(agent.reconnectToCollector(true, true));  // no main channel yet
    ASSERT_EQ(0, agent.mainChannel().connect(agent::Client::MODE_FIRST_CONNECT));
    // With the first argument true, a target equal to the current endpoint is refused and logged,
    // and the connection stays up.
    EXPECT_FALSE(agent.reconnectToCollector(true, true));
    EXPECT_TRUE(agent.logged().contains("Ignoring reconnect command (current Server/Collector identical with next: 127.0.0.1:" +
                                        std::to_string(collector.port()) + ")"));
    EXPECT_TRUE(agent.mainChannel().isConnected());
    // With the first argument false the same endpoint still triggers a reconnect, which logs the
    // channel off.
    EXPECT_TRUE(agent.reconnectToCollector(false, true));
    EXPECT_FALSE(agent.mainChannel().isConnected());
}

TEST(AgentCoreLifeTest, AgentsWithAllChannelsAreBuiltAndTornDownRepeatedly) {
    CollectorServer collector;
    ControllerChannel control(collector);
    // Four full build-and-teardown rounds on one collector; state left over from one round would
    // show in the next.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        bxtest::TestAgent agent(collector.port());
        agent.initProperties();
        ASSERT_EQ(0, agent.mainChannel().connect(agent::Client::MODE_FIRST_CONNECT));
        std::unique_ptr<agent::Controller> controller(agent.createController());
        agent.setController(controller.get());
        controller->setAgentProperty("agent.round", std::to_string(round).c_str());
        // start runs on another thread because it returns only after the collector side has
        // answered over the controller channel taken below.
        auto started = std::async(std::launch::async, [&] { return controller->start(); });
        std::unique_ptr<ControllerChannel::Handle> channel = control.next();
        ASSERT_TRUE(channel);
        ASSERT_TRUE(channel->sendCommand(51, 0));
        // The controller answers command 51 with 200, and only then is start expected to return 0.
        EXPECT_EQ(200, channel->readInt32());
        EXPECT_EQ(0, started.get());
        agent.stopMetrics();
        agent.shutdown(false);
        controller->shutdown();
        // The agent's controller pointer is cleared before the controller is freed, so the agent
        // never holds a freed controller.
        agent.setController(nullptr);
        controller.reset();
    }
    // Each controller's handshake carried its agent properties.
    int rounds = 0;
    for (const collector::SessionRecord& record : collector.records()) {
        // Counts the records that carry "agent.round"; four means every round's controller
        // handshake sent the property set before start.
        rounds += record.property("agent.round").empty() ? 0 : 1;
    }
    EXPECT_EQ(4, rounds);
}

// ---- fork ----

// Waits for the child at most a few seconds: its exit code, or -1 when it hangs (then killed).
int waitForChild(pid_t child) {
    // 500 polls 10 ms apart, about five seconds. An abnormal end, such as death by a signal,
    // returns 100.
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

class CountingAgent : public bxtest::TestAgent {
public:
    using bxtest::TestAgent::TestAgent;
    void onForkChild() override {
        bxtest::TestAgent::onForkChild();
        // Runs only in a forked child, so the count shows how often each agent's child handler ran
        // there.
        ++children;
    }
    int children = 0;
};

TEST(AgentCoreForkTest, TheHandlersAreRegisteredOnceAndReachEveryAgent) {
    CountingAgent first(1);
    CountingAgent second(1);
    EXPECT_TRUE(agent::BaseAgent::areProcessForkHandlersRegistered());
    // The handlers are registered once for the whole process, so the second agent does not install
    // its own.
    EXPECT_FALSE(second.areForkHandlersInstalled());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code and leaves with _exit, so no test framework or exit
    // handlers run in it.
    if (child == 0) {
        ::_exit(first.children == 1 && second.children == 1 ? 0 : 1);
    }
    EXPECT_EQ(0, waitForChild(child));
    // In the parent the count stays 0: the handlers ran in the child only.
    EXPECT_EQ(0, first.children);
}

TEST(AgentCoreForkTest, AChildDoesNotDeadlockOnAClientMutexAParentThreadHeld) {
    CollectorServer collector;
    ControllerChannel control(collector);
    bxtest::TestAgent agent(collector.port());
    agent::InstrumentorClient& main = agent.mainChannel();
    ASSERT_EQ(0, main.connect(agent::Client::MODE_FIRST_CONNECT));
    std::unique_ptr<agent::Controller> controller(agent.createController());
    agent.setController(controller.get());
    auto started = std::async(std::launch::async, [&] { return controller->start(); });
    std::unique_ptr<ControllerChannel::Handle> channel = control.next();
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->sendCommand(51, 0));
    EXPECT_EQ(200, channel->readInt32());
    EXPECT_EQ(0, started.get());
    // The bytes received on the main session before the fork, for comparison afterwards.
    const size_t mainBytes = collector.record(0).received.size();

    // A parent thread holds the main channel's and the controller client's mutexes across the
    // fork.
    std::promise<void> locked;
    std::promise<void> release;
    // Holds both mutexes until release is set, so they are locked at the moment fork copies the
    // process.
    std::thread holder([&] {
        main.lock();
        controller->getClient()->lock();
        locked.set_value();
        release.get_future().wait();
        controller->getClient()->unlock();
        main.unlock();
    });
    // Waits until both locks are held, so the fork cannot happen before them.
    locked.get_future().wait();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Locks made anew, nothing sent, nothing connected.
        main.lock();
        main.unlock();
        controller->getClient()->lock();
        controller->getClient()->unlock();
        // The child must find both clients disconnected and the controller stopping.
        const bool quiet = !main.isConnected() && !controller->isConnected() && controller->isStopping();
        controller.release();  // the parent's thread is not in this process
        ::_exit(quiet ? 0 : 1);
    }
    // The parent's holder thread is let go only after the fork.
    release.set_value();
    holder.join();
    EXPECT_EQ(0, waitForChild(child));
    // The parent's sessions go on, and the child said nothing on them.
    EXPECT_EQ(mainBytes, collector.record(0).received.size());
    // Both of the parent's channels still answer after the fork.
    EXPECT_EQ(0, main.ping());
    ASSERT_TRUE(channel->sendCommand(46, 0));
    EXPECT_EQ(200, channel->readInt32());
    controller->shutdown();
    agent.setController(nullptr);
}

}  // namespace
