// The autosensor in the module's request path: the test build of the module over its own
// installation (the master agent's ini file, the segment the master-agent stand-in publishes,
// the stand-in's UDP port). Every way a request ends gives back the stack its start created;
// a forked child's first request restarts the sampler and worker.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/Host.h"
#include "masteragent/ConfigTree.h"
#include "masteragent/ReportReceiver.h"
#include "masteragent/SegmentWriter.h"
#include "support/TempDir.h"

namespace {

namespace ma = masteragent;
using php5::RequestInfo;
using php5::Scenario;
using php5::Statement;
using php5::host::Host;

// The server id goes both into the published configuration and into the tag header of the
// blocked-tag case, so that tag is taken as one of this server's own.
constexpr int32_t SERVER_ID = 5;
constexpr uint32_t HEAP = 1u << 20;
// The log line written for each stack's root frame; stacksCreated counts it.
const char ROOT_PUSH[] = "pushing(0): - ::PHP Execution";

Statement statement(Statement::Kind kind, const std::string& target) {
    Statement s;
    s.kind = kind;
    s.target = target;
    return s;
}

using Seam = long (*)();
using ReplaceFactory = void (*)(void*);

class AutosensorRequestTest : public ::testing::Test {
protected:
    // The ini file points the module at the receiver's port, the segment file and a log directory
    // at the finest level, with autosensor debugging on so that each stack's root push is written
    // to the log.
    void SetUp() override {
        const std::string lib = dir_.path() + "/agent/lib64";
        const std::string conf = dir_.path() + "/agent/conf";
        std::filesystem::create_directories(lib);
        std::filesystem::create_directories(conf);
        std::filesystem::create_directories(dir_.path() + "/log");
        agentDir_ = lib;
        dir_.write("agent/conf/bxwsagent.ini", "name autosensor\nport " + std::to_string(receiver_.port()) +
                                                   "\nsharedmemoryfilename " + conf + "/segment" +
                                                   "\nsharedmemoryheapsize " + std::to_string(HEAP) +
                                                   "\nlogfilepath " + dir_.path() + "/log\nloglevel finest\n" +
                                                   "debugautosensor true\n");
        segment_ = std::make_unique<ma::SegmentWriter>(conf + "/segment", HEAP, 0600);
        // The segment must be initialised before the configuration is published into it, and both
        // must happen before start(), because the module reads the rate when it starts.
        segment_->initialize(ma::SegmentWriter::makeStamp());
        tree_.serverId = SERVER_ID;
        tree_.clockMode = 1;
        tree_.php.monitoringEnabled = true;
        tree_.php.captureCompileTime = false;
        tree_.php.phpUnitSensorEnabled = true;
        tree_.php.autosensorRate = 4;
        segment_->publish(tree_);
        // /index.php calls work, whose body each case can replace. The phpunit.phar script is the
        // unit-test run, and quit ends the request with an exit.
        scenario_.files["/index.php"] = {statement(Statement::Call, "work")};
        scenario_.files["/tests/phpunit.phar"] = {};
        scenario_.functions["work"] = {};
        scenario_.functions["quit"] = {statement(Statement::Exit, "")};
    }
    // Destroys the host first, while the receiver, segment and directory it uses still exist.
    void TearDown() override { host_.reset(); }

    void start() {
        php5::Engine::setServerApiName("apache2handler");
        host_ = std::make_unique<Host>(std::map<std::string, std::string>());
        ASSERT_EQ("", host_->load(BX_MODULE));
        // RTLD_NOLOAD returns the handle of the copy the host has already loaded, so the seams
        // below act on that same copy.
        void* handle = dlopen(BX_MODULE, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, handle);
        // The sub-agent's own core, not a test's.
        reinterpret_cast<ReplaceFactory>(dlsym(handle, "bxtest_replaceCoreFactory"))(nullptr);
        reinterpret_cast<void (*)(const char*)>(dlsym(handle, "bxtest_setAgentPath"))(agentDir_.c_str());
        // The seams are looked up before startModules so the tests can read the sampler's state
        // after any request.
        stacks_ = reinterpret_cast<Seam>(dlsym(handle, "bxtest_autosensorStacks"));
        interval_ = reinterpret_cast<Seam>(dlsym(handle, "bxtest_autosensorInterval"));
        threadsPid_ = reinterpret_cast<Seam>(dlsym(handle, "bxtest_autosensorThreadsPid"));
        ASSERT_TRUE(host_->startModules());
    }

    void run(const RequestInfo& info = RequestInfo()) {
        host_->setScenario(scenario_);
        host_->request(info);
    }

    // Stacks created so far: each starts with its root frame.
    size_t stacksCreated() const {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/log")) {
            const std::string text = bxtest::TempDir::read(entry.path().string());
            for (size_t at = text.find(ROOT_PUSH); at != std::string::npos; at = text.find(ROOT_PUSH, at + 1)) {
                ++count;
            }
        }
        return count;
    }

    bxtest::TempDir dir_;
    std::string agentDir_;
    ma::ReportReceiver receiver_;
    std::unique_ptr<ma::SegmentWriter> segment_;
    ma::ConfigTree tree_;
    Scenario scenario_;
    std::unique_ptr<Host> host_;
    Seam stacks_ = nullptr;
    Seam interval_ = nullptr;
    Seam threadsPid_ = nullptr;
};

// A blocked incoming tag switches monitoring off after the stack was made: its request end
// still gives the stack back, as every other ending does.
TEST_F(AutosensorRequestTest, EveryWayARequestEndsReleasesTheStackItsStartCreated) {
    struct Case {
        const char* name;
        std::string uri;
        std::string header;
        bool exits;
        size_t created;  // stacks the request's start creates
    };
    const std::vector<Case> cases = {
        {"completed", "/index.php", "", false, 1},
        {"blocked tag", "/index.php", "FW1;" + std::to_string(SERVER_ID) + ";7;70;3;7;60;0;true", false, 1},
        {"exit in a function", "/index.php", "", true, 1},
        {"unit-test run", "/tests/phpunit.phar", "", false, 0},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = stacksCreated();
        RequestInfo info;
        info.uri = c.uri;
        info.script = c.uri;
        if (!c.header.empty()) {
            info.headers["X-Brennoxil"] = c.header;
        }
        // The exit case makes work call quit, which exits inside a function. Every other case
        // leaves work empty.
        scenario_.functions["work"] = c.exits ? std::vector<Statement>{statement(Statement::Call, "quit")}
                                              : std::vector<Statement>{};
        run(info);
        EXPECT_EQ(before + c.created, stacksCreated());
        // After every kind of ending, no stack is left live.
        EXPECT_EQ(0, stacks_());
    }
    EXPECT_EQ(250000, interval_());
}

TEST_F(AutosensorRequestTest, RateZeroCreatesNoStack) {
    // The rate is republished before start(), so the module starts with a rate of 0. Its interval
    // then stays 0 and no stack is made.
    tree_.php.autosensorRate = 0;
    segment_->publish(tree_);
    start();
    run();
    EXPECT_EQ(0u, stacksCreated());
    EXPECT_EQ(0, interval_());
    EXPECT_EQ(0, stacks_());
}

// The host forks a worker after the parent's first request started the threads; the worker's
// first request starts its own.
TEST_F(AutosensorRequestTest, AForkedChildsFirstRequestRestartsTheThreads) {
    start();
    run();
    // After the parent's first request, the sampler and worker threads belong to the parent
    // process.
    ASSERT_EQ(static_cast<long>(getpid()), threadsPid_());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, since its expectations are not seen by the parent's
    // test run. _exit skips the at-exit handlers it copied from the parent.
    if (child == 0) {
        // Before its first request, the child still sees the threads recorded under the parent's
        // pid.
        bool ok = threadsPid_() != static_cast<long>(getpid());
        run();
        ok = ok && threadsPid_() == static_cast<long>(getpid()) && stacks_() == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The child's restart leaves the parent's threads as they were.
    EXPECT_EQ(static_cast<long>(getpid()), threadsPid_());
}

}  // namespace
