/*
 * Exercises util::FileReader on files written into a temporary directory, with a LogCapture as its
 * log. Constructing it with a path opens the file at once; open switches to another file, and
 * close, like a failed open, leaves no file and an empty path. readString returns the whole file
 * as trimmed text with NUL bytes handled, readInto fills a Bin from an offset up to a limit, and
 * read does one read whose size argument is both input and output. Failures are logged only when
 * the reader is verbose; reads on a reader that is not open fail and say so.
 */
#include "support/Text.h"
#include "util/FileReader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"
#include "util/Bin.h"
#include "support/LogCapture.h"

namespace {

using util::FileReader;
using util::String;

using bxtest::str;

class FileReaderTest : public ::testing::Test {
protected:
    bxtest::TempDir dir_;
    bxtest::LogCapture log_;
};

TEST_F(FileReaderTest, ReadStringTurnsInnerNulsIntoTheReplacementAndKeepsAFinalOne) {
    // Inner NULs become the replacement, a final NUL is dropped, surrounding whitespace is
    // trimmed, and an empty result returns false.
    const struct {
        std::string bytes;
        char replacement;
        std::string expected;
        bool result;
    } cases[] = {
        {std::string("a\0b\0", 4), ' ', "a b", true},
        {std::string("a\0b", 3), '|', "a|b", true},
        {std::string("\0\0x\0", 4), '-', "--x", true},
        {"  padded text \n", ' ', "padded text", true},
        {std::string("\0", 1), ' ', "", false},
        {"   \n", ' ', "", false},
    };
    for (const auto& c : cases) {
        const std::string path = dir_.write("f", c.bytes);
        // No log and not verbose, so failures here are silent.
        FileReader reader(String(path.c_str()), nullptr, false);
        String out("stale");
        EXPECT_EQ(c.result, reader.readString(out, c.replacement, 0, 0)) << c.expected;
        EXPECT_EQ(c.expected, str(out));
    }
}

TEST_F(FileReaderTest, ReadIntoHonoursTheLimitAndTheOffset) {
    // The repeating alphabet makes a read from the wrong offset show up in the comparison.
    std::string content(10000, 'x');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    const std::string path = dir_.write("big", content);
    FileReader reader(String(path.c_str()), nullptr, false);
    util::Bin blob;

    const struct {
        size_t max;
        int64_t offset;
        size_t expectedLength;
    } cases[] = {
        {10, 0, 10}, {0, 0, 10000}, {4096, 0, 4096}, {5000, 0, 5000}, {0, 9990, 10}, {20, 9990, 10}, {0, 10000, 0},
    };
    for (const auto& c : cases) {
        // The same Bin is reused, and each call replaces its content, since the expected lengths
        // do not add up.
        bool result = reader.readInto(blob, c.max, c.offset);
        ASSERT_EQ(c.expectedLength, blob.getLength()) << c.max << " at " << c.offset;
        EXPECT_EQ(c.expectedLength != 0, result);
        if (c.expectedLength != 0) {
            EXPECT_EQ(content.substr(static_cast<size_t>(c.offset), c.expectedLength),
                      std::string(reinterpret_cast<const char*>(blob.getData()), blob.getLength()));
        }
    }
}

TEST_F(FileReaderTest, ReadGivesOneReadAtTheOffset) {
    const std::string path = dir_.write("f", "0123456789");
    FileReader reader(String(path.c_str()), nullptr, false);
    char buffer[16] = {0};
    // size goes in as the most bytes to read and comes out as the bytes actually read.
    size_t size = 4;
    ASSERT_TRUE(reader.read(buffer, &size, 3));
    EXPECT_EQ(4u, size);
    EXPECT_EQ("3456", std::string(buffer, size));
    // Asking for 16 bytes at offset 8 returns the 2 that remain and still succeeds.
    size = sizeof(buffer);
    ASSERT_TRUE(reader.read(buffer, &size, 8));
    EXPECT_EQ("89", std::string(buffer, size));
}

TEST_F(FileReaderTest, ReadAtTheEndFailsAndSaysSoWhenVerbose) {
    const std::string path = dir_.write("f", "abc");
    FileReader reader(String(path.c_str()), log_.get(), true);
    char buffer[8];
    size_t size = sizeof(buffer);
    // A read at the exact end fails with size 0, and the log shows the requested 8 bytes and the
    // offset.
    EXPECT_FALSE(reader.read(buffer, &size, 3));
    EXPECT_EQ(0u, size);
    EXPECT_TRUE(log_.contains("Failed to read 8 bytes from file '" + path + "' at offset 3!"));
}

TEST_F(FileReaderTest, EmptyPathFailsQuietlyUnlessVerbose) {
    // A reader built without a path opens nothing until open is called.
    FileReader quiet(log_.get(), false);
    EXPECT_FALSE(quiet.open(String()));
    EXPECT_EQ(std::string(), log_.text());

    FileReader verbose(log_.get(), true);
    EXPECT_FALSE(verbose.open(String()));
    const std::string line = log_.line("Invalid file path (empty)!");
    ASSERT_FALSE(line.empty());
    // The verbose message is logged at debug level.
    EXPECT_NE(std::string::npos, line.find("debug"));
}

TEST_F(FileReaderTest, MissingFileLeavesNothingOpen) {
    const std::string path = dir_.file("missing");
    FileReader reader(log_.get(), true);
    EXPECT_FALSE(reader.open(String(path.c_str())));
    EXPECT_FALSE(reader.isOpen());
    // A failed open leaves no path behind.
    EXPECT_TRUE(reader.getPath().isEmpty());
    EXPECT_TRUE(log_.contains("Failed to open file '" + path + "': "));

    util::Bin blob;
    EXPECT_FALSE(reader.readInto(blob, 0, 0));
    String out;
    EXPECT_FALSE(reader.readString(out, ' ', 0, 0));
    // Reads on the unopened reader fail, and the log shows the empty path between quotes.
    EXPECT_TRUE(log_.contains("FileReader for file '' not successfully initialized !"));
}

TEST_F(FileReaderTest, OpenReplacesTheOpenFileAndCloseForgetsIt) {
    const std::string first = dir_.write("one", "first");
    const std::string second = dir_.write("two", "second");
    FileReader reader(String(first.c_str()), nullptr, false);
    ASSERT_TRUE(reader.isOpen());
    // Opening a second file on an open reader switches to it, and getPath follows.
    ASSERT_TRUE(reader.open(String(second.c_str())));
    EXPECT_EQ(second, str(reader.getPath()));
    String out;
    ASSERT_TRUE(reader.readString(out, ' ', 0, 0));
    EXPECT_EQ("second", str(out));
    reader.close();
    EXPECT_FALSE(reader.isOpen());
    EXPECT_TRUE(reader.getPath().isEmpty());
    EXPECT_FALSE(reader.readString(out, ' ', 0, 0));
    // After close, readString fails and leaves out empty.
    EXPECT_TRUE(out.isEmpty());
}

}  // namespace
