/*
 * Checks how ConfigFile turns a text file into a tree of Directive entries. Each test writes text
 * to a temporary directory, reads it with a captured log, and then compares the direct children as
 * "name=value" strings, together with the exact warnings logged. LINE_CASES drives the single-line
 * syntax, using a fresh ConfigFile for every row. The other tests cover the byte-order mark, line
 * counting with LF and CR LF, the 100000-byte limit, failed reads, duplicate keys, repeated reads,
 * block directives, dump output and the 511-character cut in ConfigException.
 */
#include "agent/config/ConfigFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "util/Exceptions.h"

using agent::config::ConfigException;
using agent::config::ConfigFile;
using agent::config::Directive;

namespace {

class ConfigFileTest : public ::testing::Test {
protected:
    // Every test that uses the fixture starts with "port" known as a root-level, non-block
    // directive, so a "port" line becomes an entry and not a warning.
    ConfigFileTest() {
        // Registered in mixed case: registration lower-cases too.
        ini_.addKnownDirective("Port", true, false);
    }

    // Writes text to a fresh file and reads it into ini_.
    std::string readText(const std::string& text, const std::string& name = "agent.ini") {
        // The path is returned so that callers can build the expected warning prefix "<path>, line
        // N".
        std::string path = dir_.write(name, text);
        // Each read adds to the tree already in ini_; it does not replace it, as
        // LaterReadAddsToTheTreeAndEarlierEntriesStillWin shows.
        ini_.read(path.c_str(), log_.get());
        return path;
    }

    // "name=value" of every direct child of entry, in order.
    static std::vector<std::string> entries(const Directive& entry) {
        std::vector<std::string> out;
        // Follows sibling links from the first child only, so entries nested inside a block are
        // not listed here. The ConfigFile under test is passed in as well.
        for (Directive* child = entry.getFirstChild(); child != nullptr; child = child->getNextSibling()) {
            out.push_back(std::string(child->getName().c_str()) + "=" + child->getValue().c_str());
        }
        return out;
    }

    bxtest::TempDir dir_;
    bxtest::LogCapture log_;
    ConfigFile ini_;
};

struct LineCase {
    const char* line;
    const char* entry;    // "key=value" expected below the root; null for none
    const char* warning;  // expected warning after "<path>, line 1"; null for none
};

const LineCase LINE_CASES[] = {
    {"Port = 8001", "port=8001", nullptr},
    {"port 8001", "port=8001", nullptr},
    {"PORT   =   8001  ", "port=8001", nullptr},
    {"\t port=8001\t", "port=8001", nullptr},
    {"-Port=8001", "port=8001", nullptr},
    // Only one dash goes.
    {"--port=8001", nullptr, ". Ignoring unknown directive '-port' (line: '--port=8001')"},
    // The dash is removed after trimming and nothing is trimmed again.
    {"- port=8001", nullptr, ". Ignoring unknown directive ' port' (line: '- port=8001')"},
    // A tab is no separator.
    {"port\t8001", nullptr, ": No valid key/value pair. Skipping line 'port\t8001'"},
    {"port", nullptr, ": No valid key/value pair. Skipping line 'port'"},
    // The first blank separates when there is no "=", whatever precedes it.
    {"port\t8001 x", nullptr, ". Ignoring unknown directive 'port\t8001' (line: 'port\t8001 x')"},
    {"name=a=b", "name=a=b", nullptr},
    {"name value=x", nullptr, ". Ignoring unknown directive 'name value' (line: 'name value=x')"},
    {"name a b  c", "name=a b  c", nullptr},
    {"port=", "port=", nullptr},
    {"=8001", nullptr, ". Ignoring unknown directive '' (line: '=8001')"},
    {"  # note", nullptr, nullptr},
    {"#port=1", nullptr, nullptr},
    {"port=8001 # note", "port=8001 # note", nullptr},
    {"Overridehostname = web-01", "overridehostname=web-01", nullptr},
};

TEST_F(ConfigFileTest, LineSyntax) {
    int index = 0;
    for (const LineCase& c : LINE_CASES) {
        SCOPED_TRACE(c.line);
        // A fresh directory, log and ConfigFile for each row keep one row's entries and warnings
        // out of the next row's checks.
        bxtest::TempDir dir;
        bxtest::LogCapture log;
        ConfigFile ini;
        ini.addKnownDirective("port", true, false);
        std::string path = dir.write("case" + std::to_string(index++) + ".ini", std::string(c.line) + "\n");
        ini.read(path.c_str(), log.get());

        std::vector<std::string> expectedEntries;
        if (c.entry != nullptr) {
            expectedEntries.push_back(c.entry);
        }
        // When no entry is expected, this compares against an empty vector, which proves that
        // nothing was added below the root.
        EXPECT_EQ(expectedEntries, entries(ini));

        std::vector<std::string> expectedMessages;
        if (c.warning != nullptr) {
            expectedMessages.push_back(path + ", line 1" + c.warning);
        }
        // Comparing the whole list also proves that no other line, at any level, was logged.
        EXPECT_EQ(expectedMessages, log.messages());
        if (c.warning != nullptr) {
            EXPECT_EQ("warning", log.levelOf(expectedMessages[0]));
        }
    }
}

// The value keeps " # note", and getInt still returns 8001 because it reads only the leading
// decimal number.
TEST_F(ConfigFileTest, CommentMarkLaterInLineStaysInValueAndNumberStillReads) {
    readText("port=8001 # note\n");
    Directive* port = ini_.findDirective("port");
    ASSERT_NE(nullptr, port);
    EXPECT_STREQ("8001 # note", port->getValue().c_str());
    EXPECT_EQ(8001, port->getInt(0));
}

TEST_F(ConfigFileTest, EmptyFileGivesNoEntriesAndNoWarnings) {
    readText("");
    EXPECT_EQ(nullptr, ini_.getRoot()->getFirstChild());
    EXPECT_TRUE(log_.messages().empty());
}

// A file saved with a UTF-8 byte-order mark keeps its first directive; a mark anywhere else is
// text like any other.
TEST_F(ConfigFileTest, ByteOrderMarkAtTheStartIsSkipped) {
    // The literal is split after "\xBF" because a hex escape would otherwise swallow the following
    // "a" as another hex digit.
    readText("\xEF\xBB\xBFport=8001\nname=\xEF\xBB\xBF" "a\n");
    EXPECT_EQ((std::vector<std::string>{"port=8001", "name=\xEF\xBB\xBF" "a"}), entries(ini_));
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(ConfigFileTest, WarningsNameTheLineCountingLineFeedsWithLfOrCrLf) {
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
        bxtest::TempDir dir;
        bxtest::LogCapture log;
        ConfigFile ini;
        ini.addKnownDirective("port", true, false);
        std::string e(end);
        std::string path = dir.write("agent.ini", "name=a" + e + e + "bogus=1" + e + "port=2" + e + e + e +
                                                      "  " + e + "novalue" + e + "port=3");
        ini.read(path.c_str(), log.get());
        EXPECT_EQ((std::vector<std::string>{"name=a", "port=2", "port=3"}), entries(ini));
        EXPECT_EQ((std::vector<std::string>{
                      path + ", line 3. Ignoring unknown directive 'bogus' (line: 'bogus=1')",
                      path + ", line 8: No valid key/value pair. Skipping line 'novalue'",
                  }),
                  log.messages());
    }
}

TEST_F(ConfigFileTest, FileOfExactlyTheLimitIsReadAndOneByteMoreIsRefusedBeforeParsing) {
    // 14285 lines of 7 bytes plus a 5-byte tail: 100000 bytes and as many entries.
    std::string text;
    // 14285 lines of 7 bytes make 99995 bytes, and one more line would make 100002, so the loop
    // stops there.
    while (text.size() + 7 <= 100000) {
        text += "port=1\n";
    }
    // The tail is 100000 - 99995 - 1 = 4 '#' plus "\n": a comment line, so it adds no entry.
    text += std::string(100000 - text.size() - 1, '#') + "\n";
    ASSERT_EQ(100000u, text.size());
    readText(text, "limit.ini");
    int count = 0;
    for (Directive::Iterator it = ini_.iterator("port"); it.hasNext(); it.next()) {
        ++count;
    }
    EXPECT_EQ(14285, count);

    ConfigFile other;
    // 7 bytes of "port=9\n" plus 99994 '#' make 100001 bytes, one byte over the limit.
    std::string path = dir_.write("over.ini", "port=9\n" + std::string(100001 - 7, '#'));
    try {
        other.read(path.c_str(), log_.get());
        FAIL() << "a file of 100001 bytes was read";
    } catch (const ConfigException& e) {
        EXPECT_EQ("Invalid file size of file " + path + ": 100001. Allowed maximum size: 100000",
                  std::string(e.what()));
    }
    // The tree stays empty, so "port=9" was never parsed: the size check comes before any line is
    // read.
    EXPECT_EQ(nullptr, other.getFirstChild());
}

TEST_F(ConfigFileTest, FailedReadLeavesEarlierEntriesAlone) {
    readText("port=1\n");
    // A read that throws leaves the entries from the earlier read untouched.
    EXPECT_THROW(ini_.read((dir_.path() + "/missing.ini").c_str(), log_.get()), util::AprException);
    EXPECT_EQ((std::vector<std::string>{"port=1"}), entries(ini_));
}

TEST_F(ConfigFileTest, MissingFileAndDirectoryRaiseAprExceptionsWithTheirStep) {
    try {
        ini_.read((dir_.path() + "/missing.ini").c_str(), log_.get());
        FAIL() << "no exception";
    } catch (const util::AprException& e) {
        // find returning 0 means the message starts with the prefix, whatever detail follows it.
        EXPECT_EQ(0, std::string(e.what()).find("Unable to open file: ")) << e.what();
        EXPECT_NE(0, e.getStatus());
    }
    // A directory opens and has a size, but cannot be read.
    try {
        ini_.read(dir_.path().c_str(), log_.get());
        FAIL() << "no exception";
    } catch (const util::AprException& e) {
        EXPECT_EQ(0, std::string(e.what()).find("Unable to read file contents: ")) << e.what();
    }
}

TEST_F(ConfigFileTest, DuplicateKeysKeepEveryEntryAndTheFirstWinsLookups) {
    readText("port=1\nport=2\n");
    ASSERT_NE(nullptr, ini_.findDirective("port"));
    // The lookup is case-insensitive and returns the first of the two "port" entries.
    EXPECT_STREQ("1", ini_.findDirective("PORT")->getValue().c_str());

    std::vector<std::string> values;
    for (Directive::Iterator it = ini_.iterator("port"); it.hasNext();) {
        values.push_back(it.next()->getValue().c_str());
    }
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), values);

    ini_.dump(log_.get(), util::Log::INFO, 0);
    // At depth 0, each entry is dumped as "C:" plus six blanks and "name = value", in file order.
    EXPECT_EQ((std::vector<std::string>{"C:      port = 1", "C:      port = 2"}), log_.messages());
}

TEST_F(ConfigFileTest, LaterReadAddsToTheTreeAndEarlierEntriesStillWin) {
    readText("port=1\n", "first.ini");
    readText("port=2\nname=b\n", "second.ini");
    // The second file's entries follow the first's, so a lookup still finds port=1 first.
    EXPECT_EQ((std::vector<std::string>{"port=1", "port=2", "name=b"}), entries(ini_));
    EXPECT_STREQ("1", ini_.findDirective("port")->getValue().c_str());
}

TEST_F(ConfigFileTest, UnknownWarningCanBeSwitchedOffButMalformedLinesStillWarn) {
    // This turns off only the unknown-directive warning; a malformed line is still reported.
    ini_.setWarnOnUnknown(false);
    std::string path = readText("bogus=1\nmalformed\n");
    EXPECT_EQ(nullptr, ini_.getFirstChild());
    EXPECT_EQ((std::vector<std::string>{path + ", line 2: No valid key/value pair. Skipping line 'malformed'"}),
              log_.messages());
}

TEST_F(ConfigFileTest, WarningsNeedALogThatTakesTheWarningLevel) {
    // With the threshold at SEVERE, warnings are dropped. The entries themselves are still parsed.
    log_.get()->setLevel(util::Log::SEVERE);
    readText("bogus=1\nport=1\n");
    EXPECT_TRUE(log_.messages().empty());

    ConfigFile quiet;
    quiet.addKnownDirective("port", true, false);
    std::string path = dir_.write("quiet.ini", "bogus=1\nmalformed\nport=5\n");
    // With a null log nothing is reported, yet the valid "port=5" is still added.
    quiet.read(path.c_str(), nullptr);
    EXPECT_EQ((std::vector<std::string>{"port=5"}), entries(quiet));
}

TEST_F(ConfigFileTest, AgentDirectivesAreKnownFromTheStart) {
    for (const char* name : {"name", "server", "collector", "debugbootstrap", "nobootstrap", "storage", "logfilesize",
                             "loglevel", "logfilepath", "consoleloglevel", "overridehostname"}) {
        EXPECT_TRUE(ini_.isKnownDirective(name)) << name;
    }
    // Lookup of the pre-registered names ignores case.
    EXPECT_TRUE(ini_.isKnownDirective("LogLevel"));
    EXPECT_FALSE(ini_.isKnownDirective("sharedmemoryfilename"));
}

TEST_F(ConfigFileTest, BlocksCollectEntriesUntilTheNextBlockAndEveryReadStartsAtTheRoot) {
    // The second flag makes "section" open a block. The first flag, false for "item", sends "item"
    // into the current block instead of the root.
    ini_.addKnownDirective("section", true, true);
    ini_.addKnownDirective("item", false, false);
    // item=0 comes before any block, so it lands at the root. port=9 goes to the root without
    // closing block a, so item=2 still joins a. Only section=b starts a new block, and two.ini's
    // item=4 lands at the root because each read starts there.
    readText("item=0\nsection=a\nitem=1\nport=9\nitem=2\nsection=b\nitem=3\n", "one.ini");
    readText("item=4\n", "two.ini");

    EXPECT_EQ((std::vector<std::string>{"item=0", "section=a", "port=9", "section=b", "item=4"}), entries(ini_));
    Directive* a = ini_.findDirective("section");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(ini_.getRoot(), a->getParent());
    EXPECT_EQ((std::vector<std::string>{"item=1", "item=2"}), entries(*a));
    EXPECT_EQ(a, a->findDirective("item")->getParent());
    // a's next sibling is port=9, and the one after that is section=b, which holds item=3.
    EXPECT_EQ((std::vector<std::string>{"item=3"}), entries(*a->getNextSibling()->getNextSibling()));

    // Registering again only replaces the flags: "item" now hangs below the root.
    ini_.addKnownDirective("ITEM", true, false);
    readText("section=c\nitem=5\n", "three.ini");
    EXPECT_STREQ("item=5", entries(ini_).back().c_str());

    // FINEST lets CONFIG-level dump lines pass the log threshold.
    log_.get()->setLevel(util::Log::FINEST);
    ini_.dump(log_.get(), util::Log::CONFIG, 0);
    const std::vector<std::string> dumped = log_.messages();
    ASSERT_GE(dumped.size(), 4u);
    EXPECT_EQ("C:      item = 0", dumped[0]);
    EXPECT_EQ("C:      section = a", dumped[1]);
    // A nested entry is indented five more blanks than its block.
    EXPECT_EQ("C:           item = 1", dumped[2]);
    EXPECT_EQ("config", log_.levelOf(dumped[2]));
}

TEST_F(ConfigFileTest, DumpWritesNothingBelowTheLogThresholds) {
    readText("port=1\n");
    log_.get()->setLevel(util::Log::WARNING);
    ini_.dump(log_.get(), util::Log::INFO, 0);
    // A null log writes nothing and does not throw.
    ini_.dump(nullptr, util::Log::SEVERE, 0);
    EXPECT_TRUE(log_.messages().empty());
}

// Text longer than 511 characters is cut to 511. Copying and assignment keep the cut text, and a
// null pointer gives an empty message.
TEST(ConfigExceptionTest, KeepsAtMost511CharactersAndCopiesTheText) {
    std::string longText(600, 'x');
    ConfigException error(longText.c_str());
    EXPECT_EQ(std::string(511, 'x'), error.what());
    ConfigException copy(error);
    ConfigException assigned("other");
    assigned = copy;
    EXPECT_EQ(std::string(511, 'x'), assigned.what());
    EXPECT_STREQ("", ConfigException(static_cast<const char*>(nullptr)).what());
}

}  // namespace
