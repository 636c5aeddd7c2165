/*
 * Tests that Bin::dump writes debug entries of 16 bytes each. Each entry is a four-digit hex
 * offset followed by lower-case hex bytes, each with a trailing space. Nothing is written without
 * a log, with debug off, or for an empty Bin. messagesOf reads the file back and drops everything
 * up to the first "] ", so only the message text is compared.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "util/Bin.h"
#include "util/Log.h"

namespace {

std::vector<std::string> messagesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("] ");
        messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return messages;
}

TEST(BinDumpTest, OneDebugEntryPerSixteenBytes) {
    bxtest::TempDir dir;
    util::Log log(nullptr);
    log.setConsoleLevel(util::Log::NONE);
    log.setFlags(0);
    ASSERT_EQ(0, log.setLogFile(false, dir.file("dump.log").c_str(), 100000, false, true));
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) {
        bytes[i] = static_cast<unsigned char>(i == 19 ? 0xff : i);
    }
    util::Bin bin(bytes, sizeof(bytes));
    bin.dump(&log);
    bin.dump(&log);  // debug entries are never collapsed
    // The log set up as dump.log is read back from dump.0.log.
    std::vector<std::string> messages = messagesOf(dir.file("dump.0.log"));
    std::vector<std::string> expected = {
        "0000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ",
        "0010: 10 11 12 ff ",
    };
    std::vector<std::string> once(expected);
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(expected, messages);
}

TEST(BinDumpTest, NothingWithoutLogOrWhenDebugIsOff) {
    bxtest::TempDir dir;
    util::Log log(nullptr);
    log.setConsoleLevel(util::Log::NONE);
    log.setLevel(util::Log::NONE);
    ASSERT_EQ(0, log.setLogFile(false, dir.file("off.log").c_str(), 100000, false, true));
    util::Bin bin("abc", 3);
    bin.dump(nullptr);
    bin.dump(&log);
    // The test takes a file that was never opened as proof that nothing was logged.
    EXPECT_FALSE(log.isFileOpen());
    // A Bin built from a single number has no bytes, so even with debug on there is nothing to
    // dump.
    util::Bin empty(16u);
    log.setLevel(util::Log::DEBUG);
    empty.dump(&log);
    EXPECT_FALSE(log.isFileOpen());
}

}  // namespace
