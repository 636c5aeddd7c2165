/*
 * Tests hashStringWords, which hashes a key a word at a time and, when handed length -1, stops at
 * the terminator and writes the length it found back. The expected values trace the mix: each full
 * little-endian 8-byte word w gives h = (h + w) * 31, leftover bytes are added in the top bytes of
 * one more word, and the 64 bits are folded to 32 by XORing the halves. The other tests cover a
 * null key, terminated keys, and that no byte after the terminator is read or counted.
 */
#include "util/StringHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using util::hashStringWords;

unsigned int hashOf(const std::string& key) {
    apr_ssize_t length = static_cast<apr_ssize_t>(key.size());
    return hashStringWords(key.data(), &length);
}

// The final fold: the high 32 bits XORed into the low 32.
unsigned int fold(uint64_t h) { return static_cast<unsigned int>(static_cast<uint32_t>(h ^ (h >> 32))); }

TEST(StringHashTest, WorkedValues) {
    // A lone byte lands at bit 56, and the fold moves it down to bit 24.
    EXPECT_EQ(97u << 24, hashOf("a"));  // the byte lands in the top byte
    EXPECT_EQ(0u, hashOf(""));

    const uint64_t word = 0x6867666564636261ull;  // "abcdefgh" little-endian
    EXPECT_EQ(fold(word * 31u), hashOf("abcdefgh"));
    EXPECT_EQ(fold(word * 31u + (uint64_t('i') << 56)), hashOf("abcdefghi"));
    // Two full words, then the two leftover bytes shifted into the top two bytes of a word.
    EXPECT_EQ(fold(((word * 31u) + word) * 31u + (0x6261ull << 48)), hashOf("abcdefghabcdefghab"));
    // Bytes beyond the given length do not count.
    apr_ssize_t three = 3;
    EXPECT_EQ(hashOf("abc"), hashStringWords("abcdef", &three));
}

TEST(StringHashTest, NullKey) {
    apr_ssize_t length = -1;
    // A null key hashes to 0 and leaves the length at -1.
    EXPECT_EQ(0u, hashStringWords(nullptr, &length));
    EXPECT_EQ(-1, length);
}

TEST(StringHashTest, TerminatedKeysReportTheirLength) {
    for (const char* key : {"", "a", "abcdefg", "abcdefgh", "abcdefghi", "a longer key of 26 bytes.."}) {
        apr_ssize_t length = -1;
        const unsigned int hash = hashStringWords(key, &length);
        EXPECT_EQ(static_cast<apr_ssize_t>(std::strlen(key)), length) << key;
        EXPECT_EQ(hashOf(key), hash) << key;
    }
}

TEST(StringHashTest, NothingAfterTheTerminatorCounts) {
    // Aligned keys put the terminator inside the first word, with different bytes after it that
    // must not change the hash.
    alignas(8) char first[16] = "abc\0xyzwvuts";
    alignas(8) char second[16] = "abc\0qqqqqqqq";
    apr_ssize_t a = -1;
    apr_ssize_t b = -1;
    EXPECT_EQ(hashStringWords(first, &a), hashStringWords(second, &b));
    EXPECT_EQ(3, a);
    EXPECT_EQ(3, b);
}

TEST(StringHashTest, ReadsNoFurtherThanTheTerminator) {
    // Word-aligned keys in blocks of exactly their size: a whole-word scan would read past the
    // block, which the address sanitizer reports.
    for (const char* text : {"abc", "abcdefghi", "abcdefghijklmno"}) {
        const size_t size = std::strlen(text) + 1;
        char* key = static_cast<char*>(std::malloc(size));
        ASSERT_NE(nullptr, key);
        // The test needs a word-aligned block so a whole-word read would cross the block's end.
        ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(key) % 8);
        std::memcpy(key, text, size);
        apr_ssize_t length = -1;
        EXPECT_EQ(hashOf(text), hashStringWords(key, &length));
        EXPECT_EQ(static_cast<apr_ssize_t>(size - 1), length);
        std::free(key);
    }
}

}  // namespace
