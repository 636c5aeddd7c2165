#include "agent/crashhandler/CrashLogLine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "util/Log.h"

using agent::crashhandler::CrashLogLine;
using util::Log;

namespace {

// Points standard error at a file while it lives.
class StandardErrorToFile {
public:
    explicit StandardErrorToFile(const std::string& path) : saved_(::dup(2)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StandardErrorToFile() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

// The line after its timestamp (the fraction of a second included).
std::string afterTimestamp(const std::string& line) {
    const size_t at = line.find(" ", line.find(" UTC") + 1);
    return at == std::string::npos ? line : line.substr(at);
}

}  // namespace

// The signal-safe calendar must give the log's own timestamps, leap days and centuries included.
TEST(CrashLogLineTest, TimestampsMatchTheLogs) {
    const int64_t times[] = {
        1,                  // the epoch
        951782400000000,    // 2000-02-29, a leap day of a century divisible by 400
        951868799999999,    // 2000-02-29 23:59:59.999999
        1709164800123456,   // 2024-02-29
        1714557600000999,   // 2024-05-01 10:00:00.000999
        4107542399999999,   // 2100-02-28 23:59:59.999999, no leap day in 2100
        4107542400000000,   // 2100-03-01
        253402300799000000, // 9999-12-31 23:59:59
    };
    const uint64_t flagSets[] = {0, Log::FLAG_MILLISECONDS, Log::FLAG_MICROSECONDS,
                                 Log::FLAG_MILLISECONDS | Log::FLAG_MICROSECONDS};
    Log log(nullptr);
    for (uint64_t flags : flagSets) {
        log.setFlags(flags);
        for (int64_t time : times) {
            char expected[64];
            log.formatTimestamp(expected, sizeof(expected), static_cast<apr_time_t>(time));
            char actual[64];
            const size_t length = CrashLogLine::formatTimestamp(actual, sizeof(actual), time, flags);
            EXPECT_EQ(std::string(expected), std::string(actual)) << time << " flags " << flags;
            EXPECT_EQ(std::string(actual).size(), length);
        }
    }
    char small[8];
    EXPECT_EQ(7u, CrashLogLine::formatTimestamp(small, sizeof(small), 1714557600000000, 0));
    EXPECT_EQ("2024-05", std::string(small));
}

// A line written from a signal handler reads like one the log wrote itself: process tag,
// level name and technology as the log's flags and settings say.
TEST(CrashLogLineTest, WritesTheLogsLineFormat) {
    struct Case {
        uint64_t flags;
        int technology;
        int level;
    };
    const Case cases[] = {
        {0, Log::TECHNOLOGY_NATIVE, Log::SEVERE},
        {Log::FLAG_PROCESS_ID, Log::TECHNOLOGY_NATIVE, Log::WARNING},
        {Log::FLAG_THREAD_ID, Log::TECHNOLOGY_JAVA, Log::INFO},
        {Log::FLAG_PROCESS_ID | Log::FLAG_THREAD_ID | Log::FLAG_MICROSECONDS, Log::TECHNOLOGY_NONE, Log::DEBUG},
        {Log::FLAG_MILLISECONDS, Log::TECHNOLOGY_DOTNET, Log::FINEST},
    };
    for (const Case& c : cases) {
        bxtest::LogCapture log;
        log->setFlags(c.flags);
        log->setTechnology(c.technology);
        log->log(c.level, "%s", "the same words");
        CrashLogLine::write(log.get(), c.level, "the same words");
        const std::vector<std::string> lines = log.rawLines();
        ASSERT_EQ(2u, lines.size()) << c.flags;
        EXPECT_EQ(afterTimestamp(lines[0]), afterTimestamp(lines[1])) << c.flags;
        // The same form of timestamp: length and fraction digits.
        EXPECT_EQ(lines[0].find(' ', lines[0].find(" UTC") + 1), lines[1].find(' ', lines[1].find(" UTC") + 1));
        EXPECT_EQ(lines[0].substr(0, 10), lines[1].substr(0, 10));  // the same day
    }
}

TEST(CrashLogLineTest, PartsNumbersAndCuts) {
    bxtest::LogCapture log;
    log->log(Log::INFO, "opened");  // the log opens its file on its first line
    CrashLogLine line(log.get(), Log::SEVERE);
    line.append("signal ").appendNumber(11).append(", ").appendNumber(-1).append(", ");
    line.appendNumber(INT64_MIN).append(" ").append(nullptr).append("abcdef", 3);
    line.write();
    // The prefix stays, the text starts again.
    line.append("second").write();
    const std::string longText(2 * CrashLogLine::CAPACITY, 'x');
    CrashLogLine::write(log.get(), Log::SEVERE, longText.c_str());
    const std::vector<std::string> messages = log.messages();
    ASSERT_EQ(4u, messages.size());
    EXPECT_EQ("signal 11, -1, -9223372036854775808 abc", messages[1]);
    EXPECT_EQ("second", messages[2]);
    // Cut to the buffer, but still one line of its own.
    EXPECT_LT(messages[3].size(), CrashLogLine::CAPACITY);
    EXPECT_GT(messages[3].size(), CrashLogLine::CAPACITY - 100);
    EXPECT_EQ(std::string::npos, messages[3].find_first_not_of('x'));
}

// Lines go where the log would send them: the file from its threshold on, standard error from
// the console threshold on; nothing without a log.
TEST(CrashLogLineTest, FollowsTheLogsThresholds) {
    bxtest::TempDir dir;
    bxtest::LogCapture log;
    log->setLevel(Log::WARNING);
    log->log(Log::SEVERE, "opened");
    log->setConsoleLevel(Log::SEVERE);
    {
        StandardErrorToFile redirect(dir.file("stderr"));
        CrashLogLine::write(log.get(), Log::FINE, "below both");
        CrashLogLine::write(log.get(), Log::WARNING, "file only");
        CrashLogLine::write(log.get(), Log::SEVERE, "both");
        CrashLogLine::write(nullptr, Log::SEVERE, "no log");
    }
    log->setConsoleLevel(Log::NONE);
    const std::vector<std::string> expected = {"opened", "file only", "both"};
    EXPECT_EQ(expected, log.messages());
    const std::string console = bxtest::TempDir::read(dir.file("stderr"));
    EXPECT_NE(std::string::npos, console.find("severe  [native] both\n")) << console;
    EXPECT_EQ(std::string::npos, console.find("file only"));
    EXPECT_EQ(std::string::npos, console.find("below both"));
    EXPECT_EQ(std::string::npos, console.find("no log"));
}

TEST(CrashLogLineTest, ErrorTextsAreTheCLocales) {
    EXPECT_STREQ("No such file or directory", CrashLogLine::errorText(ENOENT));
    EXPECT_STREQ("Operation not permitted", CrashLogLine::errorText(EPERM));
    EXPECT_STREQ("Unknown error", CrashLogLine::errorText(99999));
}
