/*
 * Tests the command-line parser, ConfValue text forms, the configuration-file reader, setting
 * precedence and size parsing. Each test declares Parameter objects on a CommandLine or fills an
 * AppConfig, feeds it input, and then compares the parsed entries, the notes and the lookups. The
 * entries helper turns any ConfValue list into Entry triples so that a whole parse can be checked
 * with one EXPECT_EQ. Groups seen here: 1 for options, 2 for arguments after -vmargs, 5 for raw
 * values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apputil/AppConfig.h"
#include "apputil/CommandLine.h"
#include "apputil/ConfValue.h"
#include "apputil/Parameter.h"
#include "support/TempDir.h"
#include "util/Exceptions.h"

namespace {

using apputil::ConfValue;

// Copies by length rather than up to the first NUL, so the comparison sees the whole util::String.
std::string str(const util::String& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

// A comparable snapshot of one ConfValue; the operator<< below lets gtest print both vectors when
// they differ.
struct Entry {
    std::string name;
    std::string value;
    int group;
    bool operator==(const Entry& other) const {
        return name == other.name && value == other.value && group == other.group;
    }
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "(" << e.name << ", " << e.value << ", " << e.group << ")";
}

// Accepts any range yielding ConfValue, such as getEntries of either CommandLine or AppConfig, and
// keeps its order.
template <typename List>
std::vector<Entry> entries(const List& list) {
    std::vector<Entry> found;
    for (const ConfValue& entry : list) {
        found.push_back({str(entry.getName()), str(entry.getValue()), entry.getGroup()});
    }
    return found;
}

// The vector is taken by value, so the "launcher" argv[0] is only added to this copy; none of the
// expected entries contain it, so parse skips argv[0].
bool parse(apputil::CommandLine& line, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "launcher");
    return line.parse(static_cast<int>(arguments.size()), arguments.data());
}

class CommandLineTest : public ::testing::Test {
protected:
    // Only x_, y_ and server_ have help text; the usage test shows that empty help lines are left
    // out, and module_ is the one reported by isUndocumented.
    CommandLineTest() : x_("x", "   -x=<n>  the x\n"), y_("y", "   -y <v>  the y\n"), xmx_("Xmx*", "", true),
                        server_("server", "   -server=<host>\n"), module_("module", "") {
        // declare keeps pointers, so these members must outlive line_; the declaration order is
        // the order of the usage lines.
        for (const apputil::Parameter* p : {&x_, &y_, &xmx_, &server_, &module_}) {
            line_.declare(p);
        }
    }

    apputil::Parameter x_, y_, xmx_, server_, module_;
    apputil::CommandLine line_;
};

// "a" has no key and lands in group 5, "-y b" takes the next word as its value, and "-vmargs" is
// not stored itself. It only moves "-Xmx1g" into group 2, which prints with a dash while group 1
// does not.
TEST_F(CommandLineTest, GroupsValuesPendingNamesAndVmArguments) {
    ASSERT_TRUE(parse(line_, {"a", "-x=1", "-y", "b", "-vmargs", "-Xmx1g"}));
    EXPECT_EQ(entries(line_.getEntries()),
              (std::vector<Entry>{{"", "a", 5}, {"x", "1", 1}, {"y", "b", 1}, {"Xmx1g", "", 2}}));
    EXPECT_EQ(str(line_.get("Xmx1g")->toString()), "-Xmx1g");
    EXPECT_EQ(str(line_.get("x")->toString()), "x=1");
    EXPECT_TRUE(line_.getNote().isEmpty());
}

// Both server values survive because the option is repeatable, while the second x replaces the
// first in place and leaves a note. A strict parser instead fails, even when the repeat uses the
// "-x 2" form.
TEST_F(CommandLineTest, RepeatableNamesAreKeptAndOthersOverwrittenUnlessStrict) {
    ASSERT_TRUE(parse(line_, {"-server=a", "-server=b", "-x=1", "-x=2"}));
    EXPECT_EQ(entries(line_.getEntries()),
              (std::vector<Entry>{{"server", "a", 1}, {"server", "b", 1}, {"x", "2", 1}}));
    EXPECT_EQ(str(line_.getNote()), "Command line parameter -x specified twice, new value '2' overwrites '1'");

    apputil::CommandLine strict;
    strict.declare(&x_);
    strict.setStrict(true);
    EXPECT_FALSE(parse(strict, {"-x=1", "-x", "2"}));
    EXPECT_EQ(str(strict.getNote()), "Command line parameter specified twice: -x");
}

// "Xmx*" matches by prefix, "module:extra" matches on the part before the colon, and a bare "-x"
// needs no value. In the strict case, "Xmx1g" stays recorded even though the parse as a whole
// failed.
TEST_F(CommandLineTest, PatternAndQualifiedNamesMatchTheirDeclarations) {
    line_.setStrict(true);
    ASSERT_TRUE(parse(line_, {"-Xmx512m", "-module:extra=on", "-x"}))
        << str(line_.getNote());
    // "Xms1g" falls under no declaration: refused in strict mode.
    apputil::CommandLine strict;
    strict.declare(&xmx_);
    strict.declare(&module_);
    strict.setStrict(true);
    EXPECT_FALSE(parse(strict, {"-Xmx1g", "-Xms1g"}));
    EXPECT_EQ(str(strict.getNote()), "Invalid command line parameter detected: -Xms1g");
    EXPECT_TRUE(strict.has("Xmx1g"));
    EXPECT_TRUE(strict.isUndocumented("module"));
    EXPECT_FALSE(line_.isUndocumented("x"));
    EXPECT_EQ(line_.findDeclared("module:a"), &module_);
    EXPECT_EQ(line_.findDeclared("other:module"), nullptr);
}

// Without strict mode a keyless value is kept under the empty name in group 5; strict mode refuses
// it with a note that quotes it.
TEST_F(CommandLineTest, OrphanValueIsRawOrRefused) {
    ASSERT_TRUE(parse(line_, {"lonely"}));
    EXPECT_EQ(entries(line_.getEntries()), (std::vector<Entry>{{"", "lonely", 5}}));
    EXPECT_EQ(str(line_.get("")->toString()), "-: lonely");

    apputil::CommandLine strict;
    strict.setStrict(true);
    EXPECT_FALSE(parse(strict, {"lonely"}));
    EXPECT_EQ(str(strict.getNote()), "Orphan value without option key found: \"lonely\"");
}

// The usage text is a header, the non-empty help lines in declaration order, and trailing blank
// lines. getOr gives a ConfValue with an empty name for an unknown key rather than a null.
TEST_F(CommandLineTest, UsageListsHelpLinesInOrder) {
    EXPECT_EQ(str(line_.usage(false)),
              "\nAvailable options:\n   -x=<n>  the x\n   -y <v>  the y\n   -server=<host>\n\n\n");
    EXPECT_NE(str(line_.usage(true)).find("\nHidden options:\n"), std::string::npos);
    EXPECT_EQ(str(line_.getOr("missing").getName()), "");
}

// The name " k " comes out trimmed. Groups 0, 1 and 4 print bare with '=', groups 2 and 3 add '-',
// groups 5 and 6 use "-k: v", and setFormat replaces both the prefix and the separator.
TEST(ConfValueTest, GroupsGiveTheirPrefixAndSeparator) {
    struct Case {
        int group;
        const char* text;
    };
    const Case cases[] = {{0, "k=v"}, {1, "k=v"}, {2, "-k=v"}, {3, "-k=v"}, {4, "k=v"}, {5, "-k: v"}, {6, "-k: v"}};
    for (const Case& c : cases) {
        EXPECT_EQ(str(ConfValue(" k ", "v", c.group).toString()), c.text) << c.group;
    }
    ConfValue custom("k", "v", 1);
    custom.setFormat('/', ':');
    EXPECT_EQ(str(custom.toString()), "/k:v");
}

class AppConfigTest : public ::testing::Test {
protected:
    // Writes the text to launcher.ini in a fresh temporary directory and reads that file.
    bool read(const std::string& text, bool trim = false) {
        return config_.readFromFile(dir_.write("launcher.ini", text).c_str(), trim);
    }
    bxtest::TempDir dir_;
    apputil::AppConfig config_;
};

// "-a" takes "1" from the next line, "#c" is dropped, the \x15 bytes and a lone CR end lines, and
// the blank line is skipped. After "-Deof=x", "-c" is kept raw in group 5.
TEST_F(AppConfigTest, LinesEndAtCrLfOrNakAndDeofMakesTheRestRaw) {
    ASSERT_TRUE(read("-a\r\n1\n#c\x15\x15-b=2\r-Deof=x\n\n-c"));
    EXPECT_EQ(entries(config_.getEntries()),
              (std::vector<Entry>{{"a", "1", 1}, {"b", "2", 1}, {"Deof", "x", 1}, {"c", "", 5}}));
    EXPECT_EQ(config_.countGroup(5), 1);
}

// A later "-a" overwrites in place and keeps the first position, "no:add" is a different name, and
// the repeatable "add" is added again in group 2 after -vmargs.
TEST_F(AppConfigTest, VmargsSwitchesAndValuesOverrideUnlessRepeatable) {
    config_.addRepeatable("add");
    ASSERT_TRUE(read("-a=1\n-add=x\n-a=2\n-no:add=y\n-vmargs\n-Xmx1g\n-add=z\n", false));
    EXPECT_EQ(entries(config_.getEntries()), (std::vector<Entry>{{"a", "2", 1},
                                                                 {"add", "x", 1},
                                                                 {"no:add", "y", 1},
                                                                 {"Xmx1g", "", 2},
                                                                 {"add", "z", 2}}));
    EXPECT_EQ(str(config_.getValue("missing", "d")), "d");
    EXPECT_EQ(config_.entriesOfGroup(2).size(), 2u);
}

TEST_F(AppConfigTest, TrimsValuesWhenAsked) {
    ASSERT_TRUE(read("-a= 1 \n", true));
    EXPECT_EQ(str(config_.getValue("a", "")), "1");
}

// The name "ignore" succeeds without touching a file; a missing file fails and names its path in
// getError.
TEST_F(AppConfigTest, MissingFileAndIgnore) {
    EXPECT_TRUE(config_.readFromFile("ignore", false));
    const std::string missing = dir_.file("none.ini");
    EXPECT_FALSE(config_.readFromFile(missing.c_str(), false));
    EXPECT_EQ(str(config_.getError()),
              "Configuration file does not exist or failed to open file for reading: " + missing);
}

// A 99993-character line reads fine, but a 100000-character line throws out of readFromFile
// instead of returning false.
TEST_F(AppConfigTest, OverLongLineAbortsTheRead) {
    EXPECT_TRUE(read("-a=" + std::string(99990, 'v') + "\n-b"));
    EXPECT_EQ(config_.get("a")->getValue().length(), 99990);
    try {
        read("-a=1\n" + std::string(100000, 'v') + "\n");
        FAIL() << "no exception";
    } catch (const util::OutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "Line size exceeded maximum line size of 100000 characters");
    }
}

TEST(DefineSettingTest, CommandLineWinsThenConfigurationThenDefault) {
    apputil::Parameter port("port", "");
    apputil::CommandLine line;
    line.declare(&port);
    const char* arguments[] = {"launcher", "-port=9"};
    ASSERT_TRUE(line.parse(2, arguments));
    apputil::AppConfig config;
    config.put(ConfValue("port", "8", 1), false);
    config.put(ConfValue("heap", "1g", 1), false);

    EXPECT_TRUE(apputil::defineSetting(line, config, "port", 0, "7"));
    EXPECT_EQ(str(config.get("port")->toString()), "port=9");
    EXPECT_EQ(config.get("port")->getGroup(), 0);
    EXPECT_TRUE(apputil::defineSetting(line, config, "heap", 2, nullptr, '-', ':'));
    EXPECT_EQ(str(config.get("heap")->toString()), "-heap:1g");
    EXPECT_TRUE(apputil::defineSetting(line, config, "level", 3, "info"));
    EXPECT_EQ(str(config.get("level")->toString()), "-level=info");
    EXPECT_TRUE(apputil::defineSetting(line, config, "none", 3, nullptr));
    EXPECT_FALSE(config.has("none"));
}

// k, m and g multiply by 1024, 1024² and 1024³ in either case (3G = 3·1073741824). An unknown
// suffix is ignored, no digits gives 0, and overflow clamps to the largest long long.
TEST(SizeTextTest, SuffixesMultiply) {
    struct Case {
        const char* text;
        long long bytes;
    };
    const Case cases[] = {{nullptr, 0},          {"", 0},
                          {"512", 512},          {"64k", 65536},
                          {"64K", 65536},        {"2m", 2097152},
                          {"3G", 3221225472LL},  {"12x", 12},
                          {"k", 0},              {"99999999999999999999999g", 9223372036854775807LL}};
    for (const Case& c : cases) {
        EXPECT_EQ(apputil::parseSizeText(c.text), c.bytes) << (c.text != nullptr ? c.text : "(null)");
    }
}

}  // namespace
