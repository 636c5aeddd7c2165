/*
 * Drives AprProcess against the helper program named by BX_TEST_CHILD_HELPER, whose first argument
 * picks a behaviour such as exiting with a code, waiting, ignoring SIGTERM, stopping itself, or
 * reporting its working directory or an environment variable. The tests check start failures and
 * the messages they record, exit codes, deaths by signal reported as 128 plus the signal,
 * waitFor's polling, children reaped elsewhere, and terminate's SIGTERM, repeated SIGTERM and
 * SIGKILL steps. The process's clock and sleep are replaced through the util::detail hooks so
 * timeouts pass in milliseconds, and TearDown puts the real ones back. LogCapture collects the log
 * lines, which most tests count or match in order.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "util/AprPool.h"
#include "util/AprProcess.h"
#include "util/Log.h"

#ifndef BX_TEST_CHILD_HELPER
#error "BX_TEST_CHILD_HELPER names the child program built by tests/process/extra.cmake"
#endif

namespace {

using util::AprProcess;
using util::Log;

// Fake clock for the waiting loops: each sleep advances it by the requested time and really
// sleeps a few milliseconds, so that a child has time to react without the test taking the
// full 15 seconds of the stop sequence.
std::atomic<apr_time_t> gFakeNow{0};
// Counts every sleep, so tests can tell how many polls a wait made.
std::atomic<int> gSleeps{0};
apr_time_t fakeClock() { return gFakeNow.load(); }
void fakeSleep(apr_interval_time_t micros) {
    gSleeps.fetch_add(1);
    gFakeNow.fetch_add(micros);
    usleep(5000);
}

// A pipe whose write end a child inherits: the child writes one byte once it is ready.
class ReadyPipe {
public:
    // If pipe fails, both ends become -1; the fcntl and later reads then fail and awaitReady
    // returns false.
    ReadyPipe() {
        if (pipe(fds_) != 0) {
            fds_[0] = fds_[1] = -1;
        }
        // Only the read end is close-on-exec; the write end must survive exec so the helper can
        // write to the descriptor number given on its command line.
        fcntl(fds_[0], F_SETFD, FD_CLOEXEC);
    }
    ~ReadyPipe() {
        closeWriteEnd();
        if (fds_[0] >= 0) {
            close(fds_[0]);
        }
    }
    // The descriptor number as text, handed to the helper as an argument.
    std::string writeEnd() const { return std::to_string(fds_[1]); }
    void closeWriteEnd() {
        if (fds_[1] >= 0) {
            close(fds_[1]);
            fds_[1] = -1;
        }
    }
    // True when the child reported ready (false: it ended first).
    bool awaitReady() {
        // The parent's copy of the write end is closed first; otherwise read would never see
        // end-of-file if the child exits without writing.
        closeWriteEnd();
        char byte = 0;
        ssize_t n;
        do {
            n = read(fds_[0], &byte, 1);
        } while (n < 0 && errno == EINTR);
        return n == 1;
    }

private:
    int fds_[2];
};

// Blocks until the child has ended, without collecting it.
void awaitEndWithoutCollecting(pid_t pid) {
    // WNOWAIT leaves the child unreaped, so AprProcess can still collect it and report its code;
    // only EINTR causes a retry.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

class AprProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake clock and the sleep counter are globals, so each test starts them from zero.
        gFakeNow = 0;
        gSleeps = 0;
        log_->log(Log::INFO, "test starts");  // the file is open from here on
    }
    void TearDown() override {
        // Null puts back the real clock and sleep for the next test.
        util::detail::setProcessClockFunction(nullptr);
        util::detail::setProcessSleepFunction(nullptr);
    }

    void useFakeTime() {
        util::detail::setProcessClockFunction(fakeClock);
        util::detail::setProcessSleepFunction(fakeSleep);
    }

    apr_status_t startHelper(AprProcess& process, std::vector<std::string> arguments,
                             const char* const* environment = nullptr) {
        // The helper path serves as both the program and argv[0]; the pointers in argv stay valid
        // because arguments lives until start returns.
        arguments.insert(arguments.begin(), BX_TEST_CHILD_HELPER);
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        argv.push_back(nullptr);
        return process.start(BX_TEST_CHILD_HELPER, argv.data(), environment);
    }

    // The texts of the log lines written since the test started.
    std::vector<std::string> messages() { return log_.messages(); }
    // Lines whose text is exactly this one.
    int count(const std::string& text) {
        int n = 0;
        for (const std::string& message : messages()) {
            n += message == text ? 1 : 0;
        }
        return n;
    }
    static std::string pidText(pid_t pid) { return std::to_string(static_cast<int>(pid)); }

    bxtest::TempDir dir_;
    util::AprPool pool_{static_cast<apr_pool_t*>(nullptr), "AprProcessTest"};
    bxtest::LogCapture log_;
};

TEST_F(AprProcessTest, ExitCodesAreReportedAndThePidCleared) {
    // 128 equals the offset used for signals, so it shows a plain exit with that code is still
    // reported as an exit, not a signal.
    for (int code : {0, 1, 42, 128}) {
        SCOPED_TRACE(code);
        AprProcess process(log_.get(), pool_);
        ASSERT_EQ(0, startHelper(process, {"exit", std::to_string(code)}));
        pid_t pid = process.getPid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(1, count("Process created successfully, pid: " + pidText(pid)));
        EXPECT_EQ(code, process.wait());
        EXPECT_EQ(0, process.getPid());
        EXPECT_EQ(APR_PROC_EXIT, process.getExitWhy());
        EXPECT_EQ(1, count("Process " + pidText(pid) + " terminated, exitcode: " + std::to_string(code)));
        // Nothing left to wait for.
        EXPECT_EQ(-1, process.wait());
        EXPECT_FALSE(process.waitFor(100));
    }
    EXPECT_TRUE(log_->isFileOpen());
}

TEST_F(AprProcessTest, MissingExecutableIsRefusedAndTheLogStaysOpen) {
    AprProcess process(log_.get(), pool_);
    const char* argv[] = {"missing", nullptr};
    // The status for an absent executable is also kept as the last status, and no pid is set.
    EXPECT_EQ(20014, process.start(dir_.file("missing").c_str(), argv, nullptr));
    EXPECT_STREQ("Failed to create new process", process.getErrorMessage());
    EXPECT_STREQ("Executable not found", process.getErrorDetail());
    EXPECT_EQ(20014, process.getLastStatus());
    EXPECT_EQ(0, process.getPid());
    EXPECT_TRUE(log_->isFileOpen());
    EXPECT_FALSE(AprProcess::executableExists(dir_.file("missing").c_str()));
    EXPECT_TRUE(AprProcess::executableExists(BX_TEST_CHILD_HELPER));
}

TEST_F(AprProcessTest, FailedCreationRecordsAprTextAndReopensTheLog) {
    // Exists but cannot be executed: the creation itself fails, after the log was closed.
    std::string path = dir_.write("not-a-program", "text\n");
    // Without an execute bit, creation fails with a status other than the missing-executable one,
    // and the detail is APR's text for it.
    chmod(path.c_str(), 0644);
    AprProcess process(log_.get(), pool_);
    const char* argv[] = {"not-a-program", nullptr};
    apr_status_t status = process.start(path.c_str(), argv, nullptr);
    EXPECT_NE(0, status);
    EXPECT_NE(20014, status);
    EXPECT_STREQ("Failed to create new process", process.getErrorMessage());
    char text[100];
    apr_strerror(status, text, sizeof(text));
    EXPECT_STREQ(text, process.getErrorDetail());
    EXPECT_EQ(0, process.getPid());
    EXPECT_TRUE(log_->isFileOpen());
    // A failed start logs no success line with a zero pid.
    EXPECT_EQ(0, count("Process created successfully, pid: 0"));
}

TEST_F(AprProcessTest, SetErrorWithoutDetailUsesAprText) {
    // Works with a null log; setError returns the status it was given and, with no detail, takes
    // apr_strerror's text as the detail.
    AprProcess process(nullptr, pool_);
    EXPECT_EQ(APR_ENOENT, process.setError(APR_ENOENT, "Failed to set command type", nullptr));
    char text[100];
    EXPECT_STREQ(apr_strerror(APR_ENOENT, text, sizeof(text)), process.getErrorDetail());
    EXPECT_STREQ("Failed to set command type", process.getErrorMessage());
}

TEST_F(AprProcessTest, WaitForZeroAnswersFalseWithoutPolling) {
    useFakeTime();
    AprProcess process(log_.get(), pool_);
    ASSERT_EQ(0, startHelper(process, {"exit", "7"}));
    pid_t pid = process.getPid();
    // The child has ended but is not reaped, so a poll could collect it; a zero timeout still
    // answers false without polling or sleeping.
    awaitEndWithoutCollecting(pid);
    EXPECT_FALSE(process.waitFor(0));
    EXPECT_EQ(0, gSleeps.load());
    EXPECT_EQ(pid, process.getPid());  // not collected
    EXPECT_EQ(0, count("Process " + pidText(pid) + " terminated, exitcode: 7"));
    // A later poll sees the end at once.
    EXPECT_TRUE(process.waitFor(250));
    // Still no sleeps: the first poll, before any sleep, finds the ended child.
    EXPECT_EQ(0, gSleeps.load());
    EXPECT_EQ(7, process.getExitCode());
    EXPECT_EQ(0, process.getPid());
    EXPECT_EQ(1, count("Process " + pidText(pid) + " terminated, exitcode: 7"));
}

TEST_F(AprProcessTest, WaitForPollsEvery100MillisecondsUntilTheTimeOut) {
    useFakeTime();
    AprProcess process(log_.get(), pool_);
    ReadyPipe ready;
    ASSERT_EQ(0, startHelper(process, {"wait", ready.writeEnd()}));
    ASSERT_TRUE(ready.awaitReady());
    // The helper keeps waiting after reporting ready; in fake time 250 ms covers three 100 ms
    // sleeps, after which the timeout has passed.
    EXPECT_FALSE(process.waitFor(250));
    EXPECT_EQ(3, gSleeps.load());  // polls at 0, 100 and 200 ms
    EXPECT_NE(0, process.getPid());
    EXPECT_EQ(0, process.sendSignal(SIGKILL));
    // 137 is 128 plus 9, the number of SIGKILL.
    EXPECT_EQ(137, process.wait());
}

TEST_F(AprProcessTest, DeathBySignalIsReportedAs128PlusTheSignal) {
    AprProcess process(log_.get(), pool_);
    ReadyPipe ready;
    ASSERT_EQ(0, startHelper(process, {"wait", ready.writeEnd()}));
    ASSERT_TRUE(ready.awaitReady());
    pid_t pid = process.getPid();
    EXPECT_EQ(0, process.sendSignal(SIGKILL));
    EXPECT_EQ(1, count("Signal 9 sent to process " + pidText(pid)));
    EXPECT_EQ(137, process.wait());
    EXPECT_TRUE(APR_PROC_CHECK_SIGNALED(process.getExitWhy()));
    EXPECT_EQ(1, count("Process " + pidText(pid) + " terminated, exitcode: 137 (signal: 9)"));
}

TEST_F(AprProcessTest, SignalAfterCollectionDoesNothing) {
    AprProcess process(log_.get(), pool_);
    ASSERT_EQ(0, startHelper(process, {"exit", "0"}));
    ASSERT_EQ(0, process.wait());
    // Equal line counts before and after show that signalling a collected process logs nothing.
    size_t before = messages().size();
    EXPECT_EQ(0, process.sendSignal(SIGTERM));
    EXPECT_EQ(before, messages().size());
}

TEST_F(AprProcessTest, ChildCollectedElsewhereGivesMinusOneNotAStaleCode) {
    useFakeTime();
    AprProcess process(log_.get(), pool_);
    ASSERT_EQ(0, startHelper(process, {"exit", "0"}));
    pid_t pid = process.getPid();
    int status = 0;
    // Reaping the child here leaves AprProcess holding a pid that no longer exists.
    ASSERT_EQ(pid, waitpid(pid, &status, 0));

    // The signal finds no process, which is logged with the extra note, yet sendSignal still
    // returns 0.
    EXPECT_EQ(0, process.sendSignal(SIGTERM));
    EXPECT_EQ(1, count("Signal 15 sent to process " + pidText(pid) + "; it seems that it does not exist anymore"));

    // The exit code field still holds its initial 0, which would read as a clean exit.
    EXPECT_EQ(-1, process.wait());
    EXPECT_EQ(0, process.getPid());
    // Three identical failures: the log collapses the second and third into a repeat notice.
    log_->log(Log::INFO, "test ends");
    std::vector<std::string> seen = messages();
    auto failure = std::find_if(seen.begin(), seen.end(), [&](const std::string& message) {
        return message.rfind("Failed to wait for child process " + pidText(pid) + ": ", 0) == 0;
    });
    ASSERT_NE(seen.end(), failure);
    ASSERT_NE(seen.end(), failure + 1);
    EXPECT_EQ("... last message repeated 2 times ...", *(failure + 1));
    EXPECT_EQ(2, gSleeps.load());  // between the three attempts
}

TEST_F(AprProcessTest, StoppedChildIsContinuedAndCollected) {
    useFakeTime();
    AprProcess process(log_.get(), pool_);
    // The helper stops itself before exiting with 5; one failed wait attempt and one sleep come
    // before the child is continued and collected.
    ASSERT_EQ(0, startHelper(process, {"stop-then-exit", "5"}));
    pid_t pid = process.getPid();
    EXPECT_EQ(5, process.wait());
    EXPECT_EQ(1, gSleeps.load());
    int failures = 0;
    for (const std::string& message : messages()) {
        failures += message.rfind("Failed to wait for child process " + pidText(pid) + ": ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(1, failures);
    EXPECT_EQ(1, count("Process " + pidText(pid) + " terminated, exitcode: 5"));
}

TEST_F(AprProcessTest, StopSequenceEndsAChildThatIgnoresSigterm) {
    useFakeTime();
    AprProcess process(log_.get(), pool_);
    ReadyPipe ready;
    ASSERT_EQ(0, startHelper(process, {"ignore-term", ready.writeEnd()}));
    ASSERT_TRUE(ready.awaitReady());
    pid_t pid = process.getPid();
    const std::string p = pidText(pid);

    // The helper ignores SIGTERM, so terminate goes through every step: SIGTERM, a second SIGTERM
    // after 10 s, then SIGKILL, giving 128 plus 9.
    EXPECT_EQ(137, process.terminate());
    EXPECT_EQ(0, process.getPid());
    // Fake time counts microseconds, so at least 15 s passed during the sequence.
    EXPECT_GE(gFakeNow.load(), 15000 * 1000);

    std::vector<std::string> expected = {
        "Signal 15 sent to process " + p,
        "Waiting for master agent to terminate...",
        "Still waiting after 10s, resending SIGTERM...",
        "Signal 15 sent to process " + p,
        "Master did not terminate gracefully, sending SIGKILL",
        "Signal 9 sent to process " + p,
        "Process " + p + " terminated, exitcode: 137 (signal: 9)",
    };
    // Each expected line is searched for after the previous match, so other lines may come between
    // but the order must hold.
    std::vector<std::string> seen = messages();
    auto from = seen.begin();
    for (const std::string& text : expected) {
        auto at = std::find(from, seen.end(), text);
        ASSERT_NE(seen.end(), at) << "missing or out of order: " << text;
        from = at + 1;
    }
}

TEST_F(AprProcessTest, StopSequenceEndsAtTheFirstSigtermWhenTheChildObeys) {
    useFakeTime();
    AprProcess process(log_.get(), pool_);
    ReadyPipe ready;
    ASSERT_EQ(0, startHelper(process, {"wait", ready.writeEnd()}));
    ASSERT_TRUE(ready.awaitReady());
    pid_t pid = process.getPid();
    // 143 is 128 plus SIGTERM's 15; the child obeyed the first signal, so none was resent.
    EXPECT_EQ(143, process.terminate());
    EXPECT_EQ(0, count("Still waiting after 10s, resending SIGTERM..."));
    EXPECT_EQ(1, count("Process " + pidText(pid) + " terminated, exitcode: 143 (signal: 15)"));
    // Without a child there is nothing to stop.
    EXPECT_EQ(-1, process.terminate());
}

TEST_F(AprProcessTest, BlockingWaitOnOneThreadSignalFromAnother) {
    AprProcess process(log_.get(), pool_);
    ReadyPipe ready;
    ASSERT_EQ(0, startHelper(process, {"wait", ready.writeEnd()}));
    ASSERT_TRUE(ready.awaitReady());
    std::atomic<int> code{-2};
    // wait blocks on another thread while this one signals, so sendSignal and wait run at the same
    // time on one object.
    std::thread waiter([&] { code = process.wait(); });
    EXPECT_EQ(0, process.sendSignal(SIGTERM));
    waiter.join();
    EXPECT_EQ(143, code.load());
    EXPECT_EQ(0, process.getPid());
    // After the waiter has collected the child, signalling does nothing and returns 0.
    EXPECT_EQ(0, process.sendSignal(SIGTERM));
}

TEST_F(AprProcessTest, WorkingDirectoryAndEnvironmentReachTheChild) {
    {
        AprProcess process(log_.get(), pool_);
        // The working directory is empty until one is set.
        EXPECT_STREQ("", process.getWorkingDirectory());
        std::string dir = dir_.path() + "/work";
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        process.setWorkingDirectory(dir.c_str());
        EXPECT_EQ(dir, process.getWorkingDirectory());
        ASSERT_EQ(0, startHelper(process, {"cwd", dir_.file("cwd.txt")}));
        EXPECT_EQ(0, process.wait());
        char real[4096];
        // The helper's text is compared with the resolved path, because the directory it reports
        // has any symbolic links resolved.
        ASSERT_NE(nullptr, realpath(dir.c_str(), real));
        EXPECT_EQ(std::string(real), bxtest::TempDir::read(dir_.file("cwd.txt")));
    }
    {
        // An environment given is exactly what the child gets.
        setenv("BX_PARENT_ONLY", "1", 1);
        AprProcess process(log_.get(), pool_);
        const char* environment[] = {"BX_CHILD_VALUE=abc def", nullptr};
        ASSERT_EQ(0, startHelper(process, {"env", "BX_CHILD_VALUE", dir_.file("env1.txt")}, environment));
        EXPECT_EQ(0, process.wait());
        EXPECT_EQ("abc def", bxtest::TempDir::read(dir_.file("env1.txt")));
        AprProcess second(log_.get(), pool_);
        // BX_PARENT_ONLY is set in this process but absent from the given list, so the child
        // reports "(unset)".
        ASSERT_EQ(0, startHelper(second, {"env", "BX_PARENT_ONLY", dir_.file("env2.txt")}, environment));
        EXPECT_EQ(0, second.wait());
        EXPECT_EQ("(unset)", bxtest::TempDir::read(dir_.file("env2.txt")));
    }
    {
        // Without one, the child inherits ours.
        AprProcess process(log_.get(), pool_);
        ASSERT_EQ(0, startHelper(process, {"env", "BX_PARENT_ONLY", dir_.file("env3.txt")}));
        EXPECT_EQ(0, process.wait());
        // Removed once the child has finished, so later tests do not see the variable.
        unsetenv("BX_PARENT_ONLY");
        EXPECT_EQ("1", bxtest::TempDir::read(dir_.file("env3.txt")));
    }
}

}  // namespace
