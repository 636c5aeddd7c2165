// The launcher executables as they are installed: copies of one program under the launcher
// names, each run as a child process that loads libbxagent and calls agentMain, which picks the
// service by the copy's own path and runs the fake agent's service from the storage.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/LoaderEntryFixture.h"
#include "support/TempDir.h"

namespace {

using bxtest::HostRun;

// Each launch copies the launcher program under the given name into a temporary directory, so the
// name the program finds in its own path is the one under test. The loader library's path is added
// to the offline variables as BX_LAUNCHER_LIBRARY, and extra variables override both.
class LauncherTest : public bxtest::LoaderEntryFixture {
protected:
    std::string copyLauncher(const std::string& name) {
        const std::string path = programs_.file(name);
        // Overwriting lets one test launch the same name more than once, as the help test does
        // three times.
        std::filesystem::copy_file(BX_FAKE_LAUNCHER, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    HostRun launch(const std::string& name, std::vector<std::string> arguments = {},
                   std::map<std::string, std::string> extra = {}) {
        const std::string program = copyLauncher(name);
        // The copy's path is also the first argument, and the usage and error lines print it.
        arguments.insert(arguments.begin(), program);
        std::map<std::string, std::string> variables = offline();
        variables["BX_LAUNCHER_LIBRARY"] = loaderLibrary();
        for (const auto& entry : extra) {
            variables[entry.first] = entry.second;
        }
        return bxtest::runHostProcess(program, arguments, variables);
    }

    // Overlapping matches are counted too, because the search resumes one character after each
    // hit.
    static int count(const std::string& text, const std::string& part) {
        int found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++found;
        }
        return found;
    }

    bxtest::TempDir programs_;
};

// The name picks the service even in capitals and with a trailing extension, as BXWSAGENT.bin runs
// the web-server service. Each service runs exactly once.
TEST_F(LauncherTest, TheCopysNameChoosesTheService) {
    place("classic", "bxagentcore");
    place("classic", "bxwsagent");
    const HostRun host = launch("bxhostagent", {"loglevel=info"});
    ASSERT_EQ(0, host.exitCode) << host.output;
    EXPECT_EQ(1, count(host.output, "service: run host returns 0")) << host.output;

    const HostRun webserver = launch("BXWSAGENT.bin");
    ASSERT_EQ(0, webserver.exitCode) << webserver.output;
    EXPECT_EQ(1, count(webserver.output, "service: run webserver returns 0")) << webserver.output;
}

// An unknown name exits with 1 and prints the copy's full path in the message.
TEST_F(LauncherTest, AnUnknownNameFails) {
    const HostRun run = launch("other");
    EXPECT_EQ(1, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(programs_.file("other") + " is an unknown Agent Launcher\n"))
        << run.output;
}

// Each help option prints the usage and exits with 0 before any agent is loaded, so there is no
// service line and no bootstrap log.
TEST_F(LauncherTest, HelpPrintsTheUsageAndLoadsNothing) {
    place("classic", "bxagentcore");
    for (const char* help : {"-?", "-service", "-instance"}) {
        const HostRun run = launch("bxhostagent", {help});
        EXPECT_EQ(0, run.exitCode) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("Usage: " + programs_.file("bxhostagent") + " [options]\n"))
            << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("service: ")) << run.output;
        EXPECT_EQ("", bootstrapLogs());
    }
}

TEST_F(LauncherTest, RestartsWhenAskedUntilANormalEnd) {
    place("classic", "bxagentcore");
    // BX_FAKE_SERVICE_SCRIPT gives the service's run results in order. The run answering 23 is
    // followed by a second start, whose run answers 0 and ends the loop.
    const HostRun run = launch("bxhostagent", {}, {{"BX_FAKE_SERVICE_SCRIPT", "23,0"}});
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(1, count(run.output, "service: run host returns 23")) << run.output;
    EXPECT_EQ(1, count(run.output, "service: run host returns 0")) << run.output;
}

TEST_F(LauncherTest, SigtermDuringRunStopsTheServiceWithoutRestart) {
    place("classic", "bxagentcore");
    // The "stop" step raises the stop flag during the run, so the host starts only once even
    // though the run's result asks for a restart.
    const HostRun run = launch("bxhostagent", {}, {{"BX_FAKE_SERVICE_SCRIPT", "stop,0"}});
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(1, count(run.output, "service: stopped by the flag")) << run.output;
    // The run asked for a restart, but the host was stopped.
    EXPECT_EQ(1, count(run.output, "service: start host")) << run.output;
}

// Each of three paths to no running service exits with 1: the agent returns no service, the start
// fails before any run, or the agent's entry throws.
TEST_F(LauncherTest, NoServiceOrAFailedStartExitsWithOne) {
    place("classic", "bxagentcore");
    const HostRun none = launch("bxhostagent", {}, {{"BX_FAKE_SERVICE_GET", "null"}});
    EXPECT_EQ(1, none.exitCode) << none.output;
    const HostRun failed = launch("bxhostagent", {}, {{"BX_FAKE_SERVICE_START", "fail"}});
    EXPECT_EQ(1, failed.exitCode) << failed.output;
    EXPECT_EQ(1, count(failed.output, "service: start host failed")) << failed.output;
    EXPECT_EQ(0, count(failed.output, "service: run")) << failed.output;
    // An agent whose entry throws: the loader's entry catches it and answers no service.
    place("throwing", "bxagentcore");
    const HostRun throwing = launch("bxhostagent");
    EXPECT_EQ(1, throwing.exitCode) << throwing.output;
}

// The relay name is known, so the failure comes from having no relay agent and not from the name
// check.
TEST_F(LauncherTest, TheRelayLauncherReachesTheRelayEntry) {
    const HostRun run = launch("bxzagent");
    // No relay agent is reachable here: no service, a failure.
    EXPECT_EQ(1, run.exitCode) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("unknown Agent Launcher")) << run.output;
}

}  // namespace
