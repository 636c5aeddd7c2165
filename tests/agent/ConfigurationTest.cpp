/*
 * Exercises agent::Configuration with gtest by feeding it command-line style arguments, option
 * strings, environment variables or ini host blocks, then checking its getters and the warnings
 * its log recorded. The fixture hands the listed variables to a ScopedEnvironment and points
 * BX_STORAGE at a temporary directory, so a test works with its own values and storage root. Most
 * table-driven tests build a fresh LogCapture and Configuration for each row, so settings and
 * warnings from one row cannot leak into the next. A subclass shows how registerOptions can be
 * extended, and a derived fixture writes ini text to temporary files to drive
 * applyHostConfiguration.
 */
#include "agent/Configuration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/config/ConfigException.h"
#include "agent/config/ConfigFile.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "util/Log.h"
#include "util/TimeProvider.h"

using agent::Configuration;
using agent::EndPoint;
using agent::Option;
using agent::OptionTable;

namespace {

// Copies of the log levels that assertions can bind to by reference.
const int FINE = util::Log::FINE;
const int INFO = util::Log::INFO;
const int WARNING = util::Log::WARNING;
const int SEVERE = util::Log::SEVERE;
const int NONE = util::Log::NONE;

// Every variable the option table and the storage discovery read.
const char* const VARIABLES[] = {
    "BX_LOGFILE",      "BX_TESTRUN_ID",           "BX_COLLECTORLIST",
    "BX_DEBUGFLAGS",   "BX_STORAGE",              "BX_SERVER",
    "BX_LOGLEVELFILE", "BX_LOGLEVELCON",          "BX_NOBOOTSTRAP",
    "BX_HIRESTIMER",   "BX_LOGFILESIZE",          "BX_ENABLEPERFCOUNTERTRANSLATION",
    "BX_COLLECTOR",    "BX_SOCKTIMEOUT",          "BX_SUPPRESSCRASHDUMP",
    "BX_TRANSFORMATIONSAMPLES", "BX_TRANSFORMATIONMAXAVGWAIT", "BX_AGENTNAME",
    "BX_PERFCOUNTERINTERVAL",   "BX_DISABLEPERFCOUNTERS",      "BX_WAIT",
    "BX_ENFORCE_PCI",  "BX_USESSL",               "BX_HOME",
    "BXD_HOME",        "BX_AGENTLIBRARY",
};

// Shared fixture: a Configuration named "bxagent" that writes to a captured log, plus helpers that
// turn argument lists into parseArguments calls and count warning lines.
class ConfigurationTest : public ::testing::Test {
protected:
    // Members are built in declaration order (env_, storage_, log_, config_), so log_ already
    // exists when config_ takes its pointer. BX_STORAGE is set only after config_ is constructed,
    // so the constructor does not see it; a later parse does.
    ConfigurationTest() : env_(VARIABLES), config_(log_.get(), "bxagent") {
        // The peer list is looked for below the storage root: keep it in a directory of the
        // test's own.
        env_.set("BX_STORAGE", storage_.path().c_str());
    }

    // Forwards to the static overload with the fixture's own config_, for tests that need only one
    // configuration.
    void apply(const std::vector<std::string>& arguments, bool environmentFirst = false) {
        apply(config_, arguments, environmentFirst);
    }

    // Builds an argv-style array of pointers into the caller's strings. Those pointers stay valid
    // only while the arguments vector lives, which covers the parseArguments call. Element 0 is an
    // option, not a program name; the tests expect every element to be applied.
    static void apply(Configuration& config, const std::vector<std::string>& arguments, bool environmentFirst) {
        std::vector<const char*> texts;
        for (const std::string& argument : arguments) {
            texts.push_back(argument.c_str());
        }
        // environmentFirst decides whether environment variables or these arguments win for an
        // option both set (see EnvironmentWinsOnlyWhenFirstOrWhenTheOptionIsMissing).
        config.parseArguments(static_cast<int>(texts.size()), texts.data(), environmentFirst);
    }

    // Counts rather than tests for presence, so assertions can demand exactly one matching
    // warning. The match is a substring match and only lines whose level is "warning" count.
    int warnings(const std::string& part) {
        int found = 0;
        for (const bxtest::LogCapture::Line& line : log_.entries()) {
            if (line.level == "warning" && line.message.find(part) != std::string::npos) {
                ++found;
            }
        }
        return found;
    }

    // Collects every warning message in log order, for tests that expect no warnings at all.
    std::vector<std::string> allWarnings() {
        std::vector<std::string> out;
        for (const bxtest::LogCapture::Line& line : log_.entries()) {
            if (line.level == "warning") {
                out.push_back(line.message);
            }
        }
        return out;
    }

    // Converts to std::string so EXPECT_EQ compares contents rather than pointer values.
    static std::string text(const util::String& s) { return std::string(s.c_str()); }

    bxtest::ScopedEnvironment env_;
    bxtest::TempDir storage_;
    bxtest::LogCapture log_;
    // Declared after log_ on purpose: its constructor receives log_.get().
    Configuration config_;
};

// Times are in microseconds: 20000000 is 20 seconds, since "wait=5" later yields 5000000. 63 is
// the kind that selectTimer("auto") produces, -1 for the idle-time setting is what "auto" sets,
// and the console level -1 is the value the file level stands in for. The transformation wait
// default is the largest int64_t.
TEST_F(ConfigurationTest, FreshConfigurationHasTheDocumentedDefaults) {
    EXPECT_EQ("unnamed", text(config_.getAgentName()));
    EXPECT_EQ(EndPoint("localhost", 9998), config_.getCurrentCollector());
    EXPECT_EQ(20000000, config_.getConnectWait());
    EXPECT_EQ(30000000, config_.getSocketTimeout());
    EXPECT_EQ(10000000, config_.getConnectionTimeout());
    EXPECT_EQ(INFO, config_.getFileLogLevel());
    EXPECT_EQ(-1, config_.getConsoleLogLevel());
    EXPECT_EQ(10485760, config_.getLogFileSize());
    EXPECT_EQ(63, config_.getTimerKind());
    EXPECT_EQ(-1, config_.getTimerArgument());
    EXPECT_EQ(9223372036854775807LL, config_.getTransformationMaxAvgWait());
    EXPECT_EQ(80, config_.getBufferSaturationThreshold());
    EXPECT_EQ(96, config_.getBufferSize());
    EXPECT_EQ(100000, config_.getBuffers());
    EXPECT_TRUE(config_.isDisablePerformanceCounters());
    EXPECT_TRUE(config_.isEnvironmentDetection());
    EXPECT_EQ(2048, config_.getMaxSamplingStackDepth());
    EXPECT_EQ(65536, config_.getMaxSamplingMethodTableSize());
    EXPECT_EQ("unknown", text(config_.getTestRunId()));
    EXPECT_EQ(-1, config_.getHasIdleTimeBug());
    EXPECT_FALSE(config_.getDebugFlags().debugBootstrapNative);
    EXPECT_FALSE(config_.getDebugFlags().debugHandshakeNative);
    EXPECT_TRUE(config_.getDebugFlags().debugAllowJava8Native);
}

// The options are applied in the walk order of the table; which of two options writing the
// same setting wins depends on it.
TEST_F(ConfigurationTest, OptionTableWalksInTheApplicationOrder) {
    // A table with no log is enough here, because only the registered keys are read. Iterating it
    // yields the entries in the order parseArguments applies them, so inserting an option anywhere
    // changes this list and may change which of two options wins.
    OptionTable table(nullptr, "test");
    config_.registerOptions(table);
    std::vector<std::string> names;
    for (const OptionTable::Entry& entry : table) {
        names.push_back(entry.key);
    }
    // The relative positions matter elsewhere: port comes before server, server before serverport,
    // serverport before collector, collector before serverhost, and loglevelfile before loglevel.
    const std::vector<std::string> expected = {
        "logfile", "testrunid", "collectorlist", "maxsamplingmethodtablesize", "port", "logstdout", "buffers",
        "environmentdetection", "debugflags", "storage", "environmentname", "server", "maxbuffermemory",
        "loglevelfile", "loglevelcon", "nobootstrap", "maxbuffersize", "hirestimer", "serverport", "logfilesize",
        "enableperfcountertranslation", "collector", "hasidletimebug", "sotimeout", "ctimeout", "disablewifiadaptermonitoring", "exclude",
        "maxsamplingstackdepth", "suppresscrashdump", "transformationsamples", "usehttp",
        "transformationmaxavgwait", "agentname", "enablenetworkdrivemonitoring", "perfcounterinterval",
        "maxbuffers", "disableperfcounters", "wait", "serverhost", "sslcafile", "loglevel", "enforcepci",
        "usessl", "overridehostname"};
    EXPECT_EQ(expected, names);
}

// ---- numbers ----

int64_t readNumber(const Configuration& config, const std::string& argument) {
    std::string name = argument.substr(0, argument.find('='));
    if (name == "wait") return config.getConnectWait();
    if (name == "sotimeout") return config.getSocketTimeout();
    if (name == "ctimeout") return config.getConnectionTimeout();
    if (name == "buffers") return config.getBuffers();
    if (name == "maxsamplingstackdepth") return config.getMaxSamplingStackDepth();
    if (name == "transformationsamples") return config.getTransformationSamples();
    if (name == "port") return config.getCurrentCollector().getPort();
    // An unmapped name fails the case visibly instead of comparing against an arbitrary value.
    ADD_FAILURE() << "no getter for " << name;
    return 0;
}

// Each number is multiplied by its option's factor after being read, and a result that does not
// fit is reported as overflow while the default is kept. Worked example: 9223372036854 × 1000000 =
// 9223372036854000000, which is at most INT64_MAX (9223372036854775807); 9223372036855 × 1000000
// exceeds it. Negative input is also reported as overflow, while "-0" and text with no digits both
// give 0.
TEST_F(ConfigurationTest, NumbersAreMultipliedAndOverflowKeepsTheSetting) {
    struct Case {
        const char* argument;
        int64_t expected;
        const char* warning;
    };
    const Case cases[] = {
        {"wait=5", 5000000, nullptr},
        {"wait= +7seconds", 7000000, nullptr},
        {"wait=-1", 20000000, "overflow parsing argument '-1' for option 'wait' - using default '20000000'"},
        {"wait=99999999999999", 20000000,
         "overflow parsing argument '99999999999999' for option 'wait' - using default '20000000'"},
        // The largest value that still fits after the factor of one million, and the next.
        {"wait=9223372036854", 9223372036854000000LL, nullptr},
        {"wait=9223372036855", 20000000, "overflow parsing argument '9223372036855' for option 'wait'"},
        // No digits converts to 0, and 0 is never an overflow.
        {"wait=abc", 0, nullptr},
        {"wait=0", 0, nullptr},
        {"sotimeout=0", 0, nullptr},
        {"ctimeout=2", 2000000, nullptr},
        {"maxsamplingstackdepth=9223372036854775807", 9223372036854775807LL, nullptr},
        {"maxsamplingstackdepth=9223372036854775808", 2048,
         "overflow parsing argument '9223372036854775808' for option 'maxsamplingstackdepth' - using default "
         "'2048'"},
        {"transformationsamples=-0", 0, nullptr},
        {"port=12345", 12345, nullptr},
        // 32-bit numbers.
        {"buffers=2147483647", 2147483647, nullptr},
        {"buffers=2147483648", 100000,
         "overflow parsing argument '2147483648' for option 'buffers' - using default '100000'"},
        {"buffers=-5", 100000, "overflow parsing argument '-5' for option 'buffers'"},
        {"buffers=0", 0, nullptr},
    };
    // A fresh LogCapture and Configuration per row keep one row's overflow warning out of the next
    // row's count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        apply(config, {c.argument}, false);
        EXPECT_EQ(c.expected, readNumber(config, c.argument));
        int overflowWarnings = 0;
        // With no expected warning the row counts as matched from the start; only the count of
        // overflow lines can fail it.
        bool matched = c.warning == nullptr;
        for (const bxtest::LogCapture::Line& line : log.entries()) {
            // Any line mentioning overflow is counted whatever its level, and the next assertion
            // then requires that line to be a warning.
            if (line.message.find("overflow") != std::string::npos) {
                ++overflowWarnings;
                EXPECT_EQ("warning", line.level);
                // Only a match at position 0 counts, so rows that give just the start of a
                // message, such as the 9223372036855 row, do not pin the default shown after it.
                if (c.warning != nullptr && line.message.find(c.warning) == 0) {
                    matched = true;
                }
            }
        }
        // At most one overflow line per row: more than one, or one where none was expected, fails
        // the row.
        EXPECT_EQ(c.warning == nullptr ? 0 : 1, overflowWarnings);
        EXPECT_TRUE(matched);
    }
}

// ---- booleans, tri-states, log levels ----

TEST_F(ConfigurationTest, BooleansAcceptYesTrueNoFalseInAnyCase) {
    struct Case {
        const char* argument;
        bool expected;
        const char* warning;
    };
    const Case cases[] = {
        {"usessl=YES", true, nullptr},
        {"usessl=True", true, nullptr},
        {"usessl=no", false, nullptr},
        {"usessl=maybe", false, "invalid argument 'maybe' for option 'usessl' - using default 'false'"},
        {"usessl=1", false, "invalid argument '1' for option 'usessl' - using default 'false'"},
        {"disableperfcounters=FALSE", false, nullptr},
        {"disableperfcounters=maybe", true,
         "invalid argument 'maybe' for option 'disableperfcounters' - using default 'true'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        apply(config, {c.argument}, false);
        // The first six characters select the getter; every row starts with either "usessl" or
        // "disableperfcounters".
        bool value = std::strncmp(c.argument, "usessl", 6) == 0 ? config.isUseSsl()
                                                                 : config.isDisablePerformanceCounters();
        EXPECT_EQ(c.expected, value);
        if (c.warning != nullptr) {
            EXPECT_EQ("warning", log.levelOf(c.warning));
        } else {
            // For accepted values the check is that no "invalid argument" line appears at any
            // level.
            EXPECT_EQ(0, log.count("invalid argument"));
        }
    }
}

// The tri-state maps auto to -1, yes or true to 1 and no or false to 0, in any case. An invalid
// word leaves -1, and the warning shows that default as 'auto' rather than as the number.
TEST_F(ConfigurationTest, TriStateTakesAutoAndShowsItsDefaultByName) {
    struct Case {
        std::vector<std::string> arguments;
        int32_t expected;
        const char* warning;
    };
    const Case cases[] = {
        {{"hasidletimebug=auto"}, -1, nullptr},
        {{"hasidletimebug=Yes"}, 1, nullptr},
        {{"hasidletimebug=true"}, 1, nullptr},
        {{"hasidletimebug=NO"}, 0, nullptr},
        {{"hasidletimebug=false"}, 0, nullptr},
        {{"hasidletimebug=sometimes"}, -1,
         "invalid argument 'sometimes' for option 'hasidletimebug' - using default 'auto'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        apply(config, c.arguments, false);
        EXPECT_EQ(c.expected, config.getHasIdleTimeBug());
        if (c.warning != nullptr) {
            EXPECT_EQ("warning", log.levelOf(c.warning));
        } else {
            EXPECT_EQ(0, log.count("invalid argument"));
        }
    }
}

TEST_F(ConfigurationTest, LogLevelsTakeNamesOnlyAndTheConsoleFollowsTheFile) {
    // Only loglevel is given for the file level. loglevelcon is rejected because it takes level
    // names only.
    apply({"loglevel=warning", "loglevelcon=5"});
    EXPECT_EQ(WARNING, config_.getFileLogLevel());
    // Numbers are not level names; the console level falls back to the file level.
    EXPECT_EQ(WARNING, config_.getConsoleLogLevel());
    // The accepted levels are also pushed into the util::Log itself, not only stored in the
    // configuration.
    EXPECT_EQ(WARNING, log_.get()->getConsoleLevel());
    EXPECT_EQ(1, warnings("invalid log level '5' in option 'loglevelcon' - using default '<same as file loglevel>'"));

    bxtest::LogCapture log;
    Configuration config(log.get(), "bxagent");
    // logstdout=off turns the console off entirely (NONE). The rejected loglevelfile leaves the
    // file level at INFO.
    apply(config, {"loglevelfile=loud", "logstdout=off"}, false);
    EXPECT_EQ(INFO, config.getFileLogLevel());
    EXPECT_EQ(NONE, config.getConsoleLogLevel());
    // The default's name is shown padded as the log writes it.
    EXPECT_EQ("warning", log.levelOf("invalid log level 'loud' in option 'loglevelfile' - using default 'info   '"));
}

// ---- end points and the order of application ----

TEST_F(ConfigurationTest, EndPointsKeepTheDefaultPortWhenTheirsIsMissingOrInvalid) {
    struct Case {
        std::vector<std::string> arguments;
        EndPoint expected;
        const char* warning;
    };
    const Case cases[] = {
        {{"server=myhost"}, EndPoint("myhost", 9998), nullptr},
        {{"server=myhost:8041"}, EndPoint("myhost", 8041), nullptr},
        {{"server=myhost:99999"}, EndPoint("myhost", 9998), "invalid port number in option 'server' - using default '9998'"},
        {{"collector=c:0"}, EndPoint("c", 9998), "invalid port number in option 'collector' - using default '9998'"},
        {{"server=[::1]:8040"}, EndPoint("[::1]", 8040), nullptr},
        {{"server=[::1]"}, EndPoint("[::1]", 9998), nullptr},
        // port (5th) first, then server (12th).
        {{"port=12345", "server=a:1"}, EndPoint("a", 1), nullptr},
        // server without a port takes the default port of the table, not the one port set.
        {{"port=12345", "server=a"}, EndPoint("a", 9998), nullptr},
        // serverport (17th) after server; collector (20th) after both; serverhost (36th) last.
        {{"server=a:1", "serverport=7"}, EndPoint("a", 7), nullptr},
        {{"server=a:1", "collector=b:2"}, EndPoint("b", 2), nullptr},
        {{"collector=b:2", "serverhost=h"}, EndPoint("h", 2), nullptr},
    };
    for (const Case& c : cases) {
        // No row has more than two arguments, so the trace shows every argument of a row.
        SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        apply(config, c.arguments, false);
        // Comparing the toString texts makes a failure print both end points as readable host and
        // port text.
        EXPECT_EQ(c.expected.toString().c_str(), std::string(config.getCurrentCollector().toString().c_str()));
        if (c.warning != nullptr) {
            EXPECT_EQ("warning", log.levelOf(c.warning));
        } else {
            EXPECT_EQ(0, log.count("invalid port"));
        }
    }
}

// Precedence rules traced row by row: an option normally beats BX_AGENTNAME; environmentFirst
// reverses that; an empty option value or a missing option lets the variable apply; an empty or
// unset variable never overrides. Keys are matched case-insensitively.
TEST_F(ConfigurationTest, EnvironmentWinsOnlyWhenFirstOrWhenTheOptionIsMissing) {
    struct Case {
        std::vector<std::string> arguments;
        const char* variable;  // BX_AGENTNAME; null: unset
        bool environmentFirst;
        const char* expected;
    };
    const Case cases[] = {
        {{"agentname=a"}, "b", false, "a"},
        {{"agentname=a"}, "b", true, "b"},
        {{}, "b", false, "b"},
        {{"agentname="}, "b", false, "b"},
        // An empty variable never wins.
        {{"agentname=a"}, "", true, "a"},
        {{"agentname=a"}, nullptr, true, "a"},
        // "name" sets the name before the options; "agentname" has no value, so the variable
        // still applies.
        {{"name=x"}, nullptr, false, "x"},
        {{"name=x"}, "y", false, "y"},
        {{"name=x", "agentname=z"}, nullptr, false, "z"},
        // Option names are taken in any case.
        {{"AgentName=Q"}, nullptr, false, "Q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expected) + (c.environmentFirst ? " first" : " second"));
        // All rows share the fixture's environment, so each row sets or removes BX_AGENTNAME
        // itself; otherwise the previous row's value would remain.
        if (c.variable != nullptr) {
            env_.set("BX_AGENTNAME", c.variable);
        } else {
            unsetenv("BX_AGENTNAME");
        }
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        apply(config, c.arguments, c.environmentFirst);
        EXPECT_EQ(c.expected, text(config.getAgentName()));
        // Neither "name" nor a mixed-case key may be reported as unknown.
        EXPECT_EQ(0, log.count("unknown option"));
    }
}

// Each variable feeds its option when no argument sets it. The variable name need not match the
// option's: BX_SOCKTIMEOUT feeds sotimeout. Numeric values get the same factor as arguments:
// BX_WAIT=3 gives 3000000.
TEST_F(ConfigurationTest, EnvironmentVariablesFeedTheirOptions) {
    env_.set("BX_WAIT", "3");
    env_.set("BX_SERVER", "envhost:7000");
    env_.set("BX_USESSL", "yes");
    env_.set("BX_LOGLEVELFILE", "fine");
    env_.set("BX_SOCKTIMEOUT", "4");
    apply({});
    EXPECT_EQ(3000000, config_.getConnectWait());
    EXPECT_EQ(EndPoint("envhost", 7000), config_.getCurrentCollector());
    EXPECT_TRUE(config_.isUseSsl());
    EXPECT_EQ(FINE, config_.getFileLogLevel());
    EXPECT_EQ(4000000, config_.getSocketTimeout());
}

// ---- names ----

TEST_F(ConfigurationTest, AgentNameIsSanitizedAndCarriesTheEnvironmentName) {
    // The effective name has every character outside the allowed set replaced by '_' ("my agent/1"
    // becomes "my_agent_1"), while getConfiguredAgentName keeps the raw text.
    apply({"agentname=my agent/1"});
    EXPECT_EQ("my_agent_1", text(config_.getAgentName()));
    EXPECT_EQ("my agent/1", text(config_.getConfiguredAgentName()));

    bxtest::LogCapture log;
    Configuration config(log.get(), "bxagent");
    // environmentname is sanitized too and appended in square brackets after the sanitized agent
    // name.
    apply(config, {"agentname=my agent/1", "environmentname=prod"}, false);
    EXPECT_EQ("my_agent_1[prod]", text(config.getAgentName()));
    EXPECT_EQ("my agent/1", text(config.getConfiguredAgentName()));

    bxtest::LogCapture log2;
    Configuration other(log2.get(), "bxagent");
    apply(other, {"agentname=a-b_c.d", "environmentname=p/q ä"}, false);
    // '-', '_' and '.' survive in the agent name. In the environment name, '/' and the space each
    // become one '_', and each byte of the final multi-byte character adds another, giving the
    // three trailing underscores.
    EXPECT_EQ("a-b_c.d[p_q___]", text(other.getAgentName()));
}

// sanitizeName keeps letters, digits, '.', '-' and '_'; the space, '/' and ':' each become '_',
// and the two escaped bytes at the end each become one '_'. replaceInvalidCharacters takes extra
// characters to keep: with only " " allowed, the space stays but '.' is replaced. An empty name
// stays empty.
TEST(SanitizeNameTest, KeepsLettersDigitsAndTheAllowedSet) {
    util::String name("a.b-c_d e/f:g\xc3\xa4");
    agent::sanitizeName(name);
    EXPECT_STREQ("a.b-c_d_e_f_g__", name.c_str());

    util::String other("x.y z");
    agent::replaceInvalidCharacters(other, " ");
    EXPECT_STREQ("x_y z", other.c_str());

    util::String empty;
    agent::sanitizeName(empty);
    EXPECT_TRUE(empty.isEmpty());
}

// ---- log file ----

TEST_F(ConfigurationTest, LogFileSizeHasA64KiBFloor) {
    struct Case {
        const char* argument;
        int64_t expected;
        bool warned;
    };
    const Case cases[] = {
        {"logfilesize=1000", 10485760, true},
        {"logfilesize=65535", 10485760, true},
        {"logfilesize=65536", 65536, false},
        {"logfilesize=20000000", 20000000, false},
        {"logfilesize=0", 10485760, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        apply(config, {c.argument}, false);
        EXPECT_EQ(c.expected, config.getLogFileSize());
        EXPECT_EQ(c.warned ? "warning" : "",
                  log.levelOf("logfilesize cannot be smaller than 64KiB - using default '10485760'"));
    }
}

TEST_F(ConfigurationTest, LogFileIsNormalized) {
    // The doubled slash, the "." segment and "agent/.." all collapse: /var//log/./agent/../bx.log
    // becomes /var/log/bx.log. Both the configured and the applied log file show the normalized
    // path.
    apply({"logfile=/var//log/./agent/../bx.log"});
    EXPECT_EQ("/var/log/bx.log", text(config_.getLogFile()));
    EXPECT_EQ("/var/log/bx.log", text(config_.getAppliedLogFile()));
}

// ---- debug flags and option groups ----

TEST_F(ConfigurationTest, DebugFlagListIsReadAsAlternatingNamesAndValues) {
    // The value is read as a name, '=', then a value ending at the next comma. The known flag is
    // applied; "x" is rejected as an invalid option, yet the rest of the list is still processed.
    apply({"debugflags=debugBootstrapNative=true,x=1"});
    EXPECT_TRUE(config_.getDebugFlags().debugBootstrapNative);
    EXPECT_EQ(1, warnings("invalid option: 'x'"));
    // The text stays as given.
    EXPECT_EQ("debugBootstrapNative=true,x=1", text(config_.getDebugFlagsText()));
    // Committed: the flag's value is active.
    EXPECT_STREQ("true", config_.getDebugFlags().getActiveProperties().getString("debugBootstrapNative", ""));
}

// Each row gets a fresh log so that only its own warnings are compared, in order.
TEST_F(ConfigurationTest, DebugFlagListWarnsOnAMissingValueAndOnUnknownNames) {
    struct Case {
        const char* argument;
        std::vector<std::string> warnings;
    };
    // A name with nothing after it, or with an empty value after '=', draws the missing-flag
    // warning. Leading '=' characters before a name are skipped silently. Only one comma is
    // consumed after a value, so any further commas become part of the next name (',,optionZ').
    const Case cases[] = {
        {"debugflags=abc", {"missing or invalid debug flag: abc=<true|false(default)>"}},
        {"debugflags=abc=", {"missing or invalid debug flag: abc=<true|false(default)>"}},
        // Only "=" is skipped before a name, so the second name keeps its comma.
        {"debugflags=a=true,,b=true", {"invalid option: 'a'", "invalid option: ',b'"}},
        {"debugflags===debugHandshakeNative=true", {}},
        {"debugflags=debugHandshakeNative=true,,,optionZ=1", {"invalid option: ',,optionZ'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        apply(config, {c.argument}, false);
        std::vector<std::string> got;
        for (const bxtest::LogCapture::Line& line : log.entries()) {
            if (line.level == "warning") {
                got.push_back(line.message);
            }
        }
        EXPECT_EQ(c.warnings, got);
    }
}

// A debugflags list from the environment can also carry agent options: optionColour lands in the
// agent options group, and an accepted list logs no warnings.
TEST_F(ConfigurationTest, DebugFlagsFromTheEnvironmentAndTheirGroups) {
    env_.set("BX_DEBUGFLAGS", "debugHandshakeNative=TRUE,optionColour=blue");
    apply({});
    EXPECT_TRUE(config_.getDebugFlags().debugHandshakeNative);
    EXPECT_STREQ("blue", config_.getAgentOptions().getActiveProperties().getString("optionColour", ""));
    EXPECT_TRUE(allWarnings().empty());
}

// Arguments whose names a group claims are offered to that group before the option table. A name
// with the debug prefix is consumed even when the group refuses it, so it draws no unknown-option
// warning.
TEST_F(ConfigurationTest, PrefixedOptionsGoToTheirGroupsBeforeTheTable) {
    apply({"debugBootstrapNative=true", "debugNoSuchFlag=true", "optionAnything=x", "DEBUGBOOTSTRAPNATIVE=true"});
    EXPECT_TRUE(config_.getDebugFlags().debugBootstrapNative);
    EXPECT_STREQ("x", config_.getAgentOptions().getActiveProperties().getString("optionAnything", ""));
    // A refused name of the group's prefix is still consumed; the group prefix is
    // case-sensitive, so the upper-case name reaches the table and is unknown there.
    EXPECT_FALSE(config_.getDebugFlags().getActiveProperties().containsKey("debugNoSuchFlag"));
    EXPECT_EQ(0, warnings("debugnosuchflag"));
    // The table matches keys case-insensitively and reports them lower-cased, which is why the
    // upper-case spelling shows up as 'debugbootstrapnative'.
    EXPECT_EQ(1, warnings("unknown option: 'debugbootstrapnative' - ignoring"));
    // Exactly one such line shows that the upper-case duplicate never reached the group a second
    // time.
    EXPECT_EQ(1, log_.count("[AgentOptions] agent debug option: debugBootstrapNative=true"));
}

// testrunid is copied into two agent option keys. Without it the active agent options are empty,
// so nothing else fills them by default.
TEST_F(ConfigurationTest, TestRunIdIsHandedToTheAgentOptions) {
    apply({"testrunid=run42"});
    const util::Properties& active = config_.getAgentOptions().getActiveProperties();
    EXPECT_STREQ("run42", active.getString("optionTestRunIdDotnet", ""));
    EXPECT_STREQ("run42", active.getString("optionTestRunIdJava", ""));

    bxtest::LogCapture log;
    Configuration config(log.get(), "bxagent");
    apply(config, {}, false);
    EXPECT_TRUE(config.getAgentOptions().getActiveProperties().isEmpty());
}

// ---- timers ----

TEST_F(ConfigurationTest, TimerListAndItsDescription) {
    // Six timers are offered; the first is the PMC timer, the only one shown here to take an
    // argument. describeTimers joins their names with '|' and marks auto as the default.
    util::ArrayList<agent::TimerParameter> timers = config_.getTimerParameters();
    ASSERT_EQ(6u, timers.size());
    EXPECT_EQ(util::TimeProvider::TIMER_PMC, timers[0].kind);
    EXPECT_EQ(1, timers[0].takesArgument);
    EXPECT_EQ("pmc0x<counter>|cpu|os|runtime|posix|auto(default)", text(config_.describeTimers()));
}

// A timer that takes an argument is matched by its prefix ("pmc0x") and the rest is read as
// hexadecimal: "1f" gives 31, and an empty rest gives 0. Other timers must match the whole text,
// case-sensitively. A failed match returns false and leaves the kind at 63 and the argument at -1.
TEST_F(ConfigurationTest, TimerSelectionByName) {
    struct Case {
        const char* text;
        bool matched;
        int32_t kind;
        int32_t argument;
    };
    const Case cases[] = {
        {"pmc0x1f", true, 16, 31},
        {"pmc0x", true, 16, 0},
        {"cpu", true, 2, -1},
        {"os", true, 4, -1},
        {"runtime", true, 1, -1},
        {"posix", true, 32, -1},
        {"auto", true, 63, -1},
        // Case-sensitive, and a timer without argument must match whole.
        {"CPU", false, 63, -1},
        {"cpu2", false, 63, -1},
        {"fast", false, 63, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        EXPECT_EQ(c.matched, config.selectTimer(c.text));
        EXPECT_EQ(c.kind, config.getTimerKind());
        EXPECT_EQ(c.argument, config.getTimerArgument());
    }
}

// hirestimer goes through the same selection; an unknown name keeps the default kind and warns
// with the description of the valid choices.
TEST_F(ConfigurationTest, HiresTimerOptionSelectsOrWarns) {
    apply({"hirestimer=pmc0x1f"});
    EXPECT_EQ(16, config_.getTimerKind());
    EXPECT_EQ(31, config_.getTimerArgument());

    bxtest::LogCapture log;
    Configuration config(log.get(), "bxagent");
    apply(config, {"hirestimer=fast"}, false);
    EXPECT_EQ(63, config.getTimerKind());
    EXPECT_EQ("warning",
              log.levelOf("invalid timer 'fast': hirestimer=<pmc0x<counter>|cpu|os|runtime|posix|auto(default)>"));
}

// ---- unknown and malformed options ----

TEST_F(ConfigurationTest, UnknownAndMalformedOptionsAreReported) {
    // Processing continues past bad items: each unknown key is reported once in lower case, an
    // item without '=' is reported as missing its argument, and wait=1 is still applied.
    apply({"unknownkey=1", "OtherKey=2", "noequals", "wait=1"});
    EXPECT_EQ(1, warnings("unknown option: 'unknownkey' - ignoring"));
    EXPECT_EQ(1, warnings("unknown option: 'otherkey' - ignoring"));
    EXPECT_EQ(1, warnings("missing argument for option 'noequals'"));
    EXPECT_EQ(1000000, config_.getConnectWait());
    // Known options are never reported, even when their value is empty.
    EXPECT_EQ(0, warnings("'wait'"));
}

TEST_F(ConfigurationTest, LaterArgumentReplacesAnEarlierOne) {
    // Arguments are applied in order for the same key, so the last one wins: 2 × 1000000.
    apply({"wait=1", "wait=2"});
    EXPECT_EQ(2000000, config_.getConnectWait());
}

// ---- option strings ----

TEST_F(ConfigurationTest, OptionStringItemsAreTrimmedAndBadOnesSkippedWithTheirWarning) {
    struct Case {
        const char* text;
        int64_t wait;  // microseconds afterwards
        std::vector<std::string> warnings;
    };
    // "=1=2" yields two warnings in this order: the extra '=' is reported first, then the empty
    // key.
    const Case cases[] = {
        {"wait=1,,sotimeout=2", 1000000, {"empty option - ignoring"}},
        {" wait = 5 ", 5000000, {}},
        {"wait=1=2", 1000000, {"too many arguments for option 'wait=1=2' - using first only"}},
        {"=1", 20000000, {"empty key for option '=1' - ignoring"}},
        {"=1=2", 20000000,
         {"too many arguments for option '=1=2' - using first only", "empty key for option '=1=2' - ignoring"}},
        {"wait", 20000000, {"missing argument for option 'wait' - ignoring"}},
        {"wait=", 20000000, {"empty argument for option 'wait' - ignoring"}},
        // A later item replaces an earlier one of the same key.
        {"wait=1, wait=3", 3000000, {}},
        {"", 20000000, {"empty option - ignoring"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        EXPECT_TRUE(config.parseOptionString(c.text));
        EXPECT_EQ(c.wait, config.getConnectWait());
        std::vector<std::string> warned;
        for (const bxtest::LogCapture::Line& line : log.entries()) {
            if (line.level == "warning") {
                warned.push_back(line.message);
            }
        }
        EXPECT_EQ(c.warnings, warned);
    }
    // A null string is handled like an empty one: it returns true and warns about an empty option.
    bxtest::LogCapture log;
    Configuration config(log.get(), "bxagent");
    EXPECT_TRUE(config.parseOptionString(nullptr));
    EXPECT_EQ("warning", log.levelOf("empty option - ignoring"));
}

// Items in the string beat the environment (wait is 2, not BX_WAIT=7), while options the string
// does not set still take their variables, as the agent name shows.
TEST_F(ConfigurationTest, OptionStringValuesWinOverTheEnvironment) {
    env_.set("BX_WAIT", "7");
    env_.set("BX_AGENTNAME", "fromEnvironment");
    EXPECT_TRUE(config_.parseOptionString("wait=2"));
    EXPECT_EQ(2000000, config_.getConnectWait());
    EXPECT_EQ("fromEnvironment", text(config_.getAgentName()));
}

// Group prefixes work in option strings too. debugDisableHostMetrics sets the field ending in
// Native, and the agent options group logs each value it accepts.
TEST_F(ConfigurationTest, OptionStringFeedsTheOptionGroups) {
    EXPECT_TRUE(config_.parseOptionString(
        "debugBootstrapNative=TRUE, debugDisableHostMetrics=true, optionColour=blue, nosuchoption=1"));
    EXPECT_TRUE(config_.getDebugFlags().debugBootstrapNative);
    EXPECT_TRUE(config_.getDebugFlags().debugDisableHostMetricsNative);
    EXPECT_STREQ("blue", config_.getAgentOptions().getActiveProperties().getString("optionColour"));
    EXPECT_TRUE(log_.has("[AgentOptions] agent debug option: optionColour=blue"));
    // The agent builds report what nobody takes.
    EXPECT_EQ(1, warnings("unknown option: 'nosuchoption' - ignoring"));

    bxtest::LogCapture log;
    Configuration config(log.get(), "bxagent");
    // Debug flags accept true in any case but not yes, so this flag stays false.
    EXPECT_TRUE(config.parseOptionString("debugBootstrapNative=yes"));
    EXPECT_FALSE(config.getDebugFlags().debugBootstrapNative);
}

// ---- key/value list ----

TEST_F(ConfigurationTest, ExcludeListSplitsPairsAtColonsAndSemicolons) {
    struct Case {
        const char* argument;
        std::vector<std::string> pairs;  // "key" "value" alternating
    };
    const Case cases[] = {
        {"exclude=a:1;b:2", {"a", "1", "b", "2"}},
        // A pair without a colon joins the next key; a value may hold colons.
        {"exclude=a:1;b;c:3", {"a", "1", "b;c", "3"}},
        {"exclude=k:v:w", {"k", "v:w"}},
        {"exclude=k:", {"k", ""}},
        {"exclude=a:1;", {"a", "1"}},
        {"exclude=:x", {}},
        {"exclude=plain", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        apply(config, {c.argument}, false);
        std::vector<std::string> got;
        for (const auto& pair : config.getExcludeList()) {
            got.push_back(pair.key.c_str());
            got.push_back(pair.value.c_str());
        }
        EXPECT_EQ(c.pairs, got);
    }
}

// ---- options a subclass adds ----

class ExtendedConfiguration : public Configuration {
public:
    ExtendedConfiguration(util::Log* log, int64_t bufferSize)
        : Configuration(log, "bxagent"), bufferSize_(bufferSize), otherWait_(42) {
        // Filling with 'Z' lets the test tell untouched bytes apart from written ones.
        std::memset(buffer_, 'Z', sizeof(buffer_));
    }

    void registerOptions(OptionTable& table) override {
        Configuration::registerOptions(table);
        // The size passed is bufferSize_, not sizeof(buffer_), so each row can set the limit; rows
        // never exceed the 16 bytes actually available.
        addTextBufferOption(table, "label", nullptr, buffer_, bufferSize_);
        addForwardedOption(table, "bootdebug", nullptr, "debugBootstrapNative");
        addForwardedOption(table, "colour", nullptr, "optionColour");
        // Forwarding to a name that no group takes draws "invalid option: 'nothingKnown'" when the
        // option is used.
        addForwardedOption(table, "broken", nullptr, "nothingKnown");
        // Already registered by the base: ignored.
        addNumberOption(table, "wait", nullptr, &otherWait_, 1);
        // A type code beyond the table is ignored.
        addOption(table, "strange", nullptr, 10, &otherWait_, 1);
    }

    char buffer_[16];
    int64_t bufferSize_;
    int64_t otherWait_;
};

// The text is cut to size − 1 characters plus the terminator: size 8 keeps "abcdefg", and size 1
// keeps only the terminator. A size of zero or below leaves every byte as 'Z'.
TEST_F(ConfigurationTest, TextBufferIsCutToItsSize) {
    struct Case {
        int64_t size;
        const char* expected;  // null: the buffer stays untouched
    };
    const Case cases[] = {
        {16, "abcdefghij"},
        {8, "abcdefg"},
        {1, ""},
        // No room even for the terminator: nothing is written.
        {0, nullptr},
        {-3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        bxtest::LogCapture log;
        ExtendedConfiguration config(log.get(), c.size);
        apply(config, {"label=abcdefghij"}, false);
        if (c.expected != nullptr) {
            EXPECT_STREQ(c.expected, config.buffer_);
        } else {
            for (char ch : config.buffer_) {
                EXPECT_EQ('Z', ch);
            }
        }
    }
}

TEST_F(ConfigurationTest, ForwardedOptionsGoToTheGroupsUnderTheirName) {
    bxtest::LogCapture log;
    ExtendedConfiguration config(log.get(), 16);
    // Each forwarded option is delivered under its target name, so bootdebug sets the bootstrap
    // debug flag and colour sets optionColour.
    apply(config, {"bootdebug=true", "colour=red", "broken=1", "wait=3", "strange=5"}, false);
    EXPECT_TRUE(config.getDebugFlags().debugBootstrapNative);
    EXPECT_STREQ("red", config.getAgentOptions().getActiveProperties().getString("optionColour", ""));
    EXPECT_EQ("warning", log.levelOf("invalid option: 'nothingKnown'"));
    // The first registration of a name wins.
    EXPECT_EQ(3000000, config.getConnectWait());
    // otherWait_ keeps its constructor value, because the second registration of wait never took
    // effect and strange was not applied.
    EXPECT_EQ(42, config.otherWait_);
    // The test expects none of these five names to be reported as unknown.
    EXPECT_EQ(0, log.count("unknown option"));
}

// ---- dump ----

// A line of the settings dump: the value starts at column 30.
std::string aligned(const std::string& label, const std::string& value) {
    std::string line = label + " ";
    while (line.size() < 29) {
        line += '.';
    }
    return line + " " + value;
}

TEST_F(ConfigurationTest, DumpShowsNameConnectionAndTimeouts) {
    // Non-default connection settings: usehttp shows as HTTP, a socket timeout of 0 as "infinite",
    // and ctimeout=5 as "5 seconds".
    apply({"agentname=dumper", "usehttp=true", "sotimeout=0", "ctimeout=5"});
    config_.dump();
    // Matching is by substring, since log_ may hold more text around each dumped line.
    std::vector<std::string> lines = log_.messages();
    auto has = [&](const std::string& part) {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has(aligned("Agent name", "dumper")));
    EXPECT_TRUE(has(aligned("Connection Type", "HTTP")));
    EXPECT_TRUE(has(aligned("Server/Collector", "localhost:9998")));
    EXPECT_TRUE(has(aligned("Network send/recv timeout", "infinite")));
    EXPECT_TRUE(has(aligned("Network connection timeout", "5 seconds")));
    // A connection timeout that differs from its default is written at info level.
    EXPECT_EQ("info", log_.levelOf(aligned("Network connection timeout", "5 seconds")));
}

// Default timeouts are written at fine level, while the connection type is written at info.
TEST_F(ConfigurationTest, DumpShowsUsualTimeoutsAtTheFineLevelAndNothingBelowInfo) {
    apply({"usessl=true"});
    config_.dump();
    EXPECT_EQ("info", log_.levelOf(aligned("Connection Type", "SSL")));
    EXPECT_EQ("fine", log_.levelOf(aligned("Network send/recv timeout", "30 seconds")));
    EXPECT_EQ("fine", log_.levelOf(aligned("Network connection timeout", "10 seconds")));

    bxtest::LogCapture log;
    // The level is set before the configuration is built and dumps. At WARNING nothing from the
    // dump is written, as the missing agent name line shows.
    log.get()->setLevel(util::Log::WARNING);
    Configuration quiet(log.get(), "bxagent");
    quiet.dump();
    EXPECT_EQ(0, log.count("Agent name"));
}

// ---- ini host blocks ----

class HostConfigurationTest : public ConfigurationTest {
protected:
    HostConfigurationTest() {
        // A block directive, so that name and collector can hang below a block whose parent
        // is the file.
        ini_.addKnownDirective("host", false, true);
    }

    // Returns the first "host" directive when the text has one, otherwise the file's root. Parse
    // messages go to the fixture's log.
    agent::config::Directive& read(const std::string& text) {
        ini_.read(dir_.write("agent.ini", text).c_str(), log_.get());
        agent::config::Directive* host = ini_.findDirective("host");
        return host != nullptr ? *host : *ini_.getRoot();
    }

    // Gives the exception's message, or an empty string when nothing was thrown, so a missing
    // throw fails the comparison visibly.
    std::string thrown(const agent::config::Directive& directive) {
        try {
            config_.applyHostConfiguration(directive);
        } catch (const agent::config::ConfigException& e) {
            return e.what();
        }
        return std::string();
    }

    bxtest::TempDir dir_;
    agent::config::ConfigFile ini_;
};

// Every root key is applied. The name is sanitized the same way as for options. "2 MiB" is read as
// 2 × 1048576 = 2097152. The log file is built from the directory in logfilepath, with the doubled
// slash collapsed, plus "bx_", the sanitized name and ".log".
TEST_F(HostConfigurationTest, RootBlockSetsTheAgentSettings) {
    agent::config::Directive& root = read(
        "name=web agent/1\n"
        "collector=coll:8040\n"
        "debugbootstrap=TRUE\n"
        "storage=/srv/storage\n"
        "nobootstrap=true\n"
        "logfilesize=2 MiB\n"
        "loglevel=warning\n"
        "logfilepath=/var//log/agents/\n"
        "consoleloglevel=severe\n"
        "overridehostname=visible-host\n");
    config_.applyHostConfiguration(root);
    EXPECT_EQ("web_agent_1", text(config_.getAgentName()));
    EXPECT_EQ("web agent/1", text(config_.getConfiguredAgentName()));
    EXPECT_EQ(EndPoint("coll", 8040), config_.getCurrentCollector());
    EXPECT_TRUE(config_.getDebugFlags().debugBootstrapNative);
    EXPECT_EQ("/srv/storage", text(config_.getStorageOption()));
    EXPECT_TRUE(config_.isNoBootstrap());
    EXPECT_EQ(2097152, config_.getLogFileSize());
    EXPECT_EQ(WARNING, config_.getFileLogLevel());
    EXPECT_EQ("/var/log/agents/bx_web_agent_1.log", text(config_.getLogFile()));
    EXPECT_EQ(SEVERE, config_.getConsoleLogLevel());
    EXPECT_EQ("visible-host", text(config_.getOverrideHostName()));
}

// Each bad or missing entry leaves its setting as it was: yes is not accepted for debugbootstrap,
// loud is not a level name and big is not a size. Without logfilepath and storage, both stay
// empty.
TEST_F(HostConfigurationTest, AbsentOrBadEntriesKeepTheSettings) {
    agent::config::Directive& root = read(
        "name=a\n"
        "server=s\n"
        "debugbootstrap=yes\n"
        "loglevel=loud\n"
        "logfilesize=big\n");
    config_.applyHostConfiguration(root);
    // No port: the current collector's.
    EXPECT_EQ(EndPoint("s", 9998), config_.getCurrentCollector());
    EXPECT_FALSE(config_.getDebugFlags().debugBootstrapNative);
    EXPECT_EQ(INFO, config_.getFileLogLevel());
    EXPECT_EQ(10485760, config_.getLogFileSize());
    EXPECT_TRUE(config_.getLogFile().isEmpty());
    EXPECT_TRUE(config_.getStorageOption().isEmpty());
}

// Each row gets its own ini, registering host as a block, so the block can inherit collector and
// server from the file level around it. The order of lookup is the block's collector, then the
// parent's collector, then server (the block's first, then the parent's).
TEST_F(HostConfigurationTest, CollectorFallsBackToTheParentAndToServer) {
    struct Case {
        const char* text;
        EndPoint expected;
    };
    const Case cases[] = {
        {"collector=host:8040\nhost=web1\nname=n\n", EndPoint("host", 8040)},
        // The block's own collector wins over the parent's.
        {"collector=host:8040\nhost=web1\nname=n\ncollector=own:1\n", EndPoint("own", 1)},
        // An empty collector falls back to server: the block's, else the parent's.
        {"collector=\nhost=web1\nname=n\nserver=srv:2\n", EndPoint("srv", 2)},
        {"server=parent:3\nhost=web1\nname=n\n", EndPoint("parent", 3)},
        {"host=web1\nname=n\ncollector=\nserver=s:4\n", EndPoint("s", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bxtest::TempDir dir;
        agent::config::ConfigFile ini;
        ini.addKnownDirective("host", false, true);
        ini.read(dir.write("a.ini", c.text).c_str(), nullptr);
        const agent::config::Directive* host = ini.findDirective("host");
        ASSERT_NE(nullptr, host);
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        config.applyHostConfiguration(*host);
        EXPECT_EQ(c.expected, config.getCurrentCollector());
    }
}

// Every key the host block's table reads: absent, a good value, and one that does not convert
// (which keeps what the setting held). A row reads "name=a", "collector=c:1" and its own line.
TEST_F(HostConfigurationTest, TableOverEveryKey) {
    using Field = std::function<std::string(const Configuration&)>;
    const Field bootstrapDebug = [](const Configuration& c) {
        return std::to_string(c.getDebugFlags().debugBootstrapNative);
    };
    const Field storage = [](const Configuration& c) { return text(c.getStorageOption()); };
    const Field noBootstrap = [](const Configuration& c) { return std::to_string(c.isNoBootstrap()); };
    const Field size = [](const Configuration& c) { return std::to_string(c.getLogFileSize()); };
    const Field level = [](const Configuration& c) { return std::to_string(c.getFileLogLevel()); };
    const Field file = [](const Configuration& c) { return text(c.getLogFile()); };
    const Field console = [](const Configuration& c) { return std::to_string(c.getConsoleLogLevel()); };
    const Field host = [](const Configuration& c) { return text(c.getOverrideHostName()); };
    struct Case {
        const char* line;  // empty: the key is absent
        const Field* field;
        std::string expected;
    } cases[] = {
        {"", &bootstrapDebug, "0"},
        {"debugbootstrap=True", &bootstrapDebug, "1"},
        {"debugbootstrap=1", &bootstrapDebug, "0"},
        {"", &storage, ""},
        {"storage=/s", &storage, "/s"},
        {"", &noBootstrap, "0"},
        {"nobootstrap=TRUE", &noBootstrap, "1"},
        {"nobootstrap=on", &noBootstrap, "0"},
        {"", &size, "10485760"},
        {"logfilesize=64KiB", &size, "65536"},
        {"logfilesize=3", &size, "3"},  // the minimum is applied with the options, not here
        {"logfilesize=x", &size, "10485760"},
        {"", &level, std::to_string(INFO)},
        {"loglevel=finest", &level, "0"},
        {"loglevel=7", &level, "7"},
        {"loglevel=chatty", &level, std::to_string(INFO)},
        {"", &file, ""},
        {"logfilepath=/l", &file, "/l/bx_a.log"},
        {"", &console, "-1"},
        {"consoleloglevel=none", &console, "8"},
        {"consoleloglevel=?", &console, "-1"},
        {"", &host, ""},
        {"overridehostname=h", &host, "h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        bxtest::TempDir dir;
        agent::config::ConfigFile ini;
        // name and collector are always present, so no row throws, and the rest of each row reads
        // only its own line.
        ini.read(dir.write("t.ini", std::string("name=a\ncollector=c:1\n") + c.line + "\n").c_str(), nullptr);
        bxtest::LogCapture log;
        Configuration config(log.get(), "bxagent");
        config.applyHostConfiguration(*ini.getRoot());
        EXPECT_EQ(c.expected, (*c.field)(config));
    }
}

// A name that is present but empty counts as missing, and the message quotes the host block's
// argument 'web1'.
TEST_F(HostConfigurationTest, MissingNameOrCollectorThrows) {
    EXPECT_EQ("No name directive in configuration for host configuration 'web1'.",
              thrown(read("collector=c:1\nhost=web1\nname=\n")));

    bxtest::LogCapture log;
    agent::config::ConfigFile ini;
    ini.addKnownDirective("host", false, true);
    bxtest::TempDir dir;
    ini.read(dir.write("b.ini", "host=web2\nname=my agent\ncollector=\n").c_str(), nullptr);
    Configuration config(log.get(), "bxagent");
    try {
        // The collector message quotes the sanitized name instead, which shows that the name was
        // already applied before the collector check threw.
        config.applyHostConfiguration(*ini.findDirective("host"));
        ADD_FAILURE() << "no exception";
    } catch (const agent::config::ConfigException& e) {
        EXPECT_STREQ("No collector directive for configuration 'my_agent'", e.what());
    }
    // What came before the throw stays applied.
    EXPECT_EQ("my_agent", text(config.getAgentName()));
    // The collector keeps its default because the throw happened before any collector was set.
    EXPECT_EQ(EndPoint("localhost", 9998), config.getCurrentCollector());
}

}  // namespace
