// The bootstrap library as the service launchers, the SDK and the message broker meet it: a
// fake caller (a child process per case) loads libbxagent and runs its entries in order; the
// library loads the fake agent from the storage (or the collector stand-in's newer agent) and
// forwards.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "collector/CollectorServer.h"
#include "support/LoaderEntryFixture.h"

namespace {

using bxtest::HostRun;

class ServiceEntryTest : public bxtest::LoaderEntryFixture {
protected:
    HostRun runCaller(const std::vector<std::string>& operations, std::map<std::string, std::string> variables) {
        std::vector<std::string> arguments = {"launcher", "--", loaderLibrary()};
        arguments.insert(arguments.end(), operations.begin(), operations.end());
        return bxtest::runHostProcess(BX_FAKE_CALLER_HOST, arguments, variables);
    }

    void writeHostIni(const std::string& text) {
        std::filesystem::create_directories(storage() + "/agent/conf");
        std::ofstream(storage() + "/agent/conf/bxhostagent.ini") << text;
    }
};

TEST_F(ServiceEntryTest, TheHostAgentGetsItsOptionsWithoutTheProgramAndLoadsAgainAfterARelease) {
    place("classic", "bxagentcore");
    const HostRun one = runCaller({"host", "loglevel=debug"}, offline());
    ASSERT_EQ(0, one.exitCode) << one.output;
    EXPECT_EQ("set", one.value("getHostAgentService"));
    EXPECT_EQ("getHostAgentService 1 loglevel=debug", one.calls.back());

    clearLogs();
    const HostRun run = runCaller({"host", "loglevel=debug", "hostrelease", "host", "loglevel=info,agentname=h2"},
                                  offline());
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("done", run.value("releaseHostAgentService"));
    // The release unloaded the agent: the record below is the second load's alone.
    ASSERT_EQ(4u, run.calls.size()) << run.output;
    EXPECT_EQ("setBootstrapped 7.2.0.1697", run.calls[0]);
    EXPECT_EQ("getHostAgentService 2 loglevel=info|agentname=h2", run.calls[3]);
    // Only the options were parsed: the agent is named after them, not after the program.
    EXPECT_TRUE(std::filesystem::exists(storage() + "/log/bx_h2_bootstrap.0.log")) << bootstrapLogs();
}

TEST_F(ServiceEntryTest, TheHostAgentsIniFileIsOptionalAndABrokenOneIsOnlyWarnedAbout) {
    place("classic", "bxagentcore");
    struct Case {
        const char* ini;  // null: no file; "dir": a directory in its place
        const char* warning;
    };
    const Case cases[] = {
        {nullptr, nullptr},
        {"loglevel debug\n", "getHostAgentService: Error in configuration: No name directive"},
        {"dir", "getHostAgentService: Input/output error while reading configuration file '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini != nullptr ? c.ini : "none");
        std::filesystem::remove_all(storage() + "/agent/conf");
        if (c.ini != nullptr && std::string(c.ini) == "dir") {
            std::filesystem::create_directories(storage() + "/agent/conf/bxhostagent.ini");
        } else if (c.ini != nullptr) {
            writeHostIni(c.ini);
        }
        const HostRun run = runCaller({"host", "loglevel=info"}, offline());
        ASSERT_EQ(0, run.exitCode) << run.output;
        EXPECT_EQ("getHostAgentService 1 loglevel=info", run.calls.back());
        if (c.warning == nullptr) {
            EXPECT_EQ(std::string::npos, run.output.find("getHostAgentService: Error")) << run.output;
            EXPECT_EQ(std::string::npos, run.output.find("getHostAgentService: Input/output")) << run.output;
        } else {
            EXPECT_NE(std::string::npos, run.output.find(c.warning)) << run.output;
        }
    }
}

TEST_F(ServiceEntryTest, TheWebserverServiceIsCachedUntilReleasedThenLoadedAfresh) {
    place("classic", "bxwsagent");
    const HostRun run = runCaller({"ws", "ws", "wsrelease", "ws"}, offline());
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("releaseWebserverAgentService: 9")) << run.output;
    // After the release the library was unloaded and loaded again: its record starts afresh.
    ASSERT_FALSE(run.calls.empty()) << run.output;
    EXPECT_EQ(1, run.count("setBootstrapped ")) << run.output;
    EXPECT_EQ(1, run.count("getWebserverAgentService 1 bxwsagent")) << run.output;
    EXPECT_FALSE(run.called("releaseWebserverAgentService"));
    EXPECT_TRUE(run.called("setBootstrapAgentPath "));

    // A release before any get has nothing to hand back.
    const HostRun cached = runCaller({"wsrelease", "ws", "ws"}, offline());
    ASSERT_EQ(0, cached.exitCode) << cached.output;
    EXPECT_NE(std::string::npos, cached.output.find("releaseWebserverAgentService: 0")) << cached.output;
    EXPECT_EQ(1, cached.count("setBootstrapped ")) << cached.output;
    EXPECT_EQ(2, cached.count("getWebserverAgentService 1 bxwsagent")) << cached.output;
}

TEST_F(ServiceEntryTest, ASecondGetADKKeepsTheFirstHandleWorking) {
    place("classic", "bxagentcore");
    const HostRun run =
        runCaller({"adkreinit", "adk", "1", "loglevel=info", "adk", "2", "-", "adkping", "adkreinit"}, offline());
    ASSERT_EQ(0, run.exitCode) << run.output;
    // Before any getADK there is nothing to reinitialise.
    EXPECT_NE(std::string::npos, run.output.find("reinitializeADK: 0")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("ping: 4711\nping: 4711\n")) << run.output;
    EXPECT_EQ("5", run.value("reinitializeADK"));
    EXPECT_EQ(1, run.count("setBootstrapped ")) << run.output;
    EXPECT_TRUE(run.called("getADK 1 1 loglevel=info"));
    EXPECT_TRUE(run.called("getADK 2 0 -"));
    EXPECT_TRUE(run.called("reinitializeADK own"));

    // Released, the next getADK loads afresh.
    const HostRun again = runCaller({"adk", "1", "-", "adkrelease", "adk", "3", "-", "adkping"}, offline());
    ASSERT_EQ(0, again.exitCode) << again.output;
    EXPECT_EQ("4711", again.value("ping"));
    EXPECT_EQ(1, again.count("setBootstrapped ")) << again.output;
    EXPECT_EQ("getADK 3 0 -", again.calls.back());
}

TEST_F(ServiceEntryTest, TheBrokerInitialisesOncePerProcess) {
    place("classic", "bxwsmbagent");
    const HostRun run = runCaller({"bip", "bip"}, offline());
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(1, run.count("bipInitializeUserExits ")) << run.output;
    EXPECT_EQ(1, run.count("setBootstrapped ")) << run.output;
    EXPECT_TRUE(std::filesystem::exists(storage() + "/log/bx_WebSphere_MB_bootstrap.0.log")) << bootstrapLogs();

    const HostRun terminated = runCaller({"bip", "bipterm", "bipterm"}, offline());
    ASSERT_EQ(0, terminated.exitCode) << terminated.output;
    EXPECT_EQ("done", terminated.value("bipTerminateUserExits"));
}

TEST_F(ServiceEntryTest, TheBrokerVariablesAfterASwitchToTheNewerAgent) {
    collector::CollectorServer collector;
    collector::LoaderScript script;
    script.wantNewer = true;
    script.finalNewer = true;
    script.endpointUrls = {"https://user:secret@127.0.0.1:1/communication"};
    script.fileName = "libbxwsmbagent.so";
    script.binary = readAll(fakeEntry("classic"));
    collector.setLoaderScript(script);
    const HostRun run = runCaller(
        {"bip"}, {{"BX_STORAGE", storage()},
                  {"BX_SERVER", "127.0.0.1:" + std::to_string(collector.port())},
                  {"BX_WAIT", "5"},
                  {"BX_AGENTNAME", "broker1"}});
    ASSERT_EQ(0, run.exitCode) << run.output;
    const std::string connectionPoint = run.value("BX_CONNECTION_POINT");
    EXPECT_EQ(0u, connectionPoint.rfind("https://127.0.0.1:1/communication;", 0)) << connectionPoint;
    EXPECT_EQ("broker1", run.value("BX_AGENTNAME"));
    ASSERT_TRUE(run.called("bipInitializeUserExits BX_CONNECTION_POINT=https://127.0.0.1:1/communication;"))
        << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("secret"));
}

TEST_F(ServiceEntryTest, AnExceptionInTheAgentNeverReachesTheCaller) {
    place("throwing", "bxagentcore");
    place("throwing", "bxwsagent");
    const HostRun run = runCaller({"adk", "1", "-", "host", "-", "ws"}, offline());
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("null", run.value("getADK"));
    EXPECT_EQ("null", run.value("getHostAgentService"));
    EXPECT_EQ("null", run.value("getWebserverAgentService"));
    const std::string logs = bootstrapLogs() + run.output;
    for (const char* line : {"Caught exception at src/technology/sdk/SDKAgentBootstrap:",
                             "Caught exception at src/technology/host/HostAgentBootstrap:",
                             "Caught exception at src/technology/webserver/WebserverAgentBootstrap:",
                             "fake agent failure in getADK"}) {
        EXPECT_NE(std::string::npos, logs.find(line)) << line;
    }
}

}  // namespace
