// The PHP module in the stand-in engine, loaded with dlopen as PHP loads it: the load checks,
// the lifecycle, the ini entries, the information page, its PHP functions and class, the fork
// guard and the PHP crash report. The test build of the module takes a sub-agent core of the
// test's own (FakeSubAgentCore) through its core factory.
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "FakeSubAgentCore.h"
#include "agent/crashhandler/UnixCrashHandler.h"
#include "host/Host.h"
#include "support/AgentInstallation.h"
#include "support/TempDir.h"
#include "technology/php/common/PhpModuleGlobals.h"
#include "technology/php/common/ServerApi.h"

namespace {

using bxtest::FakeSubAgentCore;
using php5::RequestInfo;
using php5::RequestResult;
using php5::Scenario;
using php5::Statement;
using php5::Value;
using php5::host::Host;

constexpr int32_t MODULE_TYPE_CODE = BX_PHP_MINOR + 6;
constexpr bool THREAD_SAFE = BX_PHP_ZTS != 0;

Statement call(const std::string& name, std::vector<Value> args = {}) {
    Statement s;
    s.kind = Statement::Call;
    s.target = name;
    s.args = std::move(args);
    return s;
}

using ReplaceFactory = void (*)(SubAgentCoreFactory::Function);
using GlobalsOf = PhpModuleGlobals* (*)();
using SlotIndex = int (*)();
using CrashReport = void (*)(const char*);


// The engine's own executor, as the module found it.
bool engineExecutorInPlace() {
#if BX_PHP_MINOR <= 4
    return zend_execute == execute;
#else
    return zend_execute_ex == execute_ex;
#endif
}

// Waits (bounded) until every other thread of this process sits in a sleep of the kernel. The
// sanitizer's allocator takes no care of fork: a thread inside it at the fork (one still starting
// up does allocate) leaves its lock held for good in the child. A keepalive thread seen asleep
// once is past its start and allocates nothing until its next registration.
bool otherThreadsAsleep() {
    const std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        bool asleep = true;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (task.path().filename() == self) {
                continue;
            }
            // The number of the system call the thread waits in: select, pselect6, nanosleep
            // or clock_nanosleep.
            const std::string call = bxtest::TempDir::read(task.path().string() + "/syscall");
            const long number = std::strtol(call.c_str(), nullptr, 10);
            asleep = asleep && call.compare(0, 7, "running") != 0 &&
                     (number == SYS_select || number == SYS_pselect6 || number == SYS_nanosleep ||
                      number == SYS_clock_nanosleep);
        }
        if (asleep) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
}

class PhpModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        logPath_ = dir_.file("bx_bxphpagent.log");
        FakeSubAgentCore::setLogPath(logPath_);
        FakeSubAgentCore::reset();
    }
    void TearDown() override { host_.reset(); }

    // A host with the test build loaded and started over the given core factory.
    Host& start(const std::map<std::string, std::string>& ini = {}, const std::string& serverApi = "apache2handler",
                SubAgentCoreFactory::Function factory = FakeSubAgentCore::create) {
        host_.reset();
        php5::Engine::setServerApiName(serverApi);
        host_ = std::make_unique<Host>(ini);
        EXPECT_EQ("", host_->load(BX_MODULE));
        // Our own reference keeps the module mapped for the whole test program: what it holds
        // for the process (the log's fork handlers, APR's allocator) stays reachable.
        void* handle = dlopen(BX_MODULE, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(nullptr, handle);
        reinterpret_cast<ReplaceFactory>(dlsym(handle, "bxtest_replaceCoreFactory"))(factory);
        globals_ = reinterpret_cast<GlobalsOf>(dlsym(handle, "bxtest_globals"));
        slot_ = reinterpret_cast<SlotIndex>(dlsym(handle, "bxtest_reservedSlotIndex"));
        crashReport_ = reinterpret_cast<CrashReport>(dlsym(handle, "bxtest_crashReport"));
        FakeSubAgentCore::setLogMaker(reinterpret_cast<FakeSubAgentCore::MakeLog>(dlsym(handle, "bxtest_makeLog")),
                                      reinterpret_cast<FakeSubAgentCore::DeleteLog>(dlsym(handle, "bxtest_deleteLog")));
        savedExecutor_ = dlsym(handle, BX_PHP_MINOR <= 4 ? "original_zend_execute" : "original_zend_execute_ex");
        *static_cast<void**>(savedExecutor_) = nullptr;  // as a freshly loaded module has it
        php5::Engine::takeJournal();
        EXPECT_TRUE(host_->startModules());
        return *host_;
    }

    RequestResult request(const Scenario& scenario, const RequestInfo& info = RequestInfo()) {
        host_->setScenario(scenario);
        return host_->request(info);
    }

    // The text of every file the log wrote (its files carry an index: bx_bxphpagent.0.log).
    std::string logText() const { return filesText(dir_.path(), "bx_bxphpagent"); }

    static std::string filesText(const std::string& directory, const std::string& prefix) {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (entry.path().filename().string().compare(0, prefix.size(), prefix) == 0) {
                text += bxtest::TempDir::read(entry.path().string());
            }
        }
        return text;
    }

    // The journal's calls of this module only.
    static std::vector<std::string> moduleCalls() {
        std::vector<std::string> calls;
        for (const std::string& entry : php5::Engine::takeJournal()) {
            if (entry.size() > 11 && entry.compare(entry.size() - 11, 11, " bxphpagent") == 0) {
                calls.push_back(entry.substr(0, entry.size() - 11));
            }
        }
        return calls;
    }

    bxtest::TempDir dir_;
    std::string logPath_;
    std::unique_ptr<Host> host_;
    GlobalsOf globals_ = nullptr;
    SlotIndex slot_ = nullptr;
    CrashReport crashReport_ = nullptr;
    void* savedExecutor_ = nullptr;
};

// ---- loading ----

TEST_F(PhpModuleTest, TheBuildLoadsInItsOwnHostAndHostsOfAnotherKindRefuseTheOthers) {
    {
        Host host;
        EXPECT_EQ("", host.load(BX_AGENT));
        EXPECT_TRUE(host.startModules());
        host.shutdown();
    }
    {
        Host host;
        EXPECT_NE(std::string::npos, host.load(BX_OTHER_API).find("Module compiled with module API="));
    }
    {
        Host host;
        EXPECT_NE(std::string::npos, host.load(BX_OTHER_TS).find("Module compiled with build ID="));
    }
}

TEST_F(PhpModuleTest, TheModuleEntryNamesTheBuild) {
    void* handle = dlopen(BX_AGENT, RTLD_LAZY);
    ASSERT_NE(nullptr, handle) << dlerror();
    auto getModule = reinterpret_cast<zend_module_entry* (*)()>(dlsym(handle, "get_module"));
    ASSERT_NE(nullptr, getModule);
    const zend_module_entry* entry = getModule();
    EXPECT_STREQ("bxphpagent", entry->name);
    EXPECT_STREQ("0.1", entry->version);
    EXPECT_EQ(static_cast<unsigned>(ZEND_MODULE_API_NO), entry->zend_api);
    EXPECT_STREQ(ZEND_MODULE_BUILD_ID, entry->build_id);
    EXPECT_EQ(BX_PHP_ZTS, entry->zts);
    EXPECT_EQ(dlsym(handle, "bxphpagent_functions"), static_cast<const void*>(entry->functions));
    EXPECT_STREQ("bxphpagent_entered", entry->functions[0].fname);
    EXPECT_STREQ("bxphpagent_left", entry->functions[1].fname);
    EXPECT_EQ(nullptr, entry->functions[2].fname);
    EXPECT_EQ(nullptr, entry->ini_entry);
    EXPECT_NE(nullptr, entry->post_deactivate_func);
    dlclose(handle);
}

// ---- lifecycle ----

TEST_F(PhpModuleTest, LifecycleRunsInTheEngineOrderAndTheCoreLivesFromStartToShutdown) {
    start();
    EXPECT_EQ(1, FakeSubAgentCore::made.load());
    Scenario sc;
    sc.files["/index.php"] = {call("posix_getpid")};
    RequestResult r = request(sc);
    EXPECT_FALSE(r.bailedOut);
    EXPECT_EQ(0, r.leakedBlocks);
    EXPECT_TRUE(globals_()->requestInitialised);
    EXPECT_EQ(FakeSubAgentCore::current(), static_cast<FakeSubAgentCore*>(globals_()->core));
    host_->shutdown();
    EXPECT_EQ((std::vector<std::string>{"MINIT", "RINIT", "RSHUTDOWN", "post-deactivate", "MSHUTDOWN"}), moduleCalls());
    EXPECT_EQ(1, FakeSubAgentCore::deleted.load());
    EXPECT_NE(std::string::npos, logText().find("Brennoxil PHP Agent module shutdown"));
}

TEST_F(PhpModuleTest, TheCoreGetsTheBuildsSettings) {
    start({{"bxphpagent.startMasterAgent", "1"}});
    const FakeSubAgentCore::Settings& s = FakeSubAgentCore::lastSettings;
    EXPECT_EQ("bxphpagent5" + std::to_string(BX_PHP_MINOR), s.moduleName);
    EXPECT_EQ(MODULE_TYPE_CODE, s.technologyCode);
    EXPECT_TRUE(s.startMasterAgent);
    EXPECT_NE(nullptr, s.crashHandler);
    EXPECT_EQ(-1, s.slaveAgentId);
    // Without thread safety the workers are forked: threads start in the first child and the
    // registration goes out once at start.
    EXPECT_EQ(THREAD_SAFE ? 1 : 2, s.communicationMode);
    EXPECT_EQ(THREAD_SAFE ? 0 : 1, FakeSubAgentCore::registrations.load());
    EXPECT_FALSE(globals_()->isFpm);
    EXPECT_FALSE(globals_()->isCgi);
}

TEST_F(PhpModuleTest, ServerApisFpmAndCgi) {
    start({}, "fpm-fcgi");
    EXPECT_TRUE(globals_()->isFpm);
    EXPECT_EQ(-1, FakeSubAgentCore::lastSettings.slaveAgentId);

    start({{"bxphpagent.startMasterAgent", "256"}}, "cgi-fcgi");
    EXPECT_TRUE(globals_()->isCgi);
    EXPECT_FALSE(FakeSubAgentCore::lastSettings.startMasterAgent);  // only the lowest byte counts
    // CGI workers behave like the thread-safe builds and carry the grandparent's id.
    EXPECT_EQ(1, FakeSubAgentCore::lastSettings.communicationMode);
    const int64_t id = FakeSubAgentCore::lastSettings.slaveAgentId;
    EXPECT_EQ(MODULE_TYPE_CODE, static_cast<int32_t>(id >> 32));
    EXPECT_EQ(getGrandparentPid(getppid()), static_cast<pid_t>(id & 0xffffffff));
    EXPECT_EQ(THREAD_SAFE ? 0 : 1, FakeSubAgentCore::registrations.load());  // from the fpm start only
}

TEST_F(PhpModuleTest, TheCommandLineLeavesTheModuleInertUnlessTheIniAllowsIt) {
    start({}, "cli");
    EXPECT_EQ(0, FakeSubAgentCore::made.load());
    EXPECT_TRUE(globals_()->disabled);
    EXPECT_TRUE(engineExecutorInPlace());
    EXPECT_EQ(compile_file, zend_compile_file);
    Scenario sc;
    sc.files["/index.php"] = {call("posix_getpid")};
    EXPECT_FALSE(request(sc).bailedOut);
    EXPECT_FALSE(globals_()->requestInitialised);
    host_->shutdown();
    EXPECT_EQ(0, FakeSubAgentCore::deleted.load());

    start({{"bxphpagent.useAgentForCmdLine", "1"}}, "cli");
    EXPECT_EQ(1, FakeSubAgentCore::made.load());
    EXPECT_FALSE(globals_()->disabled);
    EXPECT_TRUE(globals_()->cmdLineAllowed);
    request(sc);
    EXPECT_TRUE(globals_()->requestInitialised);
}

// A core that cannot be made leaves PHP running without monitoring: the module stays loaded,
// its hooks are out of the way and requests pass untouched.
TEST_F(PhpModuleTest, AFailedCoreCreationLeavesTheModuleLoadedButInert) {
    testing::internal::CaptureStderr();
    start({}, "apache2handler", FakeSubAgentCore::createThrowing);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, FakeSubAgentCore::made.load());
    EXPECT_NE(std::string::npos, err.find("Caught exception at"));
    EXPECT_NE(std::string::npos, err.find("no shared memory for the sub-agent"));
    EXPECT_TRUE(engineExecutorInPlace());
    EXPECT_EQ(compile_file, zend_compile_file);
    Scenario sc;
    sc.files["/index.php"] = {call("posix_getpid")};
    RequestResult r = request(sc);
    EXPECT_FALSE(r.bailedOut);
    EXPECT_FALSE(globals_()->requestInitialised);
    host_->shutdown();
    EXPECT_EQ((std::vector<std::string>{"MINIT", "RINIT", "RSHUTDOWN", "post-deactivate", "MSHUTDOWN"}), moduleCalls());
}

// ---- ini entries ----

TEST_F(PhpModuleTest, IniDefaultsInstallEveryHook) {
    start();
    EXPECT_FALSE(engineExecutorInPlace());
    ASSERT_NE(nullptr, savedExecutor_);
#if BX_PHP_MINOR <= 4
    EXPECT_EQ(reinterpret_cast<void*>(execute), reinterpret_cast<void*>(*static_cast<void**>(savedExecutor_)));
#else
    EXPECT_EQ(reinterpret_cast<void*>(execute_ex), reinterpret_cast<void*>(*static_cast<void**>(savedExecutor_)));
#endif
    EXPECT_NE(compile_file, zend_compile_file);
    EXPECT_NE(nullptr, zend_throw_exception_hook);
    EXPECT_EQ(3, slot_());
    EXPECT_EQ(APACHE_VERSION_UNKNOWN, globals_()->apacheVersion);
    EXPECT_STREQ("", globals_()->taUuid);
    EXPECT_TRUE(std::regex_search(logText(), std::regex("PHP User Functions \\.+ enabled")));
    // Calls still reach the engine through the hooks.
    Scenario sc;
    sc.functions["helper"] = {call("posix_getpid")};
    sc.files["/index.php"] = {call("helper"), call("trigger_error", {Value::of("through the hook"), Value::of(512)})};
    RequestResult r = request(sc);
    EXPECT_FALSE(r.bailedOut);
    EXPECT_NE(std::string::npos, r.output.find("through the hook"));
}

TEST_F(PhpModuleTest, UserFunctionsSwitchedOffLeaveTheExecutorAlone) {
    start({{"bxphpagent.enableUserFunctions", "0"}});
    EXPECT_TRUE(engineExecutorInPlace());
    ASSERT_NE(nullptr, savedExecutor_);
    EXPECT_EQ(nullptr, *static_cast<void**>(savedExecutor_));
    EXPECT_NE(compile_file, zend_compile_file);
    EXPECT_NE(nullptr, zend_throw_exception_hook);
    EXPECT_TRUE(std::regex_search(logText(), std::regex("PHP User Functions \\.+ disabled")));
}

TEST_F(PhpModuleTest, ApacheVersionHintsOpcacheSlotAndTaUuid) {
    struct Case {
        const char* hint;
        int32_t version;
    };
    const Case cases[] = {{"2.4.7", '4'}, {"2.4", '4'}, {"2.2.31", '2'}, {"2.0", '0'},
                          {"2.", 'n'},    {"2.3", 'n'}, {"", 'n'},       {"1.3", 'n'}};
    for (const Case& c : cases) {
        start({{"bxphpagent.apacheVersion", c.hint}});
        EXPECT_EQ(c.version, globals_()->apacheVersion) << c.hint;
    }
    start({{"bxphpagent.opcacheIndex", "1"}, {"bxphpagent.TAUUID", "ta-42"}});
    EXPECT_EQ(1, slot_());
    EXPECT_STREQ("ta-42", globals_()->taUuid);
    // A slot outside the engine's four is refused: the default one is used.
    for (const char* index : {"4", "-1", "0x10"}) {
        start({{"bxphpagent.opcacheIndex", index}});
        EXPECT_EQ(3, slot_()) << index;
    }
    EXPECT_NE(std::string::npos, logText().find("bxphpagent.opcacheIndex 16 is outside 0 to 3; using 3"));
}

// ---- information page, functions, class ----

TEST_F(PhpModuleTest, InformationPageShowsTheLogFileWhenThereIsOne) {
    start();
    std::string page = php5::Engine::moduleInfo();
    EXPECT_TRUE(std::regex_match(page.substr(page.find("bxphpagent\n")),
                                 std::regex("bxphpagent\n<table>\nAgent support => enabled\nVersion => 7\\.2\\.0\\.1697\n"
                                            "Log file => " + dir_.path() + "/bx_bxphpagent[.0-9]*log\n</table>\n")))
        << page;
    FakeSubAgentCore::setLogPath("");
    start();
    page = php5::Engine::moduleInfo();
    EXPECT_EQ("bxphpagent\n<table>\nAgent support => enabled\nVersion => 7.2.0.1697\n</table>\n",
              page.substr(page.find("bxphpagent\n")));
}

TEST_F(PhpModuleTest, FunctionsAndClassWriteTheirLines) {
    start();
    Scenario sc;
    sc.files["/index.php"] = {call("bxExtClass::__construct"), call("bxExtClass::__destruct"),
                              call("bxphpagent_entered", {Value::of("hello")}), call("bxphpagent_entered"),
                              call("bxphpagent_left"), call("bxExtClass::__construct", {Value::of(1)})};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RequestResult r = request(sc);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.bailedOut);
    EXPECT_EQ("\tbxExtClass::__construct\n\tbxExtClass::__destruct\n", err);
    EXPECT_TRUE(std::regex_match(
        out, std::regex("bxphpagent_entered usage:[0-9]+/[0-9]+\nbxphpagent_entered usage:[0-9]+/[0-9]+\nbxphpagent_left\n")))
        << out;
    // The string goes through the engine's output; a missing one is the engine's argument error.
    EXPECT_NE(std::string::npos, r.output.find("passed string: hello\n"));
    EXPECT_NE(std::string::npos, r.output.find("bxphpagent_entered() expects exactly 1 parameter, 0 given"));
    EXPECT_NE(std::string::npos, r.output.find("__construct() expects exactly 0 parameters, 1 given"));
}

// ---- fork ----

// The host forks after module start; the child's first request (on four threads at once in
// the thread-safe builds) or its module shutdown re-initialises the core exactly once.
TEST_F(PhpModuleTest, AForkedChildReinitialisesTheCoreOnce) {
    start();
    Scenario sc;
    sc.files["/index.php"] = {call("posix_getpid")};
    request(sc);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int failures = 0;
#if BX_PHP_ZTS
        std::atomic<int> ready{0};
        Host::inThreads(4, [&](int) {
            ++ready;
            while (ready.load() < 4) {
                std::this_thread::yield();
            }
            RequestResult r = host_->request();
            if (r.bailedOut || r.leakedBlocks != 0) {
                ++failures;
            }
        });
#else
        host_->request();
        host_->request();
#endif
        _exit(failures != 0 ? 100 : FakeSubAgentCore::afterForks.load());
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));

    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        host_->shutdown();
        _exit(FakeSubAgentCore::afterForks.load() * 10 + FakeSubAgentCore::deleted.load());
    }
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(11, WEXITSTATUS(status));
    EXPECT_EQ(0, FakeSubAgentCore::afterForks.load());  // the parent keeps its core as it is
}

// The same with the sub-agent's own core, registering with the master agent stand-in: the
// parent registers once at start; in the child the one thread that re-initialises the core
// brings the registration back once, as the child. The child waits for the parent to have seen
// it before it shuts down (the keepalive may be stopped before its first round otherwise).
TEST_F(PhpModuleTest, AForkedChildOfTheSubAgentsOwnCoreRegistersOnceAsItself) {
    bxtest::AgentInstallation installation;
    // As the bootstrap library hands the agent's directory over.
    void* handle = dlopen(BX_MODULE, RTLD_NOW);
    ASSERT_NE(nullptr, handle) << dlerror();
    auto handOver = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "bxtest_setAgentPath"));
    auto registerAtOnce = reinterpret_cast<bool (*)()>(dlsym(handle, "bxtest_keepaliveRegistersAtOnce"));
    ASSERT_NE(nullptr, handOver);
    ASSERT_NE(nullptr, registerAtOnce);
    handOver(installation.agentDirectory().c_str());
    start({}, "apache2handler", nullptr);
    ASSERT_TRUE(installation.waitForRegistrationOf(getpid()));
    Scenario sc;
    sc.files["/index.php"] = {call("posix_getpid")};
    host_->setScenario(sc);
    ASSERT_FALSE(host_->request().bailedOut);

    int go[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_TRUE(otherThreadsAsleep());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);
        close(go[1]);
        // Threads of the parent's keepalive are gone; the one the core restarts here registers
        // in its first round instead of seconds later (without thread safety the first child
        // starts it with a registration of its own anyway).
        if (THREAD_SAFE && !registerAtOnce()) {
            _exit(101);
        }
        std::atomic<int> failures{0};
#if BX_PHP_ZTS
        std::atomic<int> ready{0};
        Host::inThreads(4, [&](int) {
            ++ready;
            while (ready.load() < 4) {
                std::this_thread::yield();
            }
            RequestResult r = host_->request();
            if (r.bailedOut || r.leakedBlocks != 0) {
                ++failures;
            }
        });
#else
        for (int i = 0; i < 2; ++i) {
            RequestResult r = host_->request();
            if (r.bailedOut || r.leakedBlocks != 0) {
                ++failures;
            }
        }
#endif
        char byte = 0;
        const bool released = read(go[0], &byte, 1) == 1;
        host_->shutdown();
        _exit(failures.load() != 0 ? 100 : released ? 0 : 102);
    }
    close(go[0]);
    const bool registered = installation.waitForRegistrationOf(pid);
    EXPECT_EQ(1, write(go[1], "x", 1));
    close(go[1]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(registered);
    installation.take();
    EXPECT_EQ(1u, installation.registrationsOf(pid));
    EXPECT_EQ(0u, installation.malformedReports());
    for (const bxtest::Registration& r : installation.registrations()) {
        EXPECT_EQ(MODULE_TYPE_CODE, static_cast<int32_t>(r.slaveAgentId >> 32));
        EXPECT_EQ(installation.segmentPath(), r.name);
    }
    host_->shutdown();
    handOver(nullptr);
    dlclose(handle);
}

// ---- crash report ----

// The crash handler's configuration in these tests: dump, report and leave with 128 + signal
// (the sub-agent's own asks for a core file instead).
class ExitOnSegv : public agent::crashhandler::CrashHandlerConfig {
public:
    int32_t getCrashHandlerMode(int32_t signal) override { return signal == SIGSEGV ? MODE_DUMP_AND_EXIT : MODE_NONE; }
    void customCrashAction() override {}
};

// A forked worker crashes inside a request, under the crash handler with the module's PHP
// report: the log names the request without its query string, and the script file and line.
TEST_F(PhpModuleTest, TheCrashReportOfAForkedWorkerNamesTheRequestAndTheLine) {
    start();
    ASSERT_NE(nullptr, FakeSubAgentCore::lastSettings.crashHandler);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        util::Log log(nullptr);
        log.setConsoleLevel(util::Log::NONE);
        log.setLogFile(false, util::String(dir_.file("bx_crash.log").c_str()), util::Log::DEFAULT_MAX_FILE_SIZE, false,
                       true);
        log.log(util::Log::INFO, "worker started");
        ExitOnSegv config;
        agent::crashhandler::UnixCrashHandler handler(&log, util::String(""), &config, true,
                                                      FakeSubAgentCore::lastSettings.crashHandler);
        Scenario sc;
        sc.files["/index.php"] = {call("posix_getpid"), call("crashNow")};
        sc.functions["crashNow"] = {call("posix_kill", {Value::of(static_cast<long>(getpid())), Value::of(11L)})};
        RequestInfo info;
        info.uri = "/shop/cart.php?token=s3cret";
        info.queryString = "token=s3cret";
        request(sc, info);
        _exit(3);  // not reached: the handler ends the process
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(128 + SIGSEGV, WEXITSTATUS(status));
    const std::string text = filesText(dir_.path(), "bx_crash");
    // 5.5 and later report the frame before the current one: the script's call of the function.
#if BX_PHP_MINOR <= 4
    const char* where = "It was processing file /functions.php, line 2.";
#else
    const char* where = "It was processing file /index.php, line 3.";
#endif
    EXPECT_NE(std::string::npos, text.find("Caught signal: 11")) << text;
    EXPECT_NE(std::string::npos, text.find(std::string("During request /shop/cart.php PHP crashed. ") + where)) << text;
    EXPECT_LT(text.find("<end of memory map>"), text.find("During request"));
    EXPECT_EQ(std::string::npos, text.find("s3cret"));
}

TEST_F(PhpModuleTest, ACrashOutsideAnyRequestSaysThereWasNoFrame) {
    start();
    crashReport_(dir_.file("bx_crash.log").c_str());
    EXPECT_NE(std::string::npos,
              filesText(dir_.path(), "bx_crash")
                  .find("During request PHP crashed. It is not possible to get more data because execute_data was "
                        "NULL."));
}

}  // namespace
