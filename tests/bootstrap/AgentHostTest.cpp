// The launcher's host in this process: the launcher table, help, the restart rule on an injected
// clock and the stop, with a service of the test's own and the executable named by argv[0].
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "apputil/ConsoleApp.h"
#include "bootstrap/AgentHost.h"
#include "bootstrap/ServiceRecord.h"

namespace {

ssize_t missingLink(const char*, char*, size_t) {
    errno = ENOENT;
    return -1;
}

// What the test's service does and what happened to it.
struct Script {
    std::vector<int> codes;        // run answers these in turn, then 0
    std::vector<int64_t> runTime;  // microseconds each run takes on the clock
    bool startFails = false;
    bool getFails = false;
    bool stopDuringRun = false;
    int gets = 0;
    int starts = 0;
    int runs = 0;
    int stops = 0;
    int releases = 0;
};

Script* script = nullptr;
int64_t now = 0;
AgentHost* runningHost = nullptr;

int64_t testClock() { return now; }

bool start(void*) {
    ++script->starts;
    return !script->startFails;
}

int run(void*) {
    const size_t index = static_cast<size_t>(script->runs++);
    now += index < script->runTime.size() ? script->runTime[index] : 2000000;
    if (script->stopDuringRun) {
        runningHost->stop();
        return 23;
    }
    return index < script->codes.size() ? script->codes[index] : 0;
}

void stop(void*) { ++script->stops; }

ServiceRecord record = {nullptr, &start, &run, &stop};

void* get(int, char**) {
    ++script->gets;
    return script->getFails ? nullptr : &record;
}

void release(void* service) {
    EXPECT_EQ(service, &record);
    ++script->releases;
}

class AgentHostTest : public ::testing::Test {
protected:
    AgentHostTest() : previous_(apputil::ConsoleApp::setLinkReader(&missingLink)) {
        script = &script_;
        now = 1000000000000LL;
    }
    ~AgentHostTest() override {
        apputil::ConsoleApp::setLinkReader(previous_);
        script = nullptr;
        runningHost = nullptr;
    }

    // chooseAndStart, then run when it chose; the host's exit code and run's answer.
    std::pair<int, int> launch(std::vector<const char*> arguments) {
        const std::vector<AgentHost::Launcher> launchers = {
            {"bxhostagent", &get, &release, "Brennoxil Host Agent"},
            {"bxwsagent", &get, &release, "Brennoxil Web Server Agent"}};
        AgentHost host(launchers, &testClock);
        runningHost = &host;
        std::vector<char*> argv;
        for (const char* argument : arguments) {
            argv.push_back(const_cast<char*>(argument));
        }
        int answer = -1;
        if (host.chooseAndStart(static_cast<int>(argv.size()), argv.data())) {
            serviceName_ = host.getServiceName().c_str();
            answer = host.run();
        }
        return {host.getExitCode(), answer};
    }

    Script script_;
    std::string serviceName_;
    apputil::ConsoleApp::LinkReader previous_;
};

TEST_F(AgentHostTest, LauncherNameIsTheLowerCaseFileNameWithoutExtension) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {{"/opt/x/bxhostagent", "bxhostagent"},
                          {"/opt/x/BXWSAGENT.bin", "bxwsagent"},
                          {"/opt/x/bxzagent.1.exe", "bxzagent.1"},
                          {"/opt/x/.hidden", ".hidden"},
                          {"other", "other"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(AgentHost::launcherName(c.path).c_str(), c.name) << c.path;
    }
}

TEST_F(AgentHostTest, RunsTheChosenServiceOnceWhenItEndsNormally) {
    EXPECT_EQ(launch({"/opt/x/BXWSAGENT.bin", "name=ws"}), std::make_pair(0, 0));
    EXPECT_EQ(serviceName_, "Brennoxil Web Server Agent");
    EXPECT_EQ(script_.gets, 1);
    EXPECT_EQ(script_.runs, 1);
    EXPECT_EQ(script_.releases, 1);
}

TEST_F(AgentHostTest, HelpAndUnknownLaunchersLoadNothing) {
    for (const char* help : {"-?", "/?", "-h", "--help", "-service", "-instance"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(launch({"/opt/x/bxhostagent", "a=b", help}).first, 0) << help;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Usage: /opt/x/bxhostagent [options]\n\nAvailable options:\n"
                  "   -?                 Print this help message\n   -instance <name>   Instance name\n");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(launch({"/opt/x/other"}).first, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "/opt/x/other is an unknown Agent Launcher\n");
    EXPECT_EQ(script_.gets, 0);
}

TEST_F(AgentHostTest, NoServiceOrAFailedStartIsAFailure) {
    script_.getFails = true;
    EXPECT_EQ(launch({"/opt/x/bxhostagent"}), std::make_pair(1, -1));
    script_.getFails = false;
    script_.startFails = true;
    EXPECT_EQ(launch({"/opt/x/bxhostagent"}).second, 1);
    EXPECT_EQ(script_.runs, 0);
    // The service that would not start is still handed back.
    EXPECT_EQ(script_.releases, 1);
}

TEST_F(AgentHostTest, QuickRestartsEndWithTheRestartMessage) {
    // Every run takes 2 s and asks for a restart. The first restart is counted from nothing, so
    // it never counts as quick; the next three do, and the third of them ends the host.
    script_.codes = {23, 23, 23, 23, 23, 23, 23};
    testing::internal::CaptureStderr();
    EXPECT_EQ(launch({"/opt/x/bxhostagent"}).second, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Too many restart tries during last 30 seconds. Terminating /opt/x/bxhostagent.\n");
    EXPECT_EQ(script_.runs, 5);
    EXPECT_EQ(script_.gets, 5);
    EXPECT_EQ(script_.releases, 5);
}

TEST_F(AgentHostTest, SpacedRestartsGoOnAndAQuickOneInBetweenIsForgiven) {
    // Runs of a minute, then a quick pair, then a minute again: the count starts over.
    script_.codes = std::vector<int>(40, 23);
    script_.codes.push_back(0);
    script_.runTime = std::vector<int64_t>(41, 60000000);
    script_.runTime[10] = script_.runTime[11] = 1000000;
    EXPECT_EQ(launch({"/opt/x/bxhostagent"}).second, 0);
    EXPECT_EQ(script_.runs, 41);
}

TEST_F(AgentHostTest, AStopDuringRunCallsTheServiceStopAndEndsWithoutRestart) {
    script_.stopDuringRun = true;
    EXPECT_EQ(launch({"/opt/x/bxhostagent"}), std::make_pair(0, 0));
    EXPECT_EQ(script_.stops, 1);
    EXPECT_EQ(script_.runs, 1);
    EXPECT_EQ(script_.gets, 1);
}

}  // namespace
