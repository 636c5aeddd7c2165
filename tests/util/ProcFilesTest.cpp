/*
 * Checks the readers of kernel text files: single-file readers that fill a String, list readers
 * that split the text with a parser and can log the result, and line readers over plain C buffers.
 * It also covers small helpers for trimming, units and tokens. Every reader takes a root directory
 * as its last argument, so the tests lay out proc and sys files under a temporary directory and
 * the readers build their paths beneath it. Parsers such as splitWhitespaceSeparated and
 * splitStatFields are passed as functions that fill a StringList from one text.
 */
#include "support/Text.h"
#include "util/ProcFiles.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/TempDir.h"
#include "support/LogCapture.h"

namespace {

using util::String;
using util::StringList;

using bxtest::str;

// Copies a StringList into standard strings so gtest can compare whole lists and print them on
// failure.
std::vector<std::string> items(const StringList& list) {
    std::vector<std::string> out;
    for (const String& s : list) {
        out.push_back(str(s));
    }
    return out;
}

// A directory that stands in for the root of /proc and /sys.
class ProcFilesTest : public ::testing::Test {
protected:
    // Passed as the root argument of every reader in place of the real filesystem root.
    const char* root() const { return dir_.path().c_str(); }
    bxtest::TempDir dir_;
    bxtest::LogCapture log_;
};

TEST_F(ProcFilesTest, SingleFileReadersBuildTheirPathsUnderTheRoot) {
    dir_.write("proc/meminfo", "MemTotal: 1 kB\n");
    dir_.write("proc/self/cmdline", std::string("php\0-v\0", 7));
    dir_.write("proc/42/comm", "worker\n");
    dir_.write("sys/class/dmi/id/bios_vendor", "Acme\n");

    String out;
    // The file's trailing line feed is dropped from the result.
    EXPECT_TRUE(util::readProcFile(out, "meminfo", nullptr, false, root()));
    EXPECT_EQ("MemTotal: 1 kB", str(out));
    // Pid 0 reads under proc/self, and the NUL separators of cmdline come back as blanks, so
    // "php\0-v\0" reads as "php -v".
    EXPECT_TRUE(util::readPidFile(out, 0, "cmdline", nullptr, false, root()));
    EXPECT_EQ("php -v", str(out));
    EXPECT_TRUE(util::readPidFile(out, 42, "comm", nullptr, false, root()));
    EXPECT_EQ("worker", str(out));
    EXPECT_TRUE(util::readSysFile(out, String("class/dmi/id/bios_vendor"), nullptr, false, root()));
    EXPECT_EQ("Acme", str(out));
    // A missing file returns false and empties out, even though out still held "Acme" from the
    // read before.
    EXPECT_FALSE(util::readPidFile(out, 43, "comm", nullptr, false, root()));
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(ProcFilesTest, ListReadersParseAndLogTheList) {
    dir_.write("proc/loadavg", "0.1 0.2\t0.3\n");
    dir_.write("proc/self/stat", "12 (my app) S 1 2\n");
    dir_.write("proc/7/environ", std::string("A=1\0B=2\0", 8));
    dir_.write("sys/devices/system/clocksource/clocksource0/available_clocksource", "tsc hpet acpi_pm \n");

    StringList list;
    // The stale entry shows that a list reader replaces the list rather than appending to it.
    list.add(String("stale"));
    ASSERT_TRUE(util::read(list, "loadavg", util::splitWhitespaceSeparated, log_.get(), true, root()));
    EXPECT_EQ((std::vector<std::string>{"0.1", "0.2", "0.3"}), items(list));
    // The logged path starts at /proc rather than at the test root, and the line is written at
    // debug level with the list in quotes. readPid logs the same shape without the quotes.
    EXPECT_NE(std::string::npos, log_.line("read: /proc/loadavg='[ 0.1, 0.2, 0.3 ]'").find("debug"));

    // splitStatFields keeps the parenthesised command name as one field, so "my app" is not split
    // at its blank.
    ASSERT_TRUE(util::readPid(list, 0, "stat", util::splitStatFields, log_.get(), true, root()));
    EXPECT_EQ((std::vector<std::string>{"12", "my app", "S", "1", "2"}), items(list));
    EXPECT_TRUE(log_.contains("readPid: /proc/self/stat=[ 12, my app, S, 1, 2 ]"));

    // The environment holds NUL-separated texts; the reader turns the inner NULs into blanks,
    // so a parser that wants them whole has to read them otherwise. The blank split still works.
    ASSERT_TRUE(util::readPid(list, 7, "environ", util::splitWhitespaceSeparated, log_.get(), true, root()));
    EXPECT_EQ((std::vector<std::string>{"A=1", "B=2"}), items(list));
    EXPECT_TRUE(log_.contains("readPid: /proc/7/environ=[ A=1, B=2 ]"));

    ASSERT_TRUE(util::read(list, String("devices/system/clocksource/clocksource0/available_clocksource"),
                           util::splitWhitespaceSeparated, log_.get(), true, root()));
    EXPECT_EQ((std::vector<std::string>{"tsc", "hpet", "acpi_pm"}), items(list));
    EXPECT_TRUE(log_.contains(
        "read: /sys/devices/system/clocksource/clocksource0/available_clocksource='[ tsc, hpet, acpi_pm ]'"));
}

TEST_F(ProcFilesTest, ListReadersAreQuietWithoutVerbose) {
    dir_.write("proc/loadavg", "1 2 3\n");
    StringList list;
    ASSERT_TRUE(util::read(list, "loadavg", util::splitWhitespaceSeparated, log_.get(), false, root()));
    EXPECT_EQ(3u, list.size());
    // Without verbose nothing is logged at all, even though a log is given.
    EXPECT_EQ(std::string(), log_.text());
}

TEST_F(ProcFilesTest, ListReaderWithoutTextThrowsThePlainStandardException) {
    // A file holding only blanks and a line feed counts as having no text, just like a missing
    // file.
    dir_.write("proc/empty", "  \n");
    StringList list;
    list.add(String("stale"));
    const struct {
        const char* name;
    } cases[] = {{"empty"}, {"missing"}};
    for (const auto& c : cases) {
        try {
            util::read(list, c.name, util::splitWhitespaceSeparated, nullptr, false, root());
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::exception& e) {
            // The exact type is compared, so a derived exception such as std::runtime_error would
            // fail the test.
            EXPECT_EQ(typeid(std::exception), typeid(e)) << c.name;
        }
        // The list is emptied even when the read throws, so the stale entry never survives.
        EXPECT_TRUE(list.isEmpty()) << c.name;
    }
    EXPECT_THROW(util::readPid(list, 99, "stat", util::splitStatFields, nullptr, false, root()), std::exception);
    EXPECT_THROW(util::read(list, String("nothing/here"), util::splitWhitespaceSeparated, nullptr, false, root()),
                 std::exception);
}

TEST(SplitStatFieldsTest, KeepsTheCommandNameAsOneField) {
    const struct {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"12 (my app) S 1 2", {"12", "my app", "S", "1", "2"}},
        // Parentheses inside the name: the name runs to the last ')'.
        {"7 (a) b) R 3", {"7", "a) b", "R", "3"}},
        {"7 ((x)) R", {"7", "(x)", "R"}},
        // An empty name is dropped with the other empty fields.
        {"8 () S 9", {"8", "S", "9"}},
        // No parentheses: plain words.
        {"1 2  3\n4", {"1", "2", "3", "4"}},
        // A name right at the start, or a ')' before the '(', never reaches outside the text.
        {"(init) S 0", {"init", "S", "0"}},
        {") x (", {") x", "x", "("}},
    };
    for (const auto& c : cases) {
        StringList list;
        // The name runs from the first '(' to the last ')', and empty fields between separators
        // are dropped.
        util::splitStatFields(list, String(c.text));
        EXPECT_EQ(c.expected, items(list)) << c.text;
    }
}

TEST_F(ProcFilesTest, LineReaders) {
    const std::string path = dir_.write("status", "Name:\tphp\nVmRSS:\t  1234 kB\nThreads:\t3\n");
    char buffer[64];
    ASSERT_TRUE(util::readFirstLine(path.c_str(), buffer, sizeof(buffer)));
    // The line feed is kept when the whole line fits in the buffer.
    EXPECT_STREQ("Name:\tphp\n", buffer);
    ASSERT_TRUE(util::readFirstLine(path.c_str(), buffer, 5));
    // With a size of 5, only four characters fit besides the terminating NUL, so the line is cut
    // to "Name".
    EXPECT_STREQ("Name", buffer);
    ASSERT_TRUE(util::readLineWithPrefix(path.c_str(), "VmRSS:", buffer, sizeof(buffer)));
    // The matching line comes back whole, prefix and line feed included.
    EXPECT_STREQ("VmRSS:\t  1234 kB\n", buffer);
    EXPECT_FALSE(util::readLineWithPrefix(path.c_str(), "VmSwap:", buffer, sizeof(buffer)));
    EXPECT_FALSE(util::readFirstLine(dir_.file("missing").c_str(), buffer, sizeof(buffer)));
    // An empty file has no first line, so the read fails.
    EXPECT_FALSE(util::readFirstLine(dir_.write("empty", "").c_str(), buffer, sizeof(buffer)));
    EXPECT_FALSE(util::readLineWithPrefix(dir_.file("missing").c_str(), "x", buffer, sizeof(buffer)));
}

// Only whole lines are matched: the tail of a line longer than the buffer is never a line of its
// own, and a line that does not fit is not taken cut short.
TEST_F(ProcFilesTest, LineWithPrefixMatchesWholeLinesOnly) {
    char buffer[32];
    // Thirty-one characters fill a 32-byte buffer up to its NUL. So "State: fake" written right
    // after them is the tail of the same long line and must not match.
    const std::string filler(31, 'x');
    const struct {
        const char* name;
        std::string text;
        const char* expected;  // null: not found
    } cases[] = {
        {"tail of a long line", filler + "State: fake\nState: real\n", "State: real\n"},
        {"tail only", filler + "State: fake\n", nullptr},
        {"matching line too long", "State: " + std::string(40, 'v') + "\nState: S\n", "State: S\n"},
        {"exactly the buffer without its line feed", "State: " + std::string(24, 'v') + "\n",
         "State: vvvvvvvvvvvvvvvvvvvvvvvv"},
        {"last line without line feed", "a\nState: end", "State: end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.write("status", c.text);
        const bool found = util::readLineWithPrefix(path.c_str(), "State:", buffer, sizeof(buffer));
        EXPECT_EQ(c.expected != nullptr, found);
        // When nothing matches, the buffer is left as an empty string.
        EXPECT_STREQ(c.expected != nullptr ? c.expected : "", buffer);
    }
}

TEST(TrimInPlaceTest, CutsBlanksTabsAndLineFeeds) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"  a b \t\n", "a b"}, {"\t\tx", "x"}, {"x\n\n", "x"}, {"", ""}, {" \t \n", ""}, {"\nx", "\nx"},
    };
    for (const auto& c : cases) {
        std::string copy(c.text);
        // Leading blanks and tabs are cut, but a leading line feed is kept, as the "\nx" case
        // shows. Trailing blanks, tabs and line feeds are all cut.
        EXPECT_STREQ(c.expected, util::trimInPlace(&copy[0])) << '"' << c.text << '"';
    }
    EXPECT_EQ(nullptr, util::trimInPlace(nullptr));
}

TEST(UnitMultiplierTest, OnlyExactKilobytes) {
    // Only the exact spelling "kB" scales to bytes; any other unit, an empty text or null gives 1.
    EXPECT_EQ(1024, util::getUnitMultiplier("kB"));
    EXPECT_EQ(1, util::getUnitMultiplier("KB"));
    EXPECT_EQ(1, util::getUnitMultiplier("kb"));
    EXPECT_EQ(1, util::getUnitMultiplier("MB"));
    EXPECT_EQ(1, util::getUnitMultiplier(""));
    EXPECT_EQ(1, util::getUnitMultiplier(nullptr));
}

TEST(TokenizeIntoTest, SplitsInPlace) {
    char text[] = "cpu0  10 20\t30";
    util::ArrayList<char*> tokens;
    // Runs of delimiters yield no empty tokens, so the two blanks after "cpu0" still give four
    // tokens.
    util::tokenizeInto(text, " \t", tokens);
    ASSERT_EQ(4u, tokens.size());
    EXPECT_STREQ("cpu0", tokens[0]);
    EXPECT_STREQ("30", tokens[3]);
    EXPECT_GE(tokens[3], text);
    // The tokens are pointers into text itself, not copies, as these bounds checks show.
    EXPECT_LT(tokens[3], text + sizeof(text));
}

}  // namespace
