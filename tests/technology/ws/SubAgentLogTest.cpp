/*
 * Tests how the web-server sub-agent derives its log setup from an ini file. buildLogFileName,
 * readLogFileSize and readLogSettings are checked as plain functions against small ini texts.
 * configureLog is then run on a real ForkableLog to see which file it opens, which limits it holds
 * and what it writes to the file or to stderr. Each case builds its own IniFile from a fresh
 * temporary directory, so cases share nothing but the process id that appears in file names. The
 * last test checks AgentVersion's own stamp and its equals.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "agent/config/ConfigFile.h"
#include "support/TempDir.h"
#include "technology/ws/AgentVersion.h"
#include "technology/ws/SubAgentLog.h"
#include "util/ForkableLog.h"
#include "util/Log.h"
#include "util/String.h"

namespace {

using technology::ws::AgentVersion;

// Copies of the log levels: the assertions take their arguments by reference.
const int INFO = util::Log::INFO;
const int WARNING = util::Log::WARNING;
const int NONE = util::Log::NONE;

// An ini file read from the given text, as the sub-agent reads "bxwsagent.ini".
class IniFile {
public:
    // ConfigFile::read takes a path, so the text is first written as a file into the temporary
    // directory and then parsed; the second argument is passed as null.
    explicit IniFile(const std::string& text) {
        ini_.read(util::String(dir_.write("bxwsagent.ini", text).c_str()), nullptr);
    }
    const agent::config::ConfigFile& get() const { return ini_; }

private:
    // Owned here so the written file's directory has the same lifetime as the parsed
    // configuration.
    bxtest::TempDir dir_;
    agent::config::ConfigFile ini_;
};

// Gathers the four out-parameters of readLogSettings so a test can get them back and compare them
// as one value.
struct Settings {
    util::String directory;
    int64_t size = 0;
    int level = -1;
    int consoleLevel = -1;
};

Settings readSettings(const std::string& iniText, const char* agentPath) {
    IniFile ini(iniText);
    Settings s;
    // Preset so a test can see that readLogSettings overwrites the directory, even with an empty
    // string when no location is known.
    s.directory = "left over";
    technology::ws::readLogSettings(ini.get(), agentPath, s.directory, s.size, s.level, s.consoleLevel);
    return s;
}

TEST(SubAgentLogTest, BaseNameFromModuleNameAndSecondName) {
    struct Case {
        const char* ini;
        const char* module;
        const char* second;
        const char* expected;
    };
    // Expected names are "bx_" + module + "_" + name, with "_" + second added only when second is
    // non-empty; e.g. php1 and worker under bxphpagent53 give bx_bxphpagent53_php1_worker. With
    // two name lines the first one wins, so php1 beats php2.
    const Case cases[] = {
        {"name=php1\n", "bxphpagent56", "", "bx_bxphpagent56_php1"},
        {"name=php1\n", "bxphpagent53", "worker", "bx_bxphpagent53_php1_worker"},
        // Without a "name" directive the name part stays empty, separator included.
        {"", "bxphpagent56", "", "bx_bxphpagent56_"},
        {"", "bxphpagent56", "worker", "bx_bxphpagent56__worker"},
        {"name=php1\nname=php2\n", "bxphpagent56", "", "bx_bxphpagent56_php1"},
        // The name becomes part of a path: only letters, digits and "_-." stay, so it cannot
        // climb out of the log directory or name another one.
        {"name=../../etc/x\n", "bxphpagent56", "", "bx_bxphpagent56_.._.._etc_x"},
        {"name=/tmp/evil\n", "bxphpagent56", "", "bx_bxphpagent56__tmp_evil"},
        {"name=a b\tc;d\n", "bxphpagent56", "", "bx_bxphpagent56_a_b_c_d"},
    };
    for (const Case& c : cases) {
        // Labels a failure with the expected name, since every case reports from the same
        // assertion line.
        SCOPED_TRACE(c.expected);
        IniFile ini(c.ini);
        EXPECT_STREQ(c.expected, technology::ws::buildLogFileName(ini.get(), c.module, c.second).c_str());
    }
}

TEST(SubAgentLogTest, FileSizeHasADefaultAndAFloor) {
    struct Case {
        const char* ini;
        int64_t expected;
    };
    // Absent or unparsable sizes give the 10485760-byte default. Anything below 65537 is raised to
    // 65536, negative values and exactly "64 KiB" included. Larger values are kept, and KiB or MiB
    // multiply by 1024 or 1048576, so "20 MiB" gives 20971520.
    const Case cases[] = {
        {"", 10485760},
        {"logfilesize=100\n", 65536},
        {"logfilesize=-1\n", 65536},
        {"logfilesize=64 KiB\n", 65536},
        {"logfilesize=65537\n", 65537},
        {"logfilesize=20 MiB\n", 20 * 1048576LL},
        {"logfilesize=plenty\n", 10485760},
        // Read as given; the log caps its files at 1 GiB itself.
        {"logfilesize=4096 MiB\n", 4096 * 1048576LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        IniFile ini(c.ini);
        EXPECT_EQ(c.expected, technology::ws::readLogFileSize(ini.get()));
    }
}

// Level names match regardless of case ("warning", "INFO"); names that can't be read fall back to
// the defaults, INFO for the file and NONE for the console, rather than failing.
TEST(SubAgentLogTest, LevelsFromTheIniFile) {
    Settings defaults = readSettings("", "/opt/app/agent/lib64");
    EXPECT_EQ(INFO, defaults.level);
    EXPECT_EQ(NONE, defaults.consoleLevel);
    EXPECT_EQ(10485760, defaults.size);

    Settings named = readSettings("loglevel=warning\nconsoleloglevel=INFO\n", "/opt/app/agent/lib64");
    EXPECT_EQ(WARNING, named.level);
    EXPECT_EQ(INFO, named.consoleLevel);

    Settings unreadable = readSettings("loglevel=loud\nconsoleloglevel=quiet\n", "/opt/app/agent/lib64");
    EXPECT_EQ(INFO, unreadable.level);
    EXPECT_EQ(NONE, unreadable.consoleLevel);
}

// For absolute paths the directory is "log" two levels above the agent path: /opt/app/agent/lib64
// drops lib64 and agent to give /opt/app/log. When the root is reached first it stays there, so
// /opt/lib64 and /agent both give /log.
TEST(SubAgentLogTest, DirectoryTwoLevelsAboveTheAgentDirectory) {
    struct Case {
        const char* agentPath;
        const char* expected;
    };
    const Case cases[] = {
        {"/opt/app/agent/lib64", "/opt/app/log"},
        {"/opt/lib64", "/log"},
        {"/agent", "/log"},
        // Relative locations stay relative to the working directory.
        {"lib64", "log"},
        {"agent/lib64", "agent/log"},
        {"app/agent/lib64", "app/log"},
        // No location, no directory: the log writes to the console only.
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agentPath);
        EXPECT_STREQ(c.expected, readSettings("", c.agentPath).directory.c_str());
    }
}

TEST(SubAgentLogTest, ConfiguredDirectoryIsTakenAsItIs) {
    // logfilepath is used unchanged and wins over the agent path, even when the agent path is
    // empty.
    EXPECT_STREQ("/var/log/agent", readSettings("logfilepath=/var/log/agent\n", "/opt/app/agent/lib64").directory.c_str());
    EXPECT_STREQ("/var/log/agent", readSettings("logfilepath=/var/log/agent\n", "").directory.c_str());
}

// The sub-agent's log at start-up: a forkable log without a file, configured from the ini file.
class SubAgentLogFileTest : public ::testing::Test {
protected:
    // The log appends "_" and the current process id to the base name, so tests build the same
    // prefix with getpid.
    std::string expectedBase(const std::string& directory) const {
        return directory + "/bx_bxphpagent56_php1_" + std::to_string(::getpid());
    }

    bxtest::TempDir tmp_;
    // Constructed without a file; only configureLog decides whether one opens.
    util::ForkableLog log_;
};

TEST_F(SubAgentLogFileTest, FileCarriesTheProcessIdInTheConfiguredDirectory) {
    // Both levels, logs and php, must be created by configureLog before its file can open.
    const std::string directory = tmp_.file("logs/php");  // not there yet
    IniFile ini("name=php1\nlogfilepath=" + directory + "\nlogfilesize=100\n");
    util::String base = technology::ws::buildLogFileName(ini.get(), "bxphpagent56", "");

    util::String logDirectory("left over");
    // configureLog writes the chosen directory back into logDirectory and opens
    // <directory>/<base>_<pid>.0.log; flush puts the start-up lines on disk before they are read.
    technology::ws::configureLog(log_, ini.get(), base, "/opt/app/agent/lib64", logDirectory);
    log_.flush();

    EXPECT_EQ(directory, logDirectory.c_str());
    EXPECT_EQ(INFO, log_.getLevel());
    EXPECT_EQ(NONE, log_.getConsoleLevel());
    // logfilesize=100 is raised to the 65536 floor.
    EXPECT_EQ(65536u, log_.getMaxFileSize());

    const std::string file = expectedBase(directory) + ".0.log";
    std::ifstream in(file);
    ASSERT_TRUE(in.good()) << file;
    const std::string text = bxtest::TempDir::read(file);
    EXPECT_NE(std::string::npos, text.find("Initialized logfile: " + expectedBase(directory))) << text;
    EXPECT_NE(std::string::npos, text.find("Max. logfile size: 65536 bytes")) << text;
}

TEST_F(SubAgentLogFileTest, SizeIsReportedAsReadAndCappedByTheLog) {
    IniFile ini("name=php1\nlogfilepath=" + tmp_.path() + "\nlogfilesize=2048 MiB\n");
    util::String logDirectory;
    technology::ws::configureLog(log_, ini.get(), "bx_bxphpagent56_php1", "", logDirectory);
    log_.flush();

    // The start-up line reports 2048 MiB as read, 2147483648 bytes, while the log itself holds
    // 1073741824 bytes (1 GiB) as its limit.
    EXPECT_EQ(1073741824u, log_.getMaxFileSize());
    const std::string text = bxtest::TempDir::read(expectedBase(tmp_.path()) + ".0.log");
    EXPECT_NE(std::string::npos, text.find("Max. logfile size: 2147483648 bytes")) << text;
}

TEST_F(SubAgentLogFileTest, FileLevelKeepsLowerLinesOut) {
    IniFile ini("name=php1\nlogfilepath=" + tmp_.path() + "\nloglevel=warning\n");
    util::String logDirectory;
    technology::ws::configureLog(log_, ini.get(), "bx_bxphpagent56_php1", "", logDirectory);
    log_.log(util::Log::WARNING, "kept");
    log_.flush();

    const std::string text = bxtest::TempDir::read(expectedBase(tmp_.path()) + ".0.log");
    // The start-up line is filtered out at loglevel=warning, while a WARNING line still reaches
    // the file.
    EXPECT_EQ(std::string::npos, text.find("Initialized logfile")) << text;
    EXPECT_NE(std::string::npos, text.find("kept")) << text;
}

TEST_F(SubAgentLogFileTest, NoDirectoryLeavesTheLogOnTheConsole) {
    // No logfilepath and an empty agent path leave no directory, so no file opens; stderr is
    // captured to find the start-up lines that still reach the console at consoleloglevel=info.
    IniFile ini("consoleloglevel=info\n");
    util::String logDirectory("left over");
    ::testing::internal::CaptureStderr();
    technology::ws::configureLog(log_, ini.get(), "bx_bxphpagent56_", "", logDirectory);
    const std::string console = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(logDirectory.isEmpty());
    EXPECT_FALSE(log_.isFileOpen());
    EXPECT_EQ(INFO, log_.getLevel());
    EXPECT_EQ(INFO, log_.getConsoleLevel());
    EXPECT_NE(std::string::npos, console.find("Max. logfile size: 10485760 bytes")) << console;
}

TEST_F(SubAgentLogFileTest, DirectoryThatCannotBeMadeIsReportedAndTheLogGoesOn) {
    // A plain file in place of a parent makes directory creation fail; the error and the start-up
    // lines go to stderr and configureLog returns normally.
    const std::string blocker = tmp_.write("plain-file", "x");
    IniFile ini("logfilepath=" + blocker + "/logs\nconsoleloglevel=info\n");
    util::String logDirectory;
    ::testing::internal::CaptureStderr();
    technology::ws::configureLog(log_, ini.get(), "bx_bxphpagent56_", "", logDirectory);
    const std::string console = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(log_.isFileOpen());
    EXPECT_NE(std::string::npos, console.find("Cannot create directory " + blocker + "/logs")) << console;
    EXPECT_NE(std::string::npos, console.find("Max. logfile size: 10485760 bytes")) << console;
}

// A default-constructed AgentVersion carries its own stamp. equals is checked in both directions
// against versions that differ in one component each, and toString prints a negative component
// with its minus sign.
TEST(AgentVersionTest, OwnStampAndComparison) {
    AgentVersion own;
    EXPECT_STREQ("7.0.0.368", own.toString().c_str());
    EXPECT_TRUE(own.equals(AgentVersion(7, 0, 0, 368)));

    const AgentVersion others[] = {
        AgentVersion(7, 0, 0, 367),
        AgentVersion(8, 0, 0, 368),
        AgentVersion(7, 1, 0, 368),
        AgentVersion(7, 0, 1, 368),
    };
    for (const AgentVersion& other : others) {
        SCOPED_TRACE(other.toString().c_str());
        EXPECT_FALSE(own.equals(other));
        EXPECT_FALSE(other.equals(own));
    }
    EXPECT_STREQ("-1.2.3.4", AgentVersion(-1, 2, 3, 4).toString().c_str());
}

}  // namespace
