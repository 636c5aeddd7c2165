/*
 * Tests util::Log by reading back the numbered files it writes. makeLog builds a log with the
 * console off that writes into a fresh temporary directory, and SetUp swaps the log's clock for
 * fixedClock so whole lines can be compared verbatim. The tests cover line layout, level
 * thresholds, collapsing of repeats, text held before a file is set, size rotation, naming of
 * first files, directory modes, descriptor and symlink handling, reopening, and writing across
 * fork. LogAgeingTest fabricates files with chosen modification times and checks which ones a call
 * to setLogFile deletes. The clock hook is global, so TearDown removes it for the next test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Text.h"
#include "support/TempDir.h"
#include "util/Log.h"
#include "util/Path.h"

namespace {

using util::Log;
using util::String;

using bxtest::str;

// A missing file fails the stream at once and yields an empty vector; each element is one line
// without its newline.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// lstat, not stat, so a symlink counts as present even when its target is gone.
bool fileExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// 2024-05-01 10:00:00.123456 UTC in microseconds.
const apr_time_t FIXED_TIME = APR_INT64_C(1714557600) * APR_USEC_PER_SEC + 123456;
// Value the fixed clock reports; SetUp resets it so no test inherits another's clock reading.
apr_time_t gClockValue = FIXED_TIME;
apr_time_t fixedClock() { return gClockValue; }

// Rebuilds the eight-hex-digit thread tag the expected lines carry: the high half of the pthread
// handle is XORed into the low half and printed zero-padded. LineForEachFlagCombination fails if
// Log folds the handle differently.
std::string threadTag() {
    uint64_t handle = static_cast<uint64_t>(pthread_self());
    char text[16];
    // Sixteen bytes leave room for the eight digits and the terminator.
    std::snprintf(text, sizeof(text), "%08x", static_cast<uint32_t>(handle ^ (handle >> 32)));
    return text;
}

// A log with the console off and a file in a fresh directory; the clock is fixed.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        gClockValue = FIXED_TIME;
        util::detail::setLogClockFunction(fixedClock);
    }
    // Passing nullptr hands the log back its real clock; LineMatchesTheFormatWithTheRealClock uses
    // the same call inside a test.
    void TearDown() override { util::detail::setLogClockFunction(nullptr); }

    // The configured name is not the file written: the log inserts an index before the extension,
    // so "c.log" is written as "c.0.log". The EXPECT records a failure but still returns the log,
    // so the caller's reads of the file report the damage.
    std::unique_ptr<Log> makeLog(const std::string& name, uint64_t maxSize = 10485760) {
        std::unique_ptr<Log> log(new Log(nullptr));
        log->setConsoleLevel(Log::NONE);
        EXPECT_EQ(0, log->setLogFile(false, dir_.file(name).c_str(), maxSize, false, true));
        return log;
    }

    bxtest::TempDir dir_;
};

// Per the table, flag 1 adds milliseconds, 2 microseconds (3 prints like 2), 4 the process id and
// 8 the thread tag, with both ids joined by a slash. Technology 1 to 3 fills the brackets with a
// name padded to six characters, 0 leaves them empty, and the level name is padded to seven.
TEST_F(LogTest, LineForEachFlagCombination) {
    const std::string pid = std::to_string(getpid());
    const std::string tid = threadTag();
    const struct {
        uint64_t flags;
        int technology;
        std::string expected;
    } cases[] = {
        {0, 0, "2024-05-01 10:00:00 UTC info    [] hello"},
        {1, 0, "2024-05-01 10:00:00 UTC.123 info    [] hello"},
        {2, 0, "2024-05-01 10:00:00 UTC.123456 info    [] hello"},
        {3, 0, "2024-05-01 10:00:00 UTC.123456 info    [] hello"},
        {4, 1, "2024-05-01 10:00:00 UTC [" + pid + "] info    [native] hello"},
        {8, 2, "2024-05-01 10:00:00 UTC [" + tid + "] info    [java  ] hello"},
        {12, 3, "2024-05-01 10:00:00 UTC [" + pid + "/" + tid + "] info    [dotnet] hello"},
        {14, 1, "2024-05-01 10:00:00 UTC.123456 [" + pid + "/" + tid + "] info    [native] hello"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "flags" + std::to_string(n++);
        // Each case gets its own file, so the one line read belongs to that case alone.
        std::unique_ptr<Log> log = makeLog(name + ".log");
        log->setFlags(c.flags);
        log->setTechnology(c.technology);
        log->log(Log::INFO, "%s", "hello");
        std::vector<std::string> lines = readLines(dir_.file(name + ".0.log"));
        ASSERT_EQ(1u, lines.size()) << c.flags;
        EXPECT_EQ(c.expected, lines[0]) << "flags " << c.flags;
    }
}

// The real clock makes the time unpredictable, so only the shape is matched; logMessage is given
// its own technology, which replaces the log's for that line.
TEST_F(LogTest, LineMatchesTheFormatWithTheRealClock) {
    util::detail::setLogClockFunction(nullptr);
    std::unique_ptr<Log> log = makeLog("real.log");
    log->setFlags(14);
    log->setTechnology(Log::TECHNOLOGY_NATIVE);
    log->log(Log::WARNING, "disk %s at %d%%", "/var", 93);
    log->logMessage(Log::SEVERE, "as is", Log::TECHNOLOGY_DOTNET);
    std::vector<std::string> lines = readLines(dir_.file("real.0.log"));
    ASSERT_EQ(2u, lines.size());
    // Matches " [<pid>/<eight hex digits>] " as flags 4 and 8 together print it.
    std::string tag = R"( \[)" + std::to_string(getpid()) + R"(/[0-9a-f]{8}\] )";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} UTC\.\d{6})" + tag +
                                                      R"(warning \[native\] disk /var at 93%)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(.* UTC\.\d{6})" + tag + R"(severe  \[dotnet\] as is)")))
        << lines[1];
}

// Text that is not the format argument must reach the file unchanged: logMessage writes its text
// as is, and an argument of log is substituted without being read as a format again.
TEST_F(LogTest, OutsideTextIsNeverAFormat) {
    std::unique_ptr<Log> log = makeLog("fmt.log");
    log->setFlags(0);
    log->logMessage(Log::INFO, "100%s %n %x done");
    log->log(Log::INFO, "user said %s", "%s%s%n");
    std::vector<std::string> lines = readLines(dir_.file("fmt.0.log"));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("2024-05-01 10:00:00 UTC info    [] 100%s %n %x done", lines[0]);
    EXPECT_EQ("2024-05-01 10:00:00 UTC info    [] user said %s%s%n", lines[1]);
}

// Per the table, a message goes to the file when its level is at least the file level and to
// stderr when it is at least the console level. For {8, 4, 5}: 5 < 8 keeps it off the file, 5 >= 4
// puts it on the console. isEnabled is true when either side would take it. A file that never gets
// a line is never created.
TEST_F(LogTest, Thresholds) {
    const struct {
        int fileLevel;
        int consoleLevel;
        int level;
        bool toFile;
        bool toConsole;
    } cases[] = {
        {4, 4, 3, false, false}, {4, 4, 4, true, true},  {4, 4, 7, true, true},  {4, 8, 6, true, false},
        {8, 4, 5, false, true},  {8, 8, 7, false, false}, {0, 8, 0, true, false}, {6, 2, 7, true, true},
        {7, 7, 6, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "t" + std::to_string(n++);
        std::unique_ptr<Log> log = makeLog(name + ".log");
        log->setLevel(c.fileLevel);
        log->setConsoleLevel(c.consoleLevel);
        // Checked before logging, so isEnabled is judged on the settings alone.
        EXPECT_EQ(c.toFile || c.toConsole, log->isEnabled(c.level));
        ::testing::internal::CaptureStderr();
        log->log(c.level, "message %d", c.level);
        std::string console = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.toConsole, console.find("message") != std::string::npos) << name;
        EXPECT_EQ(c.toFile, fileExists(dir_.file(name + ".0.log"))) << name;
    }
}

// Of 102 identical warnings the first is written, the next 100 become one notice at the message's
// level, and the 102nd starts a fresh run with a plain line. A run of one repeat ends when "b"
// arrives, so its notice reads "1 time".
TEST_F(LogTest, HundredRepeatsCollapseIntoOneNotice) {
    std::unique_ptr<Log> log = makeLog("rep.log");
    log->setFlags(0);
    for (int i = 0; i < 102; ++i) {
        log->log(Log::WARNING, "same %s", "text");
    }
    log->log(Log::INFO, "a");
    log->log(Log::INFO, "a");
    log->log(Log::INFO, "b");
    std::vector<std::string> lines = readLines(dir_.file("rep.0.log"));
    std::vector<std::string> expected = {
        "2024-05-01 10:00:00 UTC warning [] same text",
        "2024-05-01 10:00:00 UTC warning [] ... last message repeated 100 times ...",
        "2024-05-01 10:00:00 UTC warning [] same text",
        "2024-05-01 10:00:00 UTC info    [] a",
        "2024-05-01 10:00:00 UTC info    [] ... last message repeated 1 time ...",
        "2024-05-01 10:00:00 UTC info    [] b",
    };
    EXPECT_EQ(expected, lines);
}

// With d, d, i, d, i every line is written, five in all: the second "d" is not counted as a
// repeat, and the last "i" is written plainly after a debug line came between the two.
TEST_F(LogTest, DebugMessagesAreNeverCollapsedNorAReference) {
    std::unique_ptr<Log> log = makeLog("dbg.log");
    log->setFlags(0);
    log->log(Log::DEBUG, "d");
    log->log(Log::DEBUG, "d");
    log->log(Log::INFO, "i");
    log->log(Log::DEBUG, "d");
    log->log(Log::INFO, "i");
    std::vector<std::string> lines = readLines(dir_.file("dbg.0.log"));
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("2024-05-01 10:00:00 UTC debug   [] d", lines[1]);
    EXPECT_EQ("2024-05-01 10:00:00 UTC info    [] i", lines[4]);
}

// Before any file is set, the 2000 lines go to memory; once the file is set they are written ahead
// of the next line. The checks below show that only the newest whole lines are kept, at most 10240
// bytes of them.
TEST_F(LogTest, PendingTextKeepsTheMostRecentWholeLines) {
    Log log(nullptr);
    log.setConsoleLevel(Log::NONE);
    log.setFlags(0);
    const std::string filler(80, 'p');
    for (int i = 0; i < 2000; ++i) {
        log.log(Log::INFO, "%04d %s", i, filler.c_str());
    }
    ASSERT_EQ(0, log.setLogFile(false, dir_.file("pend.log").c_str(), 1000000, false, true));
    // setLogFile only configures; the file opens on the next write.
    EXPECT_FALSE(log.isFileOpen());
    log.log(Log::INFO, "after");
    std::string text = bxtest::TempDir::read(dir_.file("pend.0.log"));
    std::vector<std::string> lines = readLines(dir_.file("pend.0.log"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("2024-05-01 10:00:00 UTC info    [] after", lines.back());
    // Every held line has one length, because %04d keeps the number four digits wide and the clock
    // is fixed; the +1 counts the newline.
    const size_t lineLength = lines[0].size() + 1;
    // Bytes of held text: the whole file minus the "after" line and its newline.
    size_t pending = text.size() - lines.back().size() - 1;
    EXPECT_LE(pending, 10240u);
    // With at most one line less than the limit, the held text was cut only to the last whole line
    // that fits.
    EXPECT_GT(pending, 10240u - lineLength);
    EXPECT_EQ(0u, text.find("2024-05-01"));  // starts at a line start
    EXPECT_NE(std::string::npos, lines[lines.size() - 2].find("1999 ppp"));
}

// With a 1000-byte limit and lines of roughly a hundred bytes, files run 0 to 4 and then wrap to
// 1, not to 0, and a reused file is emptied before its first new line.
TEST_F(LogTest, RotationCyclesThroughIndexesAndEmptiesTheReusedFile) {
    std::unique_ptr<Log> log = makeLog("x.log", 1000);
    log->setFlags(0);
    std::vector<std::string> order;
    std::vector<int> firstLineOfFile;
    // Stops once seven distinct files have been seen; 400 lines is only a bound in case rotation
    // never happens.
    for (int i = 0; i < 400 && order.size() < 7; ++i) {
        log->log(Log::INFO, "line %05d %s", i, "................................................");
        // getFileName names the file the last line went to, so a change of name marks a rotation.
        std::string name = str(util::Path::fileName(log->getFileName()));
        if (order.empty() || order.back() != name) {
            order.push_back(name);
            firstLineOfFile.push_back(i);
        }
    }
    std::vector<std::string> expected = {"x.0.log", "x.1.log", "x.2.log", "x.3.log", "x.4.log", "x.1.log", "x.2.log"};
    EXPECT_EQ(expected, order);
    // The reused x.1.log holds only lines written after the reuse.
    std::vector<std::string> lines = readLines(dir_.file("x.1.log"));
    ASSERT_FALSE(lines.empty());
    char first[32];
    // firstLineOfFile[5] is the line at which x.1.log came back into use, so the reused file must
    // start with it.
    std::snprintf(first, sizeof(first), "line %05d", firstLineOfFile[5]);
    EXPECT_NE(std::string::npos, lines[0].find(first)) << lines[0];
    // A file ends full: at least the maximum, by at most one line more.
    struct stat info;
    ASSERT_EQ(0, stat(dir_.file("x.3.log").c_str(), &info));
    // A file rotates only after reaching the limit, so it ends at 1000 bytes or more, overshooting
    // by less than one line.
    EXPECT_GE(info.st_size, 1000);
    EXPECT_LT(info.st_size, 1000 + 100);
}

// A file that reaches the size limit exactly is full: the next line starts the next file.
TEST_F(LogTest, RotationStartsWhenAFileReachesExactlyTheLimit) {
    // Every line of these texts has one length; the first file of a probe log measures it.
    std::unique_ptr<Log> probe = makeLog("probe.log");
    // Flags 0 make every "line N" of one digit the same length, so a single probe line gives the
    // size of each line below.
    probe->setFlags(0);
    probe->log(Log::INFO, "line %d", 1);
    probe->flush();
    struct stat info;
    ASSERT_EQ(0, stat(dir_.file("probe.0.log").c_str(), &info));
    const uint64_t line = static_cast<uint64_t>(info.st_size);
    ASSERT_GT(line, 0u);

    const struct {
        uint64_t limit;
        int indexOfTheThirdLine;
    } cases[] = {{2 * line, 1}, {2 * line + 1, 0}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        std::unique_ptr<Log> log = makeLog("x" + std::to_string(n++) + ".log", c.limit);
        log->setFlags(0);
        log->log(Log::INFO, "line %d", 1);
        log->log(Log::INFO, "line %d", 2);
        // After two lines the index is 0 in both cases: reaching the limit alone does not rotate,
        // only the next write does.
        EXPECT_EQ(0, log->getFileIndex());
        log->log(Log::INFO, "line %d", 3);
        EXPECT_EQ(c.indexOfTheThirdLine, log->getFileIndex());
    }
}

// An existing bx_a.0.log from another process makes the log take the stem "bx_a(1)", which later
// rotations keep. For bx_b, the names with and without "(1)" both exist, and being empty does not
// free them, so the stem becomes "bx_b(2)".
TEST_F(LogTest, FirstFileNeverReplacesAnExistingOne) {
    dir_.write("bx_a.0.log", "older process\n");
    std::unique_ptr<Log> log = makeLog("bx_a.log", 1000);
    log->log(Log::INFO, "%s", "new");
    EXPECT_EQ(dir_.file("bx_a(1).0.log"), str(log->getFileName()));
    EXPECT_EQ("older process\n", bxtest::TempDir::read(dir_.file("bx_a.0.log")));
    // Filler lines until the first rotation; 40 of them at about a hundred bytes each outrun the
    // 1000-byte limit.
    for (int i = 0; i < 40 && log->getFileIndex() == 0; ++i) {
        log->log(Log::INFO, "filler %d ..........................................", i);
    }
    EXPECT_EQ(dir_.file("bx_a(1).1.log"), str(log->getFileName()));

    dir_.write("bx_b.0.log", "");
    dir_.write("bx_b(1).0.log", "");
    std::unique_ptr<Log> second = makeLog("bx_b.log");
    second->log(Log::INFO, "%s", "x");
    EXPECT_EQ(dir_.file("bx_b(2).0.log"), str(second->getFileName()));
}

// Processes started with the same configuration at the same moment each get a first file of
// their own: a name is taken by creating it, not by looking first and opening afterwards.
TEST_F(LogTest, ProcessesStartingTogetherNeverShareAFirstFile) {
    const int children = 8;
    // Every child blocks reading the pipe. The read returns end-of-file to all of them at once
    // only when every copy of the write end is closed, so each child closes its own inherited copy
    // first.
    int gate[2];
    ASSERT_EQ(0, pipe(gate));
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            ssize_t ignored = ::read(gate[0], &byte, 1);  // released together when the gate closes
            (void)ignored;
            Log log(nullptr);
            log.setConsoleLevel(Log::NONE);
            log.setLogFile(false, dir_.file("race/x.log").c_str(), 1000000, false, true);
            log.log(Log::INFO, "child %d", static_cast<int>(getpid()));
            // _Exit skips test-framework and static teardown in the child; the exit code reports
            // whether the log's file opened.
            std::_Exit(log.isFileOpen() ? 0 : 1);
        }
        pids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Eight names, x.0.log and x(1).0.log to x(7).0.log, must each hold exactly one line, and
    // eight different pids across them show that no file was shared and none was skipped.
    std::set<std::string> writers;
    for (int n = 0; n < children; ++n) {
        // Index 0 uses the plain stem and later children the "(n)" stems, matching
        // FirstFileNeverReplacesAnExistingOne.
        const std::string name = n == 0 ? "race/x.0.log" : "race/x(" + std::to_string(n) + ").0.log";
        std::vector<std::string> lines = readLines(dir_.file(name));
        ASSERT_EQ(1u, lines.size()) << name;
        writers.insert(lines[0].substr(lines[0].find("child ")));
    }
    EXPECT_EQ(static_cast<size_t>(children), writers.size());
}

// A true fourth argument adds "_<pid>" to the stem. Before the first line the name carries no
// index, and getDirectory is the directory part of the configured path.
TEST_F(LogTest, FileNamesWithProcessIdAndWithoutExtension) {
    Log withPid(nullptr);
    withPid.setConsoleLevel(Log::NONE);
    std::string configured = dir_.file("logs/bx_a.log");
    ASSERT_EQ(0, withPid.setLogFile(false, configured.c_str(), 1000, true, true));
    std::string base = dir_.file("logs/bx_a_" + std::to_string(getpid()));
    EXPECT_EQ(base + ".log", str(withPid.getFileName()));  // before the first line: no index
    EXPECT_EQ(configured, str(withPid.getConfiguredFileName()));
    EXPECT_EQ(dir_.file("logs"), str(withPid.getDirectory()));
    withPid.log(Log::INFO, "x");
    EXPECT_EQ(base + ".0.log", str(withPid.getFileName()));

    // Without an extension the index goes at the end: "bxlog" becomes "bxlog.0".
    std::unique_ptr<Log> bare = makeLog("bxlog");
    bare->log(Log::INFO, "x");
    EXPECT_EQ(dir_.file("bxlog.0"), str(bare->getFileName()));
}

// "_<pid>" goes before the extension of the last path part only: the dot in "log.d" is ignored,
// and ".log" alone is all extension, so the pid lands in front of it.
TEST_F(LogTest, AppendPidToFileName) {
    const std::string pid = std::to_string(getpid());
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"/log/bx_a.log", "/log/bx_a_" + pid + ".log"},
        {"/log.d/bx_a", "/log.d/bx_a_" + pid},
        {".log", "_" + pid + ".log"},
        {"plain", "plain_" + pid},
    };
    for (const auto& c : cases) {
        String path(c.in);
        Log::appendPidToFileName(path);
        EXPECT_EQ(c.out, str(path)) << c.in;
    }
}

// 2147483648 is cut to 1073741824. A second setLogFile returns 0 but changes neither the name nor
// the size, so only the first call on a log takes effect.
TEST_F(LogTest, SetLogFileCapsTheSizeAndCountsOnce) {
    Log log(nullptr);
    ASSERT_EQ(0, log.setLogFile(false, dir_.file("cap.log").c_str(), APR_UINT64_C(2147483648), false, true));
    EXPECT_EQ(1073741824u, log.getMaxFileSize());
    EXPECT_EQ(0, log.setLogFile(false, dir_.file("other.log").c_str(), 1000, false, true));
    EXPECT_EQ(dir_.file("cap.log"), str(log.getConfiguredFileName()));
    EXPECT_EQ(1073741824u, log.getMaxFileSize());

    // With false as the last argument the given size is ignored and the maximum is the cap; with
    // true, 5000 is kept.
    Log unlimited(nullptr);
    ASSERT_EQ(0, unlimited.setLogFile(false, dir_.file("u.log").c_str(), 1000, false, false));
    EXPECT_EQ(1073741824u, unlimited.getMaxFileSize());
    Log limited(nullptr);
    ASSERT_EQ(0, limited.setLogFile(false, dir_.file("l.log").c_str(), 5000, false, true));
    EXPECT_EQ(5000u, limited.getMaxFileSize());
}

// "blocker" is a regular file, so creating "blocker/sub" fails with ENOTDIR; the message goes to
// stderr and getLastError returns the same text.
TEST_F(LogTest, DirectoryCreationFailureLeavesTheFileUnset) {
    std::string blocker = dir_.write("blocker", "file, not a directory");
    Log log(nullptr);
    log.setConsoleLevel(Log::NONE);
    ::testing::internal::CaptureStderr();
    apr_status_t status = log.setLogFile(false, (blocker + "/sub/x.log").c_str(), 1000, false, true);
    std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ENOTDIR, status);
    std::string expected = "Cannot create directory " + blocker + "/sub: ";
    EXPECT_EQ(0u, console.find(expected)) << console;
    EXPECT_EQ(console, str(log.getLastError()));
    ::testing::internal::CaptureStderr();
    // The line is kept in memory and later becomes the first line of the file that does open, as
    // lines[0] shows.
    log.log(Log::INFO, "while unset");  // tries the unusable path once
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(log.isFileOpen());
    // A later call may still succeed, and its file opens.
    EXPECT_EQ(0, log.setLogFile(false, dir_.file("ok/x.log").c_str(), 1000, false, true));
    log.log(Log::INFO, "now set");
    EXPECT_TRUE(log.isFileOpen());
    std::vector<std::string> lines = readLines(dir_.file("ok/x.0.log"));
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("while unset"));
}

// Under umask 077 new directories would be 0700. Below a world-writable, sticky parent, both
// directories the log creates end up 0775, open to the group and readable by all but writable by
// no one else.
TEST_F(LogTest, LogDirectoryBelowAWorldWritableOneIsNotWorldWritable) {
    mode_t previous = umask(077);
    std::string shared = dir_.file("shared");
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    Log log(nullptr);
    EXPECT_EQ(0, log.setLogFile(false, (shared + "/agent/logs/x.log").c_str(), 1000, false, true));
    umask(previous);
    struct stat info;
    ASSERT_EQ(0, stat((shared + "/agent/logs").c_str(), &info));
    // Only the permission bits are compared; the type bits of st_mode are masked off.
    EXPECT_EQ(0775u, info.st_mode & 0777);
    ASSERT_EQ(0, stat((shared + "/agent").c_str(), &info));
    EXPECT_EQ(0775u, info.st_mode & 0777);
}

TEST_F(LogTest, FilesAreCloseOnExecAndNeverOpenedThroughALink) {
    std::unique_ptr<Log> log = makeLog("s.log", 1000);
    log->log(Log::INFO, "first");
    int fd = log->getFileDescriptor();
    ASSERT_GE(fd, 0);
    // FD_CLOEXEC on the descriptor keeps the log file from leaking into programs started through
    // exec.
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);

    // A link planted where the next file goes must not redirect the log onto its target.
    std::string victim = dir_.write("victim", "keep me\n");
    // The link sits at the name the first rotation opens, with a 1000-byte limit.
    ASSERT_EQ(0, symlink(victim.c_str(), dir_.file("s.1.log").c_str()));
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 40 && log->getFileIndex() == 0; ++i) {
        log->log(Log::INFO, "filler %d ..........................................", i);
    }
    std::string console = ::testing::internal::GetCapturedStderr();
    // The target keeps its content, the log ends with no file open, and the failure is reported on
    // stderr naming the link's path.
    EXPECT_EQ("keep me\n", bxtest::TempDir::read(victim));
    EXPECT_FALSE(log->isFileOpen());
    EXPECT_EQ(0u, console.find("Cannot open log file '" + dir_.file("s.1.log") + "': ")) << console;
}

// reopen before any file was opened does nothing. After closeFile the descriptor reads -1, reopen
// appends to the same file, and a line logged while closed is held and written once the file is
// back, so all four lines land in c.0.log in order.
TEST_F(LogTest, CloseAndReopenAppend) {
    std::unique_ptr<Log> log = makeLog("c.log");
    log->setFlags(0);
    log->reopen();  // nothing opened yet: nothing to reopen
    EXPECT_FALSE(log->isFileOpen());
    log->log(Log::INFO, "one");
    log->closeFile();
    EXPECT_FALSE(log->isFileOpen());
    EXPECT_EQ(-1, log->getFileDescriptor());
    log->reopen();
    EXPECT_TRUE(log->isFileOpen());
    log->log(Log::INFO, "two");
    log->closeFile();
    log->log(Log::INFO, "three");  // kept in memory while closed
    log->reopen();
    log->log(Log::INFO, "four");
    std::vector<std::string> lines = readLines(dir_.file("c.0.log"));
    ASSERT_EQ(4u, lines.size());
    EXPECT_NE(std::string::npos, lines[2].find("three"));
    EXPECT_NE(std::string::npos, lines[3].find("four"));
}

// A time of 0 means "now" from the log clock, so it prints the fixed time. The millisecond flag
// gives three digits; adding microseconds gives six, zero-padded, so 42 microseconds print as
// .000042.
TEST_F(LogTest, TimestampFractions) {
    Log log(nullptr);
    log.setFlags(0);
    EXPECT_EQ("2024-05-01 10:00:00 UTC", str(log.timestampString(0)));
    log.setFlags(Log::FLAG_MILLISECONDS);
    EXPECT_EQ("2024-05-01 10:00:00 UTC.123", str(log.timestampString(FIXED_TIME)));
    log.setFlags(Log::FLAG_MILLISECONDS | Log::FLAG_MICROSECONDS);
    EXPECT_EQ("2024-05-01 10:00:00 UTC.000042", str(log.timestampString(APR_INT64_C(1714557600000042))));
    char small[12];
    // Twelve bytes cannot hold the timestamp, and formatTimestamp then returns 0 instead of a
    // partial text.
    int length = log.formatTimestamp(small, sizeof(small), FIXED_TIME);
    EXPECT_EQ(0, length);
}

// The value starts at column 30 of the message text. "Version" (7) plus a space, 21 dots and a
// space makes 30. A label too long is cut to 27 characters and followed by " . ", so at least one
// dot always separates label and value.
TEST_F(LogTest, LogAlignedPutsTheValueAtTheColumn) {
    std::unique_ptr<Log> log = makeLog("al.log");
    log->setFlags(0);
    log->logAligned(Log::INFO, 30, "Version", "%s", "1.2");
    log->logAligned(Log::INFO, 30, "A label that is far too long to fit", "%d", 7);
    std::vector<std::string> lines = readLines(dir_.file("al.0.log"));
    ASSERT_EQ(2u, lines.size());
    const std::string prefix = "2024-05-01 10:00:00 UTC info    [] ";
    EXPECT_EQ(prefix + "Version " + std::string(21, '.') + " 1.2", lines[0]);
    EXPECT_EQ(prefix + "A label that is far too lon . 7", lines[1]);
}

// Four threads write 250 lines each. All 1000 lines must match the full-line pattern and be
// distinct, so no line was split, interleaved or lost. The text differs on every line, so repeat
// collapsing never applies.
TEST_F(LogTest, ThreadsWriteWholeLines) {
    std::unique_ptr<Log> log = makeLog("mt.log");
    log->setFlags(Log::FLAG_THREAD_ID);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 250; ++i) {
                log->log(Log::INFO, "thread %d line %03d", t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<std::string> lines = readLines(dir_.file("mt.0.log"));
    ASSERT_EQ(1000u, lines.size());
    std::set<std::string> seen;
    std::regex shape(R"(2024-05-01 10:00:00 UTC \[[0-9a-f]{8}\] info    \[\] (thread \d line \d{3}))");
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        seen.insert(match[1]);
    }
    EXPECT_EQ(1000u, seen.size());
}

// Holds the log's mutex inside a write (checkFile runs under it): until released, then on
// until the fork has returned in the parent, but no longer than 300 ms (a fork that waits for
// the write to end returns only after it).
class StalledLog : public Log {
public:
    // Each flag below is written by one side and polled by the other with yield loops.
    StalledLog() : Log(nullptr) {}
    void checkFile() override {
        // exchange makes the stall one-shot, so only the first write after the test arms it is
        // held.
        if (stall_.exchange(false)) {
            // Tells the test that the writer is now inside checkFile, holding the mutex.
            inside_.store(true);
            while (!release_.load()) {
                std::this_thread::yield();
            }
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (!forkReturned_.load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
        }
        Log::checkFile();
    }
    std::atomic<bool> stall_{false};
    std::atomic<bool> inside_{false};
    std::atomic<bool> release_{false};
    // Set by the parent right after fork returns, which lets the stalled writer finish.
    std::atomic<bool> forkReturned_{false};
};

// The fork's prepare handlers run newest first, so this one (installed after the log's)
// runs before the log's handler takes the mutexes: it lets the stalled writer go on while
// the fork is already under way.
std::atomic<StalledLog*> gReleaseOnFork{nullptr};
// exchange clears the pointer, so the handler releases the writer for the one fork it was armed
// for; later forks in this process find nullptr.
void releaseStalledWriter() {
    if (StalledLog* log = gReleaseOnFork.exchange(nullptr)) {
        log->release_.store(true);
    }
}

// Sequence: a writer thread stalls inside a write while holding the log's mutex, the test forks,
// and the prepare handler releases the writer so the fork can proceed. The child must find the
// writer's line complete and be able to log through the inherited log itself.
TEST_F(LogTest, ChildForkedDuringAnotherThreadsWriteCanWrite) {
    StalledLog log;
    log.setConsoleLevel(Log::NONE);
    log.setFlags(0);
    ASSERT_EQ(0, log.setLogFile(false, dir_.file("fork.log").c_str(), 1000000, false, true));
    log.log(Log::INFO, "before");
    static std::once_flag installed;
    // pthread_atfork handlers cannot be removed, so call_once keeps repeated runs of the test from
    // stacking them.
    std::call_once(installed, [] { pthread_atfork(releaseStalledWriter, nullptr, nullptr); });

    log.stall_.store(true);
    std::thread writer([&log] { log.log(Log::INFO, "from the writer"); });
    // fork must happen while the writer is inside the write; earlier, there would be no write in
    // progress to test.
    while (!log.inside_.load()) {
        std::this_thread::yield();
    }
    // Armed only now, so no fork before this point releases the writer.
    gReleaseOnFork.store(&log);
    // Flushing stdio first keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        alarm(5);  // a child stuck on an inherited locked mutex ends here instead of hanging
        // The writer's line was complete before the fork, and this write gets the mutex.
        std::string text = bxtest::TempDir::read(dir_.file("fork.0.log"));
        // Two identical lines test that the child's repeat tracking works: the expected file holds
        // a "1 time" notice before "child done".
        log.log(Log::INFO, "from the child");
        log.log(Log::INFO, "from the child");
        log.log(Log::INFO, "child done");
        _exit(text.find("from the writer") != std::string::npos ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    // Ends the writer's 300 ms wait early so it can finish its line and unlock.
    log.forkReturned_.store(true);
    writer.join();
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "child killed by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The parent must still be able to log after the child used the same file.
    log.log(Log::INFO, "parent after");

    std::vector<std::string> lines = readLines(dir_.file("fork.0.log"));
    std::vector<std::string> expected = {
        "2024-05-01 10:00:00 UTC info    [] before",
        "2024-05-01 10:00:00 UTC info    [] from the writer",
        "2024-05-01 10:00:00 UTC info    [] from the child",
        "2024-05-01 10:00:00 UTC info    [] ... last message repeated 1 time ...",
        "2024-05-01 10:00:00 UTC info    [] child done",
        "2024-05-01 10:00:00 UTC info    [] parent after",
    };
    EXPECT_EQ(expected, lines);
}

// Per the table, names ignore case and surrounding spaces, and take an optional "LOG_" prefix,
// even a repeated one. "off" equals "none" (8). An unknown or empty name parses as 4 and
// isLevelName says false; a name with extra letters, such as "warningx", is not matched by its
// prefix. levelName pads to seven characters and returns "" outside 0 to 8.
TEST(LogLevelTest, ParseLevelTable) {
    const struct {
        const char* name;
        int level;
        bool isName;
    } cases[] = {
        {"LOG_INFO", 4, true},   {"info", 4, true},     {"  Info  ", 4, true},     {"warning", 5, true},
        {"debug", 7, true},      {"none", 8, true},     {"off", 8, true},          {"OFF", 8, true},
        {"LOG_SEVERE", 6, true}, {"", 4, false},        {"warningx", 4, false},    {"offline", 4, false},
        {"finest", 0, true},     {"FINER", 1, true},    {"fine", 2, true},         {"config", 3, true},
        {"LOG_LOG_FINE", 2, true}, {"verbose", 4, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.level, Log::parseLevel(c.name)) << "'" << c.name << "'";
        EXPECT_EQ(c.isName, Log::isLevelName(c.name)) << "'" << c.name << "'";
    }
    EXPECT_STREQ("warning", Log::levelName(5));
    EXPECT_STREQ("info   ", Log::levelName(4));
    EXPECT_STREQ("none   ", Log::levelName(8));
    EXPECT_STREQ("", Log::levelName(9));
}

// Files 15 days old go, 13 days old stay, names the log does not own are never touched.
class LogAgeingTest : public LogTest {
protected:
    static const int64_t DAY = 86400;

    // Creates the file, gives it its size with truncate, and sets access and modification times to
    // the fixed clock minus the age, so ages are measured against the time the log reads.
    std::string make(const std::string& name, int64_t ageSeconds, off_t size = 1) {
        std::string path = dir_.file("logs/" + name);
        std::FILE* file = std::fopen(path.c_str(), "w");
        EXPECT_NE(nullptr, file);
        if (file != nullptr) {
            std::fclose(file);
        }
        EXPECT_EQ(0, truncate(path.c_str(), size));  // sparse: sizes cost no disk
        struct timeval times[2];
        int64_t when = apr_time_sec(FIXED_TIME) - ageSeconds;
        times[0].tv_sec = static_cast<time_t>(when);
        times[0].tv_usec = 0;
        times[1] = times[0];
        EXPECT_EQ(0, utimes(path.c_str(), times));
        return path;
    }

    void SetUp() override {
        LogTest::SetUp();
        // Every file under test lives in "logs", next to the configured name, where the ageing
        // looks.
        ASSERT_EQ(0, mkdir(dir_.file("logs").c_str(), 0755));
    }

    // A fresh Log each call, because only the first setLogFile on a log takes effect; ageing runs
    // inside that call.
    apr_status_t age(const std::string& configured) {
        Log log(nullptr);
        log.setConsoleLevel(Log::NONE);
        return log.setLogFile(false, dir_.file("logs/" + configured).c_str(), 1000, false, true);
    }
};

// Deleted are the log's own old name with a pid, x_4711.2.log, and another agent log,
// bx_other.0.log. Kept are a 13-day-old own file, names the log does not make, even with a
// matching stem, and a directory named like an agent log.
TEST_F(LogAgeingTest, DeletesOldAgentLogsOnly) {
    std::string oldOwn = make("x_4711.2.log", 15 * DAY);
    std::string youngOwn = make("x_4711.1.log", 13 * DAY);
    std::string oldAgent = make("bx_other.0.log", 15 * DAY);
    std::string unrelated = make("core.txt", 30 * DAY);
    std::string sameStem = make("x_notes.txt", 30 * DAY);
    ASSERT_EQ(0, mkdir(dir_.file("logs/bx_dir.log").c_str(), 0755));
    ASSERT_EQ(0, age("x.log"));
    EXPECT_FALSE(fileExists(oldOwn));
    EXPECT_TRUE(fileExists(youngOwn));
    EXPECT_FALSE(fileExists(oldAgent));
    EXPECT_TRUE(fileExists(unrelated));
    EXPECT_TRUE(fileExists(sameStem));
    EXPECT_TRUE(fileExists(dir_.file("logs/bx_dir.log")));
}

// The age limit is 14 days to the second: a file exactly that old goes, one a second younger stays.
TEST_F(LogAgeingTest, AFileExactlyAtTheAgeLimitGoes) {
    std::string atLimit = make("x.2.log", 14 * DAY);
    std::string justYounger = make("x.1.log", 14 * DAY - 1);
    ASSERT_EQ(0, age("x.log"));
    EXPECT_FALSE(fileExists(atLimit));
    EXPECT_TRUE(fileExists(justYounger));
}

// A true first argument turns on reporting of each decision. The console at DEBUG with the file at
// NONE sends the report to stderr only. 1296000 s is 15 days and 1123200 s is 13; the total counts
// only the surviving one-byte x.1.log.
TEST_F(LogAgeingTest, VerboseAgeingExplainsEachDecision) {
    std::string old = make("x.3.log", 15 * DAY);
    make("x.1.log", 13 * DAY);
    make("core.txt", 15 * DAY);
    Log log(nullptr);
    log.setConsoleLevel(Log::DEBUG);
    log.setLevel(Log::NONE);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(0, log.setLogFile(true, dir_.file("logs/x.log").c_str(), 1000, false, true));
    std::string console = ::testing::internal::GetCapturedStderr();
    const std::string logs = dir_.file("logs");
    EXPECT_NE(std::string::npos, console.find("deleting " + logs + "/x.3.log due to age 1296000s")) << console;
    EXPECT_NE(std::string::npos, console.find("NOT deleting " + logs + "/x.1.log due to age 1123200s"));
    EXPECT_NE(std::string::npos,
              console.find("NOT deleting " + logs + "/core.txt as it doesn't look like an agent log"));
    EXPECT_NE(std::string::npos, console.find("1 agent logs remaining with a total size of 1b"));
    EXPECT_FALSE(fileExists(old));
}

// Beside its own files lie other programs' logs that share the first letters of the stem; only
// the names the log makes (stem, "_<pid>", "(<n>)", ".<index>", extension) and "bx_*.log" go.
TEST_F(LogAgeingTest, OnlyTheLogsOwnNamesAndAgentLogsAreAged) {
    // Per the table, a name is the log's own only in the full form stem, optional "_<digits>",
    // optional "(<digits>)", "." index, then the configured extension; any other shape is left
    // alone.
    struct Case {
        const char* configured;
        const char* name;
        bool deleted;
    };
    const Case cases[] = {
        {"a.log", "access.log", false},      {"a.log", "auth.log", false},
        {"a.log", "a.log", false},           {"a.log", "a.txt", false},
        {"a.log", "ab.0.log", false},        {"a.log", "a_x.0.log", false},
        {"a.log", "a.0.log.gz", false},      {"a.log", "a(1).log", false},
        {"a.log", "a_12(x).0.log", false},   {"a.log", "a..log", false},
        {"a.log", "a.0.log", true},          {"a.log", "a.4.log", true},
        {"a.log", "a_4711.2.log", true},     {"a.log", "a(1).0.log", true},
        {"a.log", "a_4711(2).1.log", true},  {"a.log", "bx_other.0.log", true},
        {"data", "data", false},             {"data", "database.db", false},
        {"data", "data.txt", false},         {"data", "data_x.0", false},
        {"data", "data.0", true},            {"data", "data_12.1", true},
        {"data", "data(3).0", true},         {"data", "bx_x.0.log", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + " / " + c.name);
        std::string file = make(c.name, 30 * DAY);
        ASSERT_EQ(0, age(c.configured));
        EXPECT_EQ(c.deleted, !fileExists(file));
        // Removes a file that was kept, so the next case finds an empty directory.
        std::remove(file.c_str());
    }
}

// 60 old agent logs, but one run deletes only 50, leaving 10.
TEST_F(LogAgeingTest, AtMostFiftyDeletionsPerRun) {
    for (int i = 0; i < 60; ++i) {
        make("bx_old_" + std::to_string(i) + ".log", 20 * DAY);
    }
    ASSERT_EQ(0, age("x.log"));
    int left = 0;
    for (int i = 0; i < 60; ++i) {
        left += fileExists(dir_.file("logs/bx_old_" + std::to_string(i) + ".log")) ? 1 : 0;
    }
    EXPECT_EQ(10, left);
}

// 1005 young logs, older as i grows. A limit of 1000 files removes the five oldest, i from 1000 to
// 1004, though none is old enough to age out.
TEST_F(LogAgeingTest, TooManyYoungLogsLoseTheOldest) {
    for (int i = 0; i < 1005; ++i) {
        make("bx_young_" + std::to_string(i) + ".log", DAY + i);  // higher i: older
    }
    ASSERT_EQ(0, age("x.log"));
    for (int i = 0; i < 1005; ++i) {
        bool oldestFive = i >= 1000;
        EXPECT_EQ(!oldestFive, fileExists(dir_.file("logs/bx_young_" + std::to_string(i) + ".log"))) << i;
    }
}

// Each file alone is kept, as the newer one shows, but their 1200 MiB together make the older one
// go.
TEST_F(LogAgeingTest, TooLargeYoungLogsLoseTheOldest) {
    const off_t big = 600L * 1024 * 1024;
    std::string older = make("bx_big_1.log", 3 * DAY, big);
    std::string newer = make("bx_big_2.log", 2 * DAY, big);
    ASSERT_EQ(0, age("x.log"));
    EXPECT_FALSE(fileExists(older));
    EXPECT_TRUE(fileExists(newer));
}

}  // namespace
