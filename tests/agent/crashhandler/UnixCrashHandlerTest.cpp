#include "agent/crashhandler/UnixCrashHandler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/crashhandler/CrashLogLine.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "util/Log.h"

using agent::crashhandler::CrashHandlerConfig;
using agent::crashhandler::CrashLogLine;
using agent::crashhandler::CustomCrashHandler;
using agent::crashhandler::UnixCrashHandler;
using util::Log;

// Present in sanitizer builds only; lets a test run code inside every malloc.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                          void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace {

using Modes = std::map<int, int32_t>;

// Mode per signal from a table; every question is recorded. Its custom action writes a line.
class TableConfig : public CrashHandlerConfig {
public:
    explicit TableConfig(std::map<int, int32_t> modes, Log* log = nullptr) : modes_(std::move(modes)), log_(log) {}
    virtual ~TableConfig() = default;

    int32_t getCrashHandlerMode(int32_t signal) override {
        asked.push_back(signal);
        auto found = modes_.find(signal);
        return found == modes_.end() ? MODE_NONE : found->second;
    }
    void customCrashAction() override { CrashLogLine::write(log_, Log::SEVERE, "custom crash action"); }

    std::vector<int> asked;

private:
    std::map<int, int32_t> modes_;
    Log* log_;
};

// The web-server agent's rule: nothing while crash dumps are suppressed (bit 0x800 of the
// debug-flag word), else dump and re-raise for the fatal signals of mask 0x800009D0.
class DebugWordConfig : public CrashHandlerConfig {
public:
    virtual ~DebugWordConfig() = default;
    int32_t getCrashHandlerMode(int32_t signal) override {
        if (technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_SUPPRESS_CRASH_DUMP) || signal > 31) {
            return MODE_NONE;
        }
        return (0x800009D0u & (1u << signal)) != 0 ? MODE_DUMP_AND_CORE : MODE_NONE;
    }
    void customCrashAction() override {}
};

// A technology's report: one line with the working directory, then optionally a failure.
class FakeTechnologyReport : public CustomCrashHandler {
public:
    void handleCrash(Log* log) override {
        CrashLogLine line(log, Log::SEVERE);
        char directory[PATH_MAX];
        line.append("technology report in ").append(::getcwd(directory, sizeof(directory)) != nullptr ? directory : "?");
        line.write();
        if (fail) {
            throw std::runtime_error("report failed");
        }
    }
    bool fail = false;
};

// The dispositions of the handler's signals, put back at the end of each test.
class SavedDispositions {
public:
    SavedDispositions() {
        for (int signal : UnixCrashHandler::SIGNALS) {
            ::sigaction(signal, nullptr, &saved_[signal]);
        }
    }
    ~SavedDispositions() {
        for (const auto& entry : saved_) {
            ::sigaction(entry.first, &entry.second, nullptr);
        }
    }

private:
    std::map<int, struct sigaction> saved_;
};

struct sigaction dispositionOf(int signal) {
    struct sigaction action;
    ::sigaction(signal, nullptr, &action);
    return action;
}

bool sameDisposition(const struct sigaction& a, const struct sigaction& b) {
    return reinterpret_cast<void*>(a.sa_sigaction) == reinterpret_cast<void*>(b.sa_sigaction) &&
           (a.sa_flags & (SA_SIGINFO | SA_RESETHAND)) == (b.sa_flags & (SA_SIGINFO | SA_RESETHAND));
}

bool isOurs(int signal) {
    return dispositionOf(signal).sa_sigaction == &UnixCrashHandler::onSignal;
}

void testHandler(int) {}

// What a forked child ended with.
struct ChildEnd {
    int exitCode = -1;     // when it exited
    int deathSignal = 0;   // when a signal ended it
    std::string describe() const {
        return deathSignal != 0 ? "killed by signal " + std::to_string(deathSignal)
                                : "exited with " + std::to_string(exitCode);
    }
};

// Runs body in a forked child with its standard error in a file; the child exits 0 when body
// returns. A child that hangs is ended by SIGALRM, which its end then shows. No core files.
ChildEnd inChild(const std::string& standardError, const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        struct rlimit limit;
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &limit);
        const int fd = ::open(standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        body();
        ::_exit(0);
    }
    ChildEnd end;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return end;
    }
    if (WIFSIGNALED(status)) {
        end.deathSignal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        end.exitCode = WEXITSTATUS(status);
    }
    return end;
}

// A real memory fault, not a raised signal.
void touchProtectedPage() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
}

std::string executablePath() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// "/.../core_tests(" as frames of this program begin.
std::string programName() {
    const std::string path = executablePath();
    return path.substr(path.rfind('/') + 1) + "(";
}

// The lines strictly between the first line holding begin and the next holding end.
std::vector<std::string> linesBetween(const std::vector<std::string>& lines, const std::string& begin,
                                      const std::string& end) {
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : lines) {
        if (!inside) {
            inside = line.find(begin) != std::string::npos;
        } else if (line.find(end) != std::string::npos) {
            return out;
        } else {
            out.push_back(line);
        }
    }
    return std::vector<std::string>();
}

// A stack frame as the C library writes it: "<object>(<symbol>+<offset>) [<address>]".
bool isFrame(const std::string& line) { return line.find("[0x") != std::string::npos && line.find(" [native] ") == std::string::npos; }

class UnixCrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log opens its file on its first line; the children write into the same file.
        log_->log(Log::INFO, "before the handler");
    }

    std::string standardError() const { return dumpDir_.file("stderr"); }
    std::string standardErrorText() const { return bxtest::TempDir::read(standardError()); }

    SavedDispositions dispositions_;
    bxtest::TempDir dumpDir_;
    bxtest::LogCapture log_;
    FakeTechnologyReport report_;
};

// The whole report of a fatal signal in mode 4, for a raised signal and a real memory fault:
// the caught line, the trace, the memory map and the technology's report, in that order, with the
// dump directory as the working directory, and then the process dies by the signal.
TEST_F(UnixCrashHandlerTest, SegmentationFaultLeavesTraceAndMemoryMapAndDiesBySignal) {
    const std::vector<std::pair<const char*, std::function<void()>>> crashes = {
        {"raised", [] { ::raise(SIGSEGV); }},
        {"memory fault", touchProtectedPage},
    };
    for (const auto& crash : crashes) {
        SCOPED_TRACE(crash.first);
        TableConfig config(Modes{{SIGSEGV, CrashHandlerConfig::MODE_DUMP_AND_CORE}});
        const ChildEnd end = inChild(standardError(), [&] {
            UnixCrashHandler handler(log_.get(), dumpDir_.path().c_str(), &config, true, &report_);
            crash.second();
        });
        EXPECT_EQ(SIGSEGV, end.deathSignal) << end.describe();

        const std::vector<std::string> lines = log_.rawLines();
        const std::vector<std::string> expected = {
            "Caught signal: 11, a core dump should emerge at " + dumpDir_.path(),
            "=> stack trace for the crashing process",
            "<end of stack trace>",
            "=> memory map for the crashing process:",
            "<end of memory map>",
            "technology report in " + dumpDir_.path(),
        };
        size_t at = 0;
        for (const std::string& message : expected) {
            while (at < lines.size() && lines[at].find(" [native] " + message) == std::string::npos) {
                ++at;
            }
            EXPECT_LT(at, lines.size()) << "missing or out of order: " << message << "\n" << log_.text();
        }
        EXPECT_EQ("warning", log_.levelOf(expected[0]));
        EXPECT_EQ("severe", log_.levelOf(expected[1]));
        EXPECT_EQ("severe", log_.levelOf(expected[4]));

        // Raw frames in the log, some of them in this program.
        const std::vector<std::string> frames = linesBetween(lines, expected[1], expected[2]);
        ASSERT_GE(frames.size(), 2u) << log_.text();
        bool programFrame = false;
        for (const std::string& frame : frames) {
            EXPECT_TRUE(isFrame(frame)) << frame;
            programFrame = programFrame || frame.find(programName()) != std::string::npos;
        }
        EXPECT_TRUE(programFrame) << log_.text();

        // The memory map holds the program and the stack, each line a log line of its own.
        const std::vector<std::string> map = linesBetween(lines, expected[3], expected[4]);
        bool program = false;
        bool stack = false;
        for (const std::string& line : map) {
            EXPECT_NE(std::string::npos, line.find("severe  [native] ")) << line;
            program = program || line.find(executablePath()) != std::string::npos;
            stack = stack || line.find("[stack]") != std::string::npos;
        }
        EXPECT_TRUE(program && stack) << log_.text();

        // The frames go to standard error as well; the log lines stay in the file (console off).
        const std::string console = standardErrorText();
        EXPECT_NE(std::string::npos, console.find(frames[0])) << console;
        EXPECT_EQ(std::string::npos, console.find("Caught signal")) << console;
    }
}

// Each mode's line, level and ending; an abort and a floating-point signal in mode 4.
TEST_F(UnixCrashHandlerTest, ModesDecideLineLevelAndEnding) {
    struct Case {
        const char* name;
        int signal;
        int32_t mode;
        std::function<void()> crash;
        ChildEnd end;
        std::string caught;  // "" when the mode writes no caught line
        std::string level;
        bool dump;
    };
    const std::string dir = dumpDir_.path();
    const std::vector<Case> cases = {
        {"dump and return", SIGUSR1, 2, [] { ::raise(SIGUSR1); }, {0, 0}, "Caught signal: 10", "warning", true},
        {"dump and exit", SIGUSR2, 3, [] { ::raise(SIGUSR2); }, {140, 0}, "Caught signal: 12", "severe", true},
        {"dump and re-raise an abort", SIGABRT, 4, [] { std::abort(); }, {-1, SIGABRT},
         "Caught signal: 6, a core dump should emerge at " + dir, "warning", true},
        {"dump and re-raise a floating-point signal", SIGFPE, 4, [] { ::raise(SIGFPE); }, {-1, SIGFPE},
         "Caught signal: 8, a core dump should emerge at " + dir, "warning", true},
        {"custom action only", SIGUSR1, 5, [] { ::raise(SIGUSR1); }, {0, 0}, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bxtest::LogCapture log;
        log->log(Log::INFO, "before the handler");
        TableConfig config(Modes{{c.signal, c.mode}}, log.get());
        const ChildEnd end = inChild(standardError(), [&] {
            UnixCrashHandler handler(log.get(), dir.c_str(), &config, true, &report_);
            c.crash();
            // Mode 2 and 5 come back here.
            log->log(Log::INFO, "after the signal");
        });
        EXPECT_EQ(c.end.deathSignal, end.deathSignal) << end.describe();
        EXPECT_EQ(c.end.exitCode, end.exitCode) << end.describe();
        if (c.caught.empty()) {
            EXPECT_FALSE(log.contains("Caught signal")) << log.text();
            EXPECT_TRUE(log.has("custom crash action")) << log.text();
        } else {
            EXPECT_EQ(c.level, log.levelOf(c.caught)) << log.text();
            EXPECT_FALSE(log.has("custom crash action"));
        }
        EXPECT_EQ(c.dump, log.has("=> stack trace for the crashing process"));
        EXPECT_EQ(c.dump, log.has("<end of memory map>"));
        EXPECT_EQ(c.dump, log.has("technology report in " + dir));
        EXPECT_EQ(end.exitCode == 0, log.has("after the signal"));
    }
}

// The configuration is asked for the 17 signals in installation order; only signals with a
// known mode other than 0 get the handler (one-shot in mode 4); the destructor puts back what
// was there, and a handler made afterwards finds and saves the same again.
TEST_F(UnixCrashHandlerTest, InstallsByModeAndRestoresDispositions) {
    struct sigaction previous;
    std::memset(&previous, 0, sizeof(previous));
    previous.sa_handler = testHandler;
    ::sigaction(SIGUSR1, &previous, nullptr);
    ::signal(SIGUSR2, SIG_IGN);
    std::map<int, struct sigaction> before;
    for (int signal : UnixCrashHandler::SIGNALS) {
        before[signal] = dispositionOf(signal);
    }
    const std::map<int, int32_t> modes = {
        {SIGUSR1, 2}, {SIGUSR2, 4}, {SIGSEGV, 4}, {SIGHUP, 3}, {SIGTERM, 5},
        // Values no configuration should give leave the signal alone.
        {SIGINT, 1}, {SIGQUIT, 6}, {SIGPIPE, -1},
        // Not a signal the handler takes.
        {SIGBUS, 4},
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TableConfig config(modes);
        {
            UnixCrashHandler handler(log_.get(), "", &config, true, nullptr);
            EXPECT_EQ(&handler, UnixCrashHandler::getInstance());
            EXPECT_EQ(std::vector<int>(std::begin(UnixCrashHandler::SIGNALS), std::end(UnixCrashHandler::SIGNALS)),
                      config.asked);
            for (int signal : UnixCrashHandler::SIGNALS) {
                const auto mode = modes.find(signal);
                const bool installed = mode != modes.end() && mode->second >= 2 && mode->second <= 5;
                EXPECT_EQ(installed, isOurs(signal)) << signal;
                EXPECT_EQ(installed ? mode->second : 0, handler.getMode(signal)) << signal;
                if (installed) {
                    const struct sigaction now = dispositionOf(signal);
                    EXPECT_TRUE((now.sa_flags & SA_SIGINFO) != 0) << signal;
                    EXPECT_EQ(mode->second == 4, (now.sa_flags & SA_RESETHAND) != 0) << signal;
                } else {
                    EXPECT_TRUE(sameDisposition(before[signal], dispositionOf(signal))) << signal;
                }
            }
            EXPECT_FALSE(isOurs(SIGBUS));
            EXPECT_EQ(0, handler.getMode(SIGBUS));
            EXPECT_EQ(0, handler.getMode(0));
            EXPECT_EQ(0, handler.getMode(64));
        }
        EXPECT_EQ(nullptr, UnixCrashHandler::getInstance());
        for (int signal : UnixCrashHandler::SIGNALS) {
            EXPECT_TRUE(sameDisposition(before[signal], dispositionOf(signal))) << signal;
        }
    }
    EXPECT_EQ(testHandler, dispositionOf(SIGUSR1).sa_handler);
    EXPECT_EQ(SIG_IGN, dispositionOf(SIGUSR2).sa_handler);
    EXPECT_EQ("fine", log_.levelOf("Unix Crash Dump Handler initialized"));
}

// With the default debug-flag word crash dumps are suppressed: no disposition changes, the core
// file limit stays, and the handler says only that it was made. With the bit cleared the same
// configuration catches a segmentation fault.
TEST_F(UnixCrashHandlerTest, SuppressedByTheDebugFlagChangesNothing) {
    struct Restore {
        ~Restore() { technology::ws::detail::resetDebugFlags(word, ini); }
        uint64_t word = technology::ws::getDebugFlags();
        uint64_t ini = technology::ws::getIniDebugFlags();
    } restore;
    technology::ws::detail::resetDebugFlags(technology::ws::DEFAULT_DEBUG_FLAGS, technology::ws::DEFAULT_DEBUG_FLAGS);
    ASSERT_TRUE(technology::ws::isDebugFlagSet(0x800));

    std::map<int, struct sigaction> before;
    for (int signal : UnixCrashHandler::SIGNALS) {
        before[signal] = dispositionOf(signal);
    }
    struct rlimit coreBefore;
    ::getrlimit(RLIMIT_CORE, &coreBefore);
    DebugWordConfig config;
    {
        const bool skipCoreLimit = technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_SUPPRESS_CRASH_DUMP);
        UnixCrashHandler handler(log_.get(), dumpDir_.path().c_str(), &config, skipCoreLimit, &report_);
        for (int signal : UnixCrashHandler::SIGNALS) {
            EXPECT_TRUE(sameDisposition(before[signal], dispositionOf(signal))) << signal;
            EXPECT_EQ(0, handler.getMode(signal));
        }
        struct rlimit coreNow;
        ::getrlimit(RLIMIT_CORE, &coreNow);
        EXPECT_EQ(coreBefore.rlim_cur, coreNow.rlim_cur);
        EXPECT_EQ(coreBefore.rlim_max, coreNow.rlim_max);
    }
    const std::vector<std::string> expected = {"before the handler", "Unix Crash Dump Handler initialized"};
    EXPECT_EQ(expected, log_.messages());

    technology::ws::detail::resetDebugFlags(technology::ws::DEBUG_FLAG_ENABLE_SUBAGENT_DEREGISTRATION, 0);
    const ChildEnd end = inChild(standardError(), [&] {
        UnixCrashHandler handler(log_.get(), dumpDir_.path().c_str(), &config, true, &report_);
        for (int signal : {SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGSYS}) {
            if (handler.getMode(signal) != CrashHandlerConfig::MODE_DUMP_AND_CORE || !isOurs(signal)) {
                ::_exit(3);
            }
        }
        if (isOurs(SIGTERM) || isOurs(SIGINT) || isOurs(SIGPIPE)) {
            ::_exit(4);
        }
        ::raise(SIGSEGV);
    });
    EXPECT_EQ(SIGSEGV, end.deathSignal) << end.describe();
    EXPECT_TRUE(log_.has("Caught signal: 11, a core dump should emerge at " + dumpDir_.path())) << log_.text();
}

// Unless told to skip it, the handler lifts the core file limit and says what it is now; where
// it may not, it says why and leaves the limit.
TEST_F(UnixCrashHandlerTest, LiftsTheCoreFileLimitUnlessSkipped) {
    TableConfig config(Modes{{SIGSEGV, 4}});
    // What the child found: 'u' both limits unlimited, 'z' the soft limit zero and the hard one
    // as it was.
    const std::string result = dumpDir_.file("limit");
    struct rlimit parent;
    ::getrlimit(RLIMIT_CORE, &parent);
    auto run = [&](bool skip, bool hardZero) {
        return inChild(standardError(), [&, skip, hardZero] {
            struct rlimit start = {0, hardZero ? 0 : parent.rlim_max};
            ::setrlimit(RLIMIT_CORE, &start);
            if (hardZero) {
                // Without the resource capability, as an unprivileged worker runs; a run without
                // it has nothing to drop.
                __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
                __user_cap_data_struct data[2];
                if (::syscall(SYS_capget, &header, data) == 0) {
                    data[CAP_SYS_RESOURCE / 32].effective &= ~(1u << (CAP_SYS_RESOURCE % 32));
                    data[CAP_SYS_RESOURCE / 32].permitted &= ~(1u << (CAP_SYS_RESOURCE % 32));
                    ::syscall(SYS_capset, &header, data);
                }
            }
            UnixCrashHandler handler(log_.get(), "", &config, skip, nullptr);
            struct rlimit now;
            ::getrlimit(RLIMIT_CORE, &now);
            const char found = now.rlim_cur == RLIM_INFINITY && now.rlim_max == RLIM_INFINITY ? 'u'
                               : now.rlim_cur == 0 && now.rlim_max == start.rlim_max       ? 'z'
                                                                                           : '?';
            FILE* out = std::fopen(result.c_str(), "w");
            std::fputc(found, out);
            std::fclose(out);
        });
    };
    const std::string lifted =
        "Adapted core file size limit to rlim_cur: unlimited, rlim_max: unlimited (as in: ulimit -c unlimited) to "
        "ensure core dump creation";
    const std::string refused =
        "Failed to adapt core file size limit, setrlimit failed with error[1]:Operation not permitted";

    ChildEnd end = run(true, false);
    EXPECT_EQ(0, end.exitCode) << end.describe();
    EXPECT_EQ("z", bxtest::TempDir::read(result));
    EXPECT_FALSE(log_.contains("core file size limit"));

    end = run(false, true);
    EXPECT_EQ(0, end.exitCode) << end.describe();
    EXPECT_EQ("z", bxtest::TempDir::read(result));
    EXPECT_EQ("info", log_.levelOf(refused)) << log_.text();
    EXPECT_FALSE(log_.contains("Adapted"));

    // Lifting the soft limit up to an unlimited hard one needs no privilege.
    if (parent.rlim_max == RLIM_INFINITY) {
        end = run(false, false);
        EXPECT_EQ(0, end.exitCode) << end.describe();
        EXPECT_EQ("u", bxtest::TempDir::read(result));
        EXPECT_EQ("info", log_.levelOf(lifted)) << log_.text();
    }
}

// A crash while the dump lock is held (another thread dumping, or a second signal during a dump)
// still ends the process by its signal within the lock's bounded wait, without the dump; the
// technology's report still comes.
TEST_F(UnixCrashHandlerTest, CrashWhileTheDumpLockIsHeldStillDies) {
    TableConfig config(Modes{{SIGSEGV, 4}});
    const ChildEnd end = inChild(standardError(), [&] {
        UnixCrashHandler handler(log_.get(), dumpDir_.path().c_str(), &config, true, &report_);
        if (UnixCrashHandler::getDumpLock() == nullptr || !UnixCrashHandler::getDumpLock()->tryLock()) {
            ::_exit(3);
        }
        // A hang ends the child by SIGALRM, which the test would see.
        ::alarm(5);
        touchProtectedPage();
    });
    EXPECT_EQ(SIGSEGV, end.deathSignal) << end.describe();
    EXPECT_TRUE(log_.has("Caught signal: 11, a core dump should emerge at " + dumpDir_.path())) << log_.text();
    EXPECT_EQ("severe",
              log_.levelOf("Skipped the stack trace and the memory map: another crash dump holds the dump lock"));
    EXPECT_FALSE(log_.has("=> stack trace for the crashing process"));
    EXPECT_TRUE(log_.has("technology report in " + dumpDir_.path()));
}

// A log whose writer crashes while it holds the log's mutex.
class CrashingLog : public Log {
public:
    CrashingLog() : Log(nullptr) {}
    void checkFile() override {
        if (crashInside.exchange(false)) {
            ::raise(SIGSEGV);
        }
        Log::checkFile();
    }
    std::atomic<bool> crashInside{false};
};

// The handler never goes through the log's lock, so a crash inside a log write still gets its
// dump written and the process dies.
TEST_F(UnixCrashHandlerTest, CrashInsideTheLogStillDumpsAndDies) {
    CrashingLog log;
    log.setConsoleLevel(Log::NONE);
    log.setTechnology(Log::TECHNOLOGY_NATIVE);
    log.setLogFile(false, dumpDir_.file("crashing.log").c_str(), 10485760, false, true);
    log.log(Log::INFO, "opened");
    TableConfig config(Modes{{SIGSEGV, 4}});
    const ChildEnd end = inChild(standardError(), [&] {
        UnixCrashHandler handler(&log, dumpDir_.path().c_str(), &config, true, &report_);
        log.crashInside = true;
        log.log(Log::INFO, "the line that crashes");
    });
    EXPECT_EQ(SIGSEGV, end.deathSignal) << end.describe();
    bxtest::LogReader reader(&log);
    EXPECT_TRUE(reader.has("<end of stack trace>")) << reader.text();
    EXPECT_TRUE(reader.has("<end of memory map>")) << reader.text();
    EXPECT_FALSE(reader.has("the line that crashes"));
}

std::atomic<int> gMallocHookState{0};  // 0 idle, 1 crash on the next allocation, 2 counting
std::atomic<int> gAllocationsDuringCrash{0};

void crashOnAllocation(const volatile void*, size_t) {
    int expected = 1;
    if (gMallocHookState.compare_exchange_strong(expected, 2)) {
        ::raise(SIGSEGV);
    } else if (expected == 2) {
        ++gAllocationsDuringCrash;
    }
}

void ignoreRelease(const volatile void*) {}

// Reports how many allocations the handler made before the report ran.
class AllocationCountReport : public CustomCrashHandler {
public:
    void handleCrash(Log* log) override {
        CrashLogLine line(log, Log::SEVERE);
        line.append("allocations during the crash: ").appendNumber(gAllocationsDuringCrash.load()).write();
    }
};

// A crash inside malloc: the handler allocates nothing (the unwinder was loaded when it was
// installed), so an allocator lock held by the crashing thread cannot hang it.
TEST_F(UnixCrashHandlerTest, CrashInsideMallocAllocatesNothingAndDies) {
    if (__sanitizer_install_malloc_and_free_hooks == nullptr) {
        GTEST_SKIP() << "allocation hooks need a sanitizer build";
    }
    TableConfig config(Modes{{SIGSEGV, 4}});
    AllocationCountReport report;
    const ChildEnd end = inChild(standardError(), [&] {
        UnixCrashHandler handler(log_.get(), dumpDir_.path().c_str(), &config, true, &report);
        if (__sanitizer_install_malloc_and_free_hooks(crashOnAllocation, ignoreRelease) == 0) {
            ::_exit(3);
        }
        gMallocHookState = 1;
        void* volatile block = std::malloc(16);
        std::free(block);
    });
    EXPECT_EQ(SIGSEGV, end.deathSignal) << end.describe();
    EXPECT_TRUE(log_.has("<end of memory map>")) << log_.text();
    EXPECT_TRUE(log_.has("allocations during the crash: 0")) << log_.text();
}

// A technology report that throws does not stop the signal's ending.
TEST_F(UnixCrashHandlerTest, FailingTechnologyReportStillEndsTheProcess) {
    TableConfig config(Modes{{SIGSEGV, 4}});
    report_.fail = true;
    const ChildEnd end = inChild(standardError(), [&] {
        UnixCrashHandler handler(log_.get(), dumpDir_.path().c_str(), &config, true, &report_);
        ::raise(SIGSEGV);
    });
    EXPECT_EQ(SIGSEGV, end.deathSignal) << end.describe();
    EXPECT_TRUE(log_.has("technology report in " + dumpDir_.path())) << log_.text();
    EXPECT_EQ("severe", log_.levelOf("The technology's crash report failed"));
}

// Without a log the frames still reach standard error.
TEST_F(UnixCrashHandlerTest, WithoutALogTheTraceGoesToStandardError) {
    TableConfig config(Modes{{SIGSEGV, 4}});
    const ChildEnd end = inChild(standardError(), [&] {
        UnixCrashHandler handler(nullptr, "", &config, true, nullptr);
        ::raise(SIGSEGV);
    });
    EXPECT_EQ(SIGSEGV, end.deathSignal) << end.describe();
    const std::string console = standardErrorText();
    EXPECT_NE(std::string::npos, console.find(programName())) << console;
    EXPECT_EQ(std::string::npos, console.find("Caught signal")) << console;
}

}  // namespace
