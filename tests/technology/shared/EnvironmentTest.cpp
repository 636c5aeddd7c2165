// Process environment: the reported properties, the check's log lines and failure paths, the
// agent name derived from a detection, and the command-line split with offsets (also on a
// command line read from a fixture /proc root).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"
#include "technology/shared/Environment.h"
#include "util/Log.h"
#include "support/LogCapture.h"
#include "util/Platform.h"
#include "util/Properties.h"
#include "util/String.h"

using technology::shared::Environment;

namespace {

// Maps a null C string to "<null>" so that EXPECT_EQ can compare getters that may return null.
// Building std::string from null is undefined, and "<null>" cannot match an expected empty string,
// so an unset value and an empty one stay apart.
std::string str(const char* text) { return text == nullptr ? std::string("<null>") : std::string(text); }

// Reads the current directory into a 4096-byte buffer and returns an empty string when getcwd
// fails. The tests compare it with the workingDirectory property, so both must be read from the
// same process directory.
std::string currentDirectory() {
    char buffer[4096];
    return getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

// What a technology's detection hands over.
struct Detection {
    // Zero means success and lets the setters run. Any other value is returned unchanged and
    // nothing is set.
    apr_status_t status = 0;
    // Thrown before any setter runs. OutOfMemoryDuringTheCheckIsStatus12 expects checkEnvironment
    // to turn the std::bad_alloc into status 12.
    bool throwOutOfMemory = false;
    int32_t kind = 0;
    int32_t major = 0;
    int32_t minor = 0;
    // A null name stands for "not detected" and is handed to the setter as it is. The tests expect
    // a null cell to give hasDetectedCellName false and no cell log line.
    const char* cell = nullptr;
    const char* node = nullptr;
    const char* server = nullptr;
    const char* applicationCommandLine = nullptr;
    bool truncated = false;
};

// A technology environment whose detection the test scripts.
class ScriptedEnvironment : public Environment {
public:
    // calls starts at 0, so the tests can count how often the check reran detection.
    explicit ScriptedEnvironment(util::Log* log) : Environment(log), calls(0) {}

    // Counts every call, then either throws, or on status 0 pushes each scripted field into the
    // base class through its setters. A failing status is returned without touching the detected
    // state.
    apr_status_t detectApplicationServer() override {
        ++calls;
        if (detection.throwOutOfMemory) {
            throw std::bad_alloc();
        }
        // Only a successful detection sets anything.
        // FailedDetectionGivesNoPropertiesUntilACheckSucceeds depends on a failing status leaving
        // the properties unbuilt.
        if (detection.status == 0) {
            setDetectedAppServer(detection.kind, detection.major, detection.minor);
            setDetectedCellName(detection.cell);
            setDetectedNodeName(detection.node);
            setDetectedServerName(detection.server);
            setApplicationCommandLine(detection.applicationCommandLine);
            setCommandLineMayBeTruncated(detection.truncated);
        }
        return detection.status;
    }

    // Set by each test before getProperties or checkEnvironment triggers detection.
    Detection detection;
    // Counts every detection call, including failed and throwing ones.
    int calls;
};

// The properties as key -> value, to compare whole tables.
std::vector<std::pair<std::string, std::string>> entries(const util::Properties& properties) {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& entry : properties) {
        result.emplace_back(entry.key.c_str(), entry.value.c_str());
    }
    std::sort(result.begin(), result.end());
    return result;
}

using Table = std::vector<std::pair<std::string, std::string>>;

// Sorts the expected table the same way as entries(), by key and then value, so EXPECT_EQ compares
// like with like.
Table sorted(Table table) {
    std::sort(table.begin(), table.end());
    return table;
}

}  // namespace

// Before setCommandLine or any check, every getter reports null, false or 0. The working
// directory, for one, is only filled in by the check.
TEST(EnvironmentTest, FreshObjectStartsEmpty) {
    Environment environment(nullptr);
    EXPECT_EQ(nullptr, environment.getWorkingDirectory());
    EXPECT_EQ(nullptr, environment.getCommandLine());
    EXPECT_EQ(nullptr, environment.getApplicationCommandLine());
    EXPECT_FALSE(environment.isCommandLineMayBeTruncated());
    EXPECT_EQ(0, environment.getDetectedAppServer());
    EXPECT_EQ(0, environment.getAppServerMajorVersion());
    EXPECT_EQ(0, environment.getAppServerMinorVersion());
    EXPECT_EQ(nullptr, environment.getDetectedCellName());
    EXPECT_EQ(nullptr, environment.getDetectedNodeName());
    EXPECT_EQ(nullptr, environment.getDetectedServerName());
}

// Kinds 1 to 10 have names. Kind 0 and every value outside the table, including -1, 11 and both
// int32 extremes, give "Unknown" rather than null.
TEST(EnvironmentTest, AppServerNamesWithUnknownOutsideTheTable) {
    Environment environment(nullptr);
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0, "Unknown"},
        {1, "BEA/Oracle WebLogic"},
        {2, "IBM WebSphere"},
        {3, "JBoss"},
        {4, "Apache Tomcat"},
        {5, "Oracle 10G"},
        {6, "SAP NetWeaver EE5"},
        {7, "Borland Application Server"},
        {8, "Sun Application Server"},
        {9, "Microsoft .NET Framework"},
        {10, "Microsoft IIS"},
        {11, "Unknown"},
        {-1, "Unknown"},
        {INT32_MAX, "Unknown"},
        {INT32_MIN, "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, str(environment.getAppServerName(c.first))) << "kind " << c.first;
    }
}

// The setter keeps its own copy: overwriting the caller's buffer with 'x' (all but the terminator)
// leaves the getter unchanged. Null leaves the previous value in place, while an empty string
// replaces it.
TEST(EnvironmentTest, CommandLineIsCopiedAndNullChangesNothing) {
    Environment environment(nullptr);
    char buffer[] = "php -f index.php";
    environment.setCommandLine(buffer);
    std::memset(buffer, 'x', sizeof(buffer) - 1);
    EXPECT_EQ("php -f index.php", str(environment.getCommandLine()));
    environment.setCommandLine(nullptr);
    EXPECT_EQ("php -f index.php", str(environment.getCommandLine()));
    environment.setCommandLine("");
    EXPECT_EQ("", str(environment.getCommandLine()));
}

// The base Environment's own detection reports nothing. Only the has* flags for detected values
// appear, each "false", with no value keys beside them.
TEST(EnvironmentTest, PropertiesOfAnUndetectedProcess) {
    bxtest::LogCapture log;
    Environment environment(log.get());
    environment.setCommandLine("php -f index.php");

    // The first call runs the check and builds the table.
    util::Properties* properties = environment.getProperties();
    ASSERT_NE(nullptr, properties);
    EXPECT_EQ(sorted({
                  {"agent.environment.hasWorkingDirectory", "true"},
                  {"agent.environment.workingDirectory", currentDirectory()},
                  {"agent.environment.hasCommandLine", "true"},
                  {"agent.environment.commandLine", "php -f index.php"},
                  {"agent.environment.commandLineMayBeTruncated", "false"},
                  {"agent.environment.hasDetectedAppServer", "false"},
                  {"agent.environment.hasDetectedAppServerVersion", "false"},
                  {"agent.environment.hasDetectedNodeName", "false"},
                  {"agent.environment.hasDetectedCellName", "false"},
                  {"agent.environment.hasDetectedServerName", "false"},
              }),
              entries(*properties));
    // A fresh object reports a null working directory (FreshObjectStartsEmpty), so the check is
    // what stores the cwd here.
    EXPECT_EQ(currentDirectory(), str(environment.getWorkingDirectory()));

    // Built once: later calls hand out the same table.
    EXPECT_EQ(properties, environment.getProperties());
    // Exactly one command line line, although getProperties was called twice. The check and its
    // logging run once, when the table is first built.
    EXPECT_EQ(1, log.count("Command line: php -f index.php"));
    // The command line is logged at "fine" level.
    EXPECT_NE(std::string::npos, log.line("Command line: php -f index.php").find("fine"));
    EXPECT_FALSE(log.contains("Detected application server"));
}

TEST(EnvironmentTest, PropertiesWithoutCommandLine) {
    Environment environment(nullptr);
    util::Properties* properties = environment.getProperties();
    ASSERT_NE(nullptr, properties);
    // The default true makes a missing key fail this check, so the key must be present and read as
    // false.
    EXPECT_FALSE(properties->getBool("agent.environment.hasCommandLine", true));
    // With no command line set, the value key is absent altogether rather than empty.
    EXPECT_EQ(nullptr, properties->getString("agent.environment.commandLine"));
}

TEST(EnvironmentTest, DetectedServerBecomesPropertiesAndLogLines) {
    bxtest::LogCapture log;
    ScriptedEnvironment environment(log.get());
    environment.setCommandLine("java -jar server.jar");
    // APP_SERVER_WEBSPHERE is reported below as "2", matching kind 2 in the name table.
    environment.detection.kind = Environment::APP_SERVER_WEBSPHERE;
    environment.detection.major = 8;
    environment.detection.minor = 5;
    environment.detection.cell = "cell1";
    environment.detection.node = "node1";
    environment.detection.server = "server1";
    environment.detection.applicationCommandLine = "app --serve";
    // Reported as commandLineMayBeTruncated "true". The flag comes from detection, not from the
    // command line itself.
    environment.detection.truncated = true;

    util::Properties* properties = environment.getProperties();
    ASSERT_NE(nullptr, properties);
    EXPECT_EQ(sorted({
                  {"agent.environment.hasWorkingDirectory", "true"},
                  {"agent.environment.workingDirectory", currentDirectory()},
                  {"agent.environment.hasCommandLine", "true"},
                  {"agent.environment.commandLine", "java -jar server.jar"},
                  {"agent.environment.commandLineMayBeTruncated", "true"},
                  {"agent.environment.hasDetectedAppServer", "true"},
                  {"agent.environment.detectedAppServer", "2"},
                  {"agent.environment.hasDetectedAppServerVersion", "true"},
                  {"agent.environment.detectedAppServerMajor", "8"},
                  {"agent.environment.detectedAppServerMinor", "5"},
                  {"agent.environment.hasDetectedNodeName", "true"},
                  {"agent.environment.detectedNodeName", "node1"},
                  {"agent.environment.hasDetectedCellName", "true"},
                  {"agent.environment.detectedCellName", "cell1"},
                  {"agent.environment.hasDetectedServerName", "true"},
                  {"agent.environment.detectedServerName", "server1"},
              }),
              entries(*properties));

    // The application command line is logged, never reported.
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"Command line: java -jar server.jar", "fine"},
        {"Detected application server: IBM WebSphere. Version 8.5", "info"},
        {"Application command line: app --serve", "fine"},
        {"Detected cell name: cell1", "fine"},
        {"Detected node name: node1", "fine"},
        {"Detected server name: server1", "fine"},
    };
    // Each message carries its level: "info" for the server and version, "fine" for the rest.
    for (const auto& line : lines) {
        EXPECT_NE(std::string::npos, log.line(line.first).find(line.second)) << line.first;
    }
    // The order is checked by position in the combined log text. Each message must start at or
    // after the previous one, so the version line follows the command line and the names come
    // cell, node, server.
    const std::string text = log.text();
    size_t previous = 0;
    for (const auto& line : lines) {
        const size_t at = text.find(line.first);
        EXPECT_GE(at, previous) << line.first << " out of order";
        previous = at;
    }
}

// With major and minor both 0 the version counts as absent. The server line ends right after the
// name, and no Version text appears.
TEST(EnvironmentTest, ServerWithoutVersionIsLoggedWithoutOne) {
    bxtest::LogCapture log;
    ScriptedEnvironment environment(log.get());
    environment.detection.kind = Environment::APP_SERVER_JBOSS;
    environment.detection.node = "only-node";

    util::Properties* properties = environment.getProperties();
    ASSERT_NE(nullptr, properties);
    EXPECT_FALSE(properties->getBool("agent.environment.hasDetectedAppServerVersion", true));
    EXPECT_EQ(nullptr, properties->getString("agent.environment.detectedAppServerMajor"));
    EXPECT_EQ(nullptr, properties->getString("agent.environment.detectedAppServerMinor"));
    EXPECT_FALSE(properties->getBool("agent.environment.hasDetectedCellName", true));

    EXPECT_TRUE(log.contains("Detected application server: JBoss\n"));
    EXPECT_FALSE(log.contains("Version"));
    // No setCommandLine here, so nothing is logged for the command line.
    EXPECT_FALSE(log.contains("Command line:"));
    EXPECT_FALSE(log.contains("Detected cell name"));
    // A node name alone is still reported, independently of the null cell and server.
    EXPECT_TRUE(log.contains("Detected node name: only-node"));
}

// Major 0 with minor 3 still counts as a version: either part non-zero is enough. The -1 defaults
// make a missing key fail, and the major is reported as 0.
TEST(EnvironmentTest, MinorVersionAloneCountsAsVersion) {
    ScriptedEnvironment environment(nullptr);
    environment.detection.kind = Environment::APP_SERVER_TOMCAT;
    environment.detection.minor = 3;
    util::Properties* properties = environment.getProperties();
    ASSERT_NE(nullptr, properties);
    EXPECT_TRUE(properties->getBool("agent.environment.hasDetectedAppServerVersion", false));
    EXPECT_EQ(0, properties->getInt("agent.environment.detectedAppServerMajor", -1));
    EXPECT_EQ(3, properties->getInt("agent.environment.detectedAppServerMinor", -1));
}

// A non-zero detection status reaches the caller unchanged, and getProperties returns null while
// detection keeps failing.
TEST(EnvironmentTest, FailedDetectionGivesNoPropertiesUntilACheckSucceeds) {
    bxtest::LogCapture log;
    ScriptedEnvironment environment(log.get());
    environment.setCommandLine("php");
    environment.detection.status = 70014;
    environment.detection.kind = Environment::APP_SERVER_TOMCAT;

    EXPECT_EQ(70014, environment.checkEnvironment());
    EXPECT_EQ(nullptr, environment.getProperties());
    EXPECT_EQ(nullptr, environment.getProperties());
    // Three calls: checkEnvironment plus each null getProperties. A failed check is retried on
    // every request instead of being cached.
    EXPECT_EQ(3, environment.calls);
    // Nothing is logged until a check succeeds.
    EXPECT_FALSE(log.contains("Command line"));

    environment.detection.status = 0;
    util::Properties* properties = environment.getProperties();
    ASSERT_NE(nullptr, properties);
    // Kind APP_SERVER_TOMCAT is reported as 4.
    EXPECT_EQ(4, properties->getInt("agent.environment.detectedAppServer", 0));
    EXPECT_EQ(properties, environment.getProperties());
    // The fourth call was the successful one. The repeated getProperties reused the table without
    // detecting again.
    EXPECT_EQ(4, environment.calls);
    EXPECT_EQ(1, log.count("Command line: php"));
}

TEST(EnvironmentTest, OutOfMemoryDuringTheCheckIsStatus12) {
    bxtest::LogCapture log;
    ScriptedEnvironment environment(log.get());
    environment.detection.throwOutOfMemory = true;

    // The bad_alloc does not escape checkEnvironment and comes back as status 12, with no
    // properties built afterwards.
    EXPECT_EQ(12, environment.checkEnvironment());
    EXPECT_EQ(nullptr, environment.getProperties());
    const std::string line = log.line("Environment::checkEnvironment(): Out of memory.");
    EXPECT_NE(std::string::npos, line.find("severe")) << line;

    // Without a log the same status comes back, so the out-of-memory path works with a null log.
    ScriptedEnvironment quiet(nullptr);  // no log: the status alone
    quiet.detection.throwOutOfMemory = true;
    EXPECT_EQ(12, quiet.checkEnvironment());
}

// createProperties hands back an owned table whose values stay readable after the environment is
// destroyed.
TEST(EnvironmentTest, CreatedPropertiesOutliveTheEnvironment) {
    std::unique_ptr<util::Properties> properties;
    {
        Environment environment(nullptr);
        environment.setCommandLine("php");
        properties = environment.createProperties();
    }
    EXPECT_STREQ("php", properties->getString("agent.environment.commandLine"));
    // createProperties alone did not run the check, so no working directory was read and the flag
    // is false.
    EXPECT_FALSE(properties->getBool("agent.environment.hasWorkingDirectory", true));
}

// ---- agent name from the detection ----

namespace {

// configured may be null. properties become the entries of a fresh table, and expected is the name
// getDetectedAgentName should return.
struct NameCase {
    const char* configured;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string expected;
};

}  // namespace

TEST(EnvironmentTest, DetectedAgentName) {
    const std::vector<NameCase> cases = {
        // Nothing detected: the configured name, or "unnamed" for an unset one.
        {"shop", {{"agent.environment.hasDetectedAppServer", "false"}}, "shop"},
        {"", {{"agent.environment.hasDetectedAppServer", "false"}}, "unnamed"},
        {nullptr, {}, "unnamed"},
        {"unnamed", {}, "unnamed"},
        // A detected kind names an unset agent; flagged names follow as cell-node-server.
        {"unnamed",
         {{"agent.environment.hasDetectedAppServer", "true"},
          {"agent.environment.detectedAppServer", "4"},
          {"agent.environment.hasDetectedNodeName", "true"},
          {"agent.environment.detectedNodeName", "nodeA"},
          {"agent.environment.hasDetectedServerName", "true"},
          {"agent.environment.detectedServerName", "srvB"},
          {"agent.environment.hasDetectedCellName", "false"},
          {"agent.environment.detectedCellName", "ignored"}},
         "Apache Tomcat[nodeA-srvB]"},
        {nullptr,
         {{"agent.environment.hasDetectedAppServer", "true"},
          {"agent.environment.detectedAppServer", "2"},
          {"agent.environment.hasDetectedCellName", "true"},
          {"agent.environment.detectedCellName", "cell1"},
          {"agent.environment.hasDetectedNodeName", "true"},
          {"agent.environment.detectedNodeName", "node1"},
          {"agent.environment.hasDetectedServerName", "true"},
          {"agent.environment.detectedServerName", "server1"}},
         "IBM WebSphere[cell1-node1-server1]"},
        // A configured name is kept and takes the suffix.
        {"myagent",
         {{"agent.environment.hasDetectedAppServer", "true"},
          {"agent.environment.detectedAppServer", "2"},
          {"agent.environment.hasDetectedNodeName", "true"},
          {"agent.environment.detectedNodeName", "node1"}},
         "myagent[node1]"},
        // No flagged names: no brackets.
        {"", {{"agent.environment.hasDetectedAppServer", "true"}, {"agent.environment.detectedAppServer", "3"}},
         "JBoss"},
        // Kind 0 (or missing) gives the working name even with names flagged.
        {"", {{"agent.environment.hasDetectedAppServer", "true"}, {"agent.environment.hasDetectedNodeName", "true"},
              {"agent.environment.detectedNodeName", "n"}},
         "unnamed"},
        {"shop", {{"agent.environment.hasDetectedAppServer", "true"}, {"agent.environment.detectedAppServer", "0"}},
         "shop"},
        // Kinds outside the table.
        {"", {{"agent.environment.hasDetectedAppServer", "true"}, {"agent.environment.detectedAppServer", "42"}},
         "Unknown"},
        {"", {{"agent.environment.hasDetectedAppServer", "true"}, {"agent.environment.detectedAppServer", "-1"},
              {"agent.environment.hasDetectedNodeName", "true"}, {"agent.environment.detectedNodeName", "n"}},
         "unnamed"},
        {"mine", {{"agent.environment.hasDetectedAppServer", "true"}, {"agent.environment.detectedAppServer", "-1"},
                  {"agent.environment.hasDetectedNodeName", "true"}, {"agent.environment.detectedNodeName", "n"}},
         "mine[n]"},
        // A flagged name without its text is empty.
        {"a", {{"agent.environment.hasDetectedAppServer", "true"}, {"agent.environment.detectedAppServer", "1"},
               {"agent.environment.hasDetectedCellName", "true"}, {"agent.environment.hasDetectedServerName", "true"},
               {"agent.environment.detectedServerName", "s"}},
         "a[-s]"},
    };
    // One environment serves every case, so the result must depend only on the configured name and
    // the table passed in.
    Environment environment(nullptr);
    for (const NameCase& c : cases) {
        // A new table per case keeps keys from earlier cases out.
        util::Properties properties(nullptr);
        for (const auto& entry : c.properties) {
            properties.setProperty(entry.first.c_str(), entry.second.c_str());
        }
        // Each case is labelled with its configured name so that a failure shows which one.
        EXPECT_EQ(c.expected, str(environment.getDetectedAgentName(c.configured, &properties).c_str()))
            << "configured " << str(c.configured);
    }
}

// With no table the configured name comes back as it is. A null configured name gives an empty
// string here, whereas with an empty table it gives "unnamed".
TEST(EnvironmentTest, DetectedAgentNameWithoutProperties) {
    Environment environment(nullptr);
    EXPECT_EQ("shop", str(environment.getDetectedAgentName("shop", nullptr).c_str()));
    EXPECT_EQ("unnamed", str(environment.getDetectedAgentName("unnamed", nullptr).c_str()));
    EXPECT_TRUE(environment.getDetectedAgentName(nullptr, nullptr).isEmpty());
}

// Feeds the environment's own table, built by the scripted detection on the first getProperties.
// Only the server name is flagged, so the suffix is "[managed1]".
TEST(EnvironmentTest, DetectedAgentNameFromTheOwnProperties) {
    ScriptedEnvironment environment(nullptr);
    environment.detection.kind = Environment::APP_SERVER_WEBLOGIC;
    environment.detection.server = "managed1";
    EXPECT_EQ("BEA/Oracle WebLogic[managed1]",
              str(environment.getDetectedAgentName("", environment.getProperties()).c_str()));
    EXPECT_EQ("checkout[managed1]",
              str(environment.getDetectedAgentName("checkout", environment.getProperties()).c_str()));
}

// ---- command-line split ----

namespace {

using Split = std::vector<std::pair<std::string, int32_t>>;

// Runs splitParams and turns each entry into its text and offset. The text is copied with its
// explicit length, and the offset is the index where the argument starts in the command line.
Split split(const char* commandLine) {
    Environment::StringOffsetList list;
    Environment::splitParams(commandLine, list);
    Split result;
    for (const Environment::StringOffset& argument : list) {
        result.emplace_back(std::string(argument.text.c_str(), argument.text.length()), argument.offset);
    }
    return result;
}

}  // namespace

// Traced on the first case: "java" ends at 3 and two spaces follow, so the next argument starts at
// 6. -Dx="a b" spans 6 to 14 with its quoted blank kept, -jar starts at 16, and app.jar at 21.
TEST(EnvironmentTest, SplitParamsWithOffsets) {
    const std::vector<std::pair<std::string, Split>> cases = {
        {"java  -Dx=\"a b\" -jar app.jar", {{"java", 0}, {"-Dx=\"a b\"", 6}, {"-jar", 16}, {"app.jar", 21}}},
        {"", {}},
        {"    ", {}},
        {"  php  ", {{"php", 2}}},
        {"a b", {{"a", 0}, {"b", 2}}},
        // Quotes join blanks anywhere in an argument; an open quote runs to the end.
        {"\"a b\"c d", {{"\"a b\"c", 0}, {"d", 7}}},
        {"x \"open quote  to end", {{"x", 0}, {"\"open quote  to end", 2}}},
        {"\"\" y", {{"\"\"", 0}, {"y", 3}}},
        // Only spaces separate.
        {"a\tb\nc d", {{"a\tb\nc", 0}, {"d", 6}}},
    };
    // Each case is labelled with its quoted input.
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, split(c.first.c_str())) << "'" << c.first << "'";
    }
}

// Each call appends to the list without clearing it, and a null command line adds nothing. The
// offsets of "three" start again at 0 because they are relative to that call's string.
TEST(EnvironmentTest, SplitParamsAppendsAndIgnoresNull) {
    Environment::StringOffsetList list;
    Environment::splitParams("one two", list);
    Environment::splitParams(nullptr, list);
    Environment::splitParams("three", list);
    ASSERT_EQ(3u, list.size());
    EXPECT_STREQ("one", list.getFirst().text.c_str());
    EXPECT_STREQ("three", list.getLast().text.c_str());
    EXPECT_EQ(0, list.getLast().offset);
}

TEST(EnvironmentTest, CommandLineFromAFixtureProcRootSplitsWithOffsets) {
    // /proc/<pid>/cmdline holds NUL-separated arguments; the reader turns blanks inside them
    // into '_' and the NULs into blanks.
    bxtest::TempDir root;
    // sizeof(raw) counts the closing NUL as well, so the file ends in a NUL, just as a real
    // cmdline file does.
    const char raw[] = "php-fpm\0-d\0error_log=/var/log/php errors.log\0-c\0\"/etc/php 5\"";
    // The length argument keeps the embedded NULs. Building from the array as a C string would
    // stop at "php-fpm".
    root.write("proc/" + std::to_string(getpid()) + "/cmdline", std::string(raw, sizeof(raw)));
    char* text = nullptr;
    size_t length = 0;
    bool allocated = false;
    // The last argument gives the fixture directory as the root under which proc/<pid>/cmdline is
    // read.
    ASSERT_EQ(APR_SUCCESS, util::readProcessCommandLine(&text, &length, &allocated, root.path().c_str()));
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);

    bxtest::LogCapture log;
    Environment environment(log.get());
    // setCommandLine keeps its own copy, as CommandLineIsCopiedAndNullChangesNothing shows.
    environment.setCommandLine(text);
    // Blanks inside arguments became '_' and each NUL a blank. The closing NUL therefore leaves a
    // trailing blank.
    ASSERT_STREQ("php-fpm -d error_log=/var/log/php_errors.log -c \"/etc/php_5\" ", environment.getCommandLine());

    // Offsets traced: "php-fpm" 0–6, "-d" at 8, the 33-character error_log argument at 11 to 43,
    // "-c" at 45 and the quoted path at 48. The trailing blank adds no empty argument.
    EXPECT_EQ((Split{{"php-fpm", 0}, {"-d", 8}, {"error_log=/var/log/php_errors.log", 11}, {"-c", 45},
                     {"\"/etc/php_5\"", 48}}),
              split(environment.getCommandLine()));

    util::Properties* properties = environment.getProperties();
    ASSERT_NE(nullptr, properties);
    // The reported command line is the stored one, underscores and trailing blank included.
    EXPECT_STREQ(environment.getCommandLine(), properties->getString("agent.environment.commandLine"));
    EXPECT_TRUE(log.contains("Command line: php-fpm -d error_log=/var/log/php_errors.log"));
}
