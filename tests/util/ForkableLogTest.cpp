/*
 * Tests a file log that forked processes share: a shared block holds the current file index and a
 * byte counter per file, and each process moves from x.N.log to the next file once that file's
 * counter reaches the size limit. makeLog builds each log with console output off and the process
 * id in every line. forkChild and waitChild run writers in child processes and collect their exit
 * codes. countLines and processTags then read the directory back, so tests can check that each
 * line landed exactly once, under its own process's id, and that files rotate at the limit. Other
 * tests break the lock, the directory or the open file and check the warnings and state that
 * follow.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "support/Text.h"
#include "support/TempDir.h"
#include "util/ForkableLog.h"
#include "util/InterprocessMutex.h"
#include "util/Path.h"

namespace {

using util::ForkableLog;
using util::Log;

using bxtest::str;

// Runs body in a forked child and answers its pid; the child's exit code is body's result.
pid_t forkChild(const std::function<int()>& body) {
    // Flushes every stdio output stream first, so text buffered in the parent is not copied into
    // the child and written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // An exception from body becomes exit code 2, so it fails the parent's check instead of
        // unwinding through the test runner copied into the child.
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 2;
        }
        // _exit skips atexit handlers, static destructors and stdio flushing, so the child never
        // runs the test framework's teardown as a second process.
        _exit(code);
    }
    // Only the parent gets here, with the child's pid.
    return pid;
}

// Answers the child's exit code, or -1 when waitpid fails or the child ended by a signal, so a
// crashed child never reads as 0.
int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Every "tag" line of every x.*.log file, counted.
std::map<std::string, int> countLines(const std::string& dir, std::vector<std::string>* files = nullptr) {
    // Keys are the text after the first "[] " of a line, so a line ending in "[] parent before
    // fork" adds one to counts["parent before fork"]; lines without that marker are not counted.
    std::map<std::string, int> counts;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // A prefix test: rfind from position 0 can only match at the start, so only x.* files are
        // read and have their names collected.
        if (name.rfind("x.", 0) != 0) {
            continue;
        }
        if (files != nullptr) {
            files->push_back(name);
        }
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            size_t at = line.find("[] ");
            if (at != std::string::npos) {
                ++counts[line.substr(at + 3)];
            }
        }
    }
    return counts;
}

// The process tag of every line, by the first two words of its text.
std::map<std::string, std::set<std::string>> processTags(const std::string& dir) {
    std::map<std::string, std::set<std::string>> tags;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            // The process tag is the text between the first " [" and the next "] ", which
            // FLAG_PROCESS_ID fills with the writer's pid, as the two-children test checks against
            // getpid().
            size_t open = line.find(" [");
            size_t close = line.find("] ", open);
            size_t text = line.find("[] ");
            if (open == std::string::npos || close == std::string::npos || text == std::string::npos) {
                continue;
            }
            std::string words = line.substr(text + 3);
            words = words.substr(0, words.find(' ', words.find(' ') + 1));
            tags[words].insert(line.substr(open + 2, close - open - 2));
        }
    }
    return tags;
}

off_t sizeOf(const std::string& path) {
    struct stat info;
    // Answers -1 when stat fails, so a missing file fails every size check below.
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

class ForkableLogTest : public ::testing::Test {
protected:
    std::unique_ptr<ForkableLog> makeLog(uint64_t maxSize) {
        std::unique_ptr<ForkableLog> log(new ForkableLog(nullptr));
        // Console output off keeps test output quiet; tests that check warnings raise the level
        // again.
        log->setConsoleLevel(Log::NONE);
        log->setFlags(Log::FLAG_PROCESS_ID);
        // The file is named x.log here but is written as x.<index>.log, starting with x.0.log, as
        // the next tests check.
        EXPECT_EQ(0, log->setLogFile(false, dir_.file("x.log").c_str(), maxSize, false, true));
        return log;
    }

    // Two children (and the parent) write lines; answers the children's exit codes.
    std::vector<int> writeFromChildren(ForkableLog& log, int linesPerChild) {
        std::vector<pid_t> children;
        // Both children are forked before either is waited for, so they write into the log at the
        // same time.
        for (int c = 0; c < 2; ++c) {
            children.push_back(forkChild([&log, c, linesPerChild] {
                for (int i = 0; i < linesPerChild; ++i) {
                    log.log(Log::INFO, "child %d line %03d ..............................", c, i);
                }
                // Exit code 3 marks a child whose log reported a failure; waitChild turns a crash
                // into -1.
                return log.hasFailed() ? 3 : 0;
            }));
        }
        std::vector<int> codes;
        for (pid_t child : children) {
            codes.push_back(waitChild(child));
        }
        return codes;
    }

    bxtest::TempDir dir_;
};

TEST_F(ForkableLogTest, SharedBlockStartsAtIndexZero) {
    ForkableLog log(nullptr);
    // A new log starts with shared index 0 and a zero byte count for each file.
    EXPECT_EQ(0u, log.getSharedIndex());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(0u, log.getSharedCounter(i));
    }
    EXPECT_FALSE(log.isFileOpen());  // no file set yet
}

TEST_F(ForkableLogTest, CreatorOpensTheFirstFileBeforeWorkersFork) {
    std::unique_ptr<ForkableLog> log = makeLog(100000);
    EXPECT_TRUE(log->isFileOpen());
    EXPECT_EQ(dir_.file("x.0.log"), str(log->getFileName()));
}

// The shared counter reaching the size limit exactly makes the file full: the next line starts
// the next file.
TEST_F(ForkableLogTest, RotationStartsWhenTheSharedCountReachesExactlyTheLimit) {
    // Measures how many bytes one line adds to the shared counter, so the limits below follow the
    // real line length, including the pid's width.
    std::unique_ptr<ForkableLog> probe = makeLog(100000);
    probe->log(Log::INFO, "line %d", 1);
    const uint64_t line = probe->getSharedCounter(0);
    ASSERT_GT(line, 0u);
    probe.reset();

    const struct {
        uint64_t limit;
        int indexOfTheThirdLine;
    } cases[] = {{2 * line, 1}, {2 * line + 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        // Each case writes into its own fresh directory, so its files start at x.0.log with no
        // earlier lines.
        bxtest::TempDir dir;
        ForkableLog log(nullptr);
        log.setConsoleLevel(Log::NONE);
        log.setFlags(Log::FLAG_PROCESS_ID);
        ASSERT_EQ(0, log.setLogFile(false, dir.file("x.log").c_str(), c.limit, false, true));
        log.log(Log::INFO, "line %d", 1);
        log.log(Log::INFO, "line %d", 2);
        EXPECT_EQ(0u, log.getSharedIndex());
        log.log(Log::INFO, "line %d", 3);
        EXPECT_EQ(static_cast<uint32_t>(c.indexOfTheThirdLine), log.getSharedIndex());
        EXPECT_EQ(c.indexOfTheThirdLine, log.getFileIndex());
    }
}

TEST_F(ForkableLogTest, TwoChildrenRotateOnceTogetherAndLoseNoLine) {
    const uint64_t limit = 2000;
    std::unique_ptr<ForkableLog> log = makeLog(limit);
    // Written before the fork, so it is in x.0.log ahead of any child line.
    log->log(Log::INFO, "parent before fork");
    std::vector<int> codes = writeFromChildren(*log, 40);
    EXPECT_EQ((std::vector<int>{0, 0}), codes);
    log->log(Log::INFO, "parent after children");

    std::vector<std::string> files;
    std::map<std::string, int> counts = countLines(dir_.path(), &files);
    EXPECT_EQ(1, counts["parent before fork"]);
    EXPECT_EQ(1, counts["parent after children"]);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 40; ++i) {
            char text[80];
            std::snprintf(text, sizeof(text), "child %d line %03d ..............................", c, i);
            EXPECT_EQ(1, counts[text]) << text;
        }
    }
    // Each process tags its lines with its own id.
    std::map<std::string, std::set<std::string>> tags = processTags(dir_.path());
    ASSERT_EQ(1u, tags["child 0"].size());
    ASSERT_EQ(1u, tags["child 1"].size());
    EXPECT_EQ((std::set<std::string>{std::to_string(getpid())}), tags["parent before"]);
    EXPECT_EQ(tags["parent before"], tags["parent after"]);
    // The two children differ from each other and from the parent, so a line's tag tells which
    // process wrote it.
    EXPECT_NE(tags["child 0"], tags["child 1"]);
    EXPECT_EQ(0u, tags["parent before"].count(*tags["child 0"].begin()));
    EXPECT_EQ(0u, tags["parent before"].count(*tags["child 1"].begin()));

    // About 6.5 KB in 2000-byte files: 0, 1, 2 full, 3 in use; each full file was filled by
    // all processes together (one rotation per file), so none is far beyond the limit.
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"x.0.log", "x.1.log", "x.2.log", "x.3.log"}), files);
    for (const char* full : {"x.0.log", "x.1.log", "x.2.log"}) {
        off_t size = sizeOf(dir_.file(full));
        EXPECT_GE(size, static_cast<off_t>(limit)) << full;
        // Allows up to three lines of under 120 bytes past the limit, at most one per writing
        // process.
        EXPECT_LT(size, static_cast<off_t>(limit + 3 * 120)) << full;
    }
    EXPECT_EQ(3u, log->getSharedIndex());
    EXPECT_EQ(3, log->getFileIndex());  // the parent followed
    // The shared counter for file 3 equals the bytes in x.3.log, so the lines of every process
    // were added to the one counter.
    EXPECT_EQ(static_cast<uint32_t>(sizeOf(dir_.file("x.3.log"))), log->getSharedCounter(3));
}

TEST_F(ForkableLogTest, WorkersForkedWhileTheFileIsClosedAppendInsteadOfTruncating) {
    std::unique_ptr<ForkableLog> log = makeLog(100000);
    log->log(Log::INFO, "parent line one");
    // The child-process starter closes the log around each fork.
    log->closeFile();
    // Children inherit the closed log, and the test expects them to add to x.0.log rather than
    // empty it.
    std::vector<int> codes = writeFromChildren(*log, 10);
    log->reopen();
    log->log(Log::INFO, "parent line two");
    EXPECT_EQ((std::vector<int>{0, 0}), codes);
    std::vector<std::string> files;
    std::map<std::string, int> counts = countLines(dir_.path(), &files);
    // Still one file: 22 lines are far below the 100000 limit.
    EXPECT_EQ((std::vector<std::string>{"x.0.log"}), files);
    EXPECT_EQ(1, counts["parent line one"]);
    EXPECT_EQ(1, counts["parent line two"]);
    // 22 distinct texts, both parent lines and all 20 child lines, so no process truncated what
    // another had written.
    EXPECT_EQ(22u, counts.size());
}

TEST_F(ForkableLogTest, AProcessBehindFollowsWithoutEmptying) {
    std::unique_ptr<ForkableLog> log = makeLog(1000);
    // A child fills x.0.log and rotates to x.1.log; the parent did not see it happen.
    int code = waitChild(forkChild([&log] {
        // Each line has over 50 bytes of text, so 30 of them pass 1000 bytes and the loop ends by
        // the child's own rotation.
        for (int i = 0; i < 30 && log->getFileIndex() == 0; ++i) {
            log->log(Log::INFO, "child %d ................................................", i);
        }
        log->log(Log::INFO, "child wrote into the next file");
        // Exit 4 if the child did not reach x.1.log.
        return log->getFileIndex() == 1 ? 0 : 4;
    }));
    ASSERT_EQ(0, code);
    // The parent's own index is still 0 while the shared index already says 1.
    EXPECT_EQ(0, log->getFileIndex());
    EXPECT_EQ(1u, log->getSharedIndex());
    log->log(Log::INFO, "parent follows");
    EXPECT_EQ(1, log->getFileIndex());
    std::map<std::string, int> counts = countLines(dir_.path());
    // The child's line is still in x.1.log after the parent moved to it, so following did not
    // empty the file.
    EXPECT_EQ(1, counts["child wrote into the next file"]);
    EXPECT_EQ(1, counts["parent follows"]);
}

TEST_F(ForkableLogTest, DestructorInAChildLeavesTheMutexToTheParent) {
    std::unique_ptr<ForkableLog> log = makeLog(1000);
    int code = waitChild(forkChild([&log] {
        // Destroys the child's copy of the log before exiting; the parent's copy must keep
        // working.
        log.reset();
        return 0;
    }));
    ASSERT_EQ(0, code);
    // The parent still rotates under the shared mutex.
    log->setConsoleLevel(Log::WARNING);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 30 && log->getFileIndex() == 0; ++i) {
        log->log(Log::INFO, "line %d ................................................", i);
    }
    std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, log->getFileIndex());
    EXPECT_EQ(1u, log->getSharedIndex());
    // No rotation warning means the parent could still lock the shared mutex after the child's
    // destructor ran.
    EXPECT_EQ(std::string::npos, console.find("Unable to rotate")) << console;
}

TEST_F(ForkableLogTest, FailedNextFileIsReportedOnceAndStopsRotation) {
    std::unique_ptr<ForkableLog> log = makeLog(1000);
    log->setConsoleLevel(Log::WARNING);
    // Removing the directory makes opening x.1.log fail once x.0.log is full; 40 lines of over 50
    // bytes pass the 1000-byte limit.
    std::filesystem::remove_all(dir_.path());
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i) {
        log->log(Log::INFO, "line %d ................................................", i);
    }
    std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log->hasFailed());
    EXPECT_FALSE(log->isFileOpen());
    size_t first = console.find("Unable to open next log file");
    ASSERT_NE(std::string::npos, first) << console;
    // The open failure is reported a single time even though later lines keep arriving.
    EXPECT_EQ(std::string::npos, console.find("Unable to open next log file", first + 1));
    EXPECT_NE(std::string::npos, console.find("Cannot open log file"));
}

// Reaches the rotation mutex so that a test can make its lock fail.
class ProbedForkableLog : public ForkableLog {
public:
    ProbedForkableLog() : ForkableLog(nullptr) {}
    // Hands the base class's blockMutex() to the test.
    util::InterprocessMutex* rotationMutex() const { return blockMutex(); }
};

TEST_F(ForkableLogTest, LockFailureWarnsOnceAndLinesStillReachTheFile) {
    ProbedForkableLog log;
    log.setConsoleLevel(Log::WARNING);
    // Without the process id flag, the warning line starts with exactly "warning [] ", the text
    // matched below.
    log.setFlags(0);
    ASSERT_EQ(0, log.setLogFile(false, dir_.file("x.log").c_str(), 1000, false, true));
    // A destroyed mutex refuses every lock (EINVAL); rebuilt below for the destructor.
    util::InterprocessMutex* mutex = log.rotationMutex();
    // The storage stays where the log points, so each later lock attempt meets the destroyed
    // mutex.
    mutex->~InterprocessMutex();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i) {
        log.log(Log::INFO, "line %02d ................................................", i);
    }
    std::string console = ::testing::internal::GetCapturedStderr();
    // Placement new rebuilds the mutex in the same storage, so the log's destructor finds a live
    // mutex.
    new (mutex) util::InterprocessMutex();

    const std::string warning =
        "warning [] Unable to rotate log file: pthread_mutex_lock failed: 22 (suppressing this warning)";
    size_t first = console.find(warning);
    ASSERT_NE(std::string::npos, first) << console;
    EXPECT_EQ(std::string::npos, console.find("Unable to rotate", first + warning.size())) << console;
    // No rotation: every line, and the warning, went into the first file.
    EXPECT_EQ(0, log.getFileIndex());
    EXPECT_EQ(0u, log.getSharedIndex());
    std::vector<std::string> files;
    std::map<std::string, int> counts = countLines(dir_.path(), &files);
    EXPECT_EQ((std::vector<std::string>{"x.0.log"}), files);
    // 41 distinct texts: the 40 lines and the warning itself, which was also written into x.0.log.
    EXPECT_EQ(41u, counts.size());
    // Over 3000 bytes in file 0 against a limit of 1000 shows that lines kept being written while
    // rotation could not happen.
    EXPECT_GT(log.getSharedCounter(0), 1000u * 3);
}

}  // namespace
