/*
 * Checks util::Md5 against fixed digests and against OpenSSL's EVP MD5, feeding the same message
 * whole, one byte at a time, split in two at every point, and in odd-sized chunks from an
 * unaligned start. The helpers turn each digest into lowercase hex, so results compare as plain
 * strings, and pattern makes reproducible input of any length. Lengths are chosen around the
 * 64-byte block and the 56-byte padding border, where buffering and the final padding are most
 * likely to go wrong. Reuse of one object through init is checked last.
 */
#include "util/Md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using util::Md5;

// Two lowercase hex digits per byte, so a digest of DIGEST_SIZE bytes becomes twice as many
// characters; two has room for both digits plus the NUL that snprintf writes.
std::string hex(const unsigned char* digest) {
    std::string out;
    char two[3];
    for (int i = 0; i < Md5::DIGEST_SIZE; ++i) {
        std::snprintf(two, sizeof(two), "%02x", digest[i]);
        out += two;
    }
    return out;
}

std::string md5Whole(const void* data, size_t length) {
    Md5 md5;
    // update takes an int length, so the size is narrowed; the messages here stay far below
    // INT_MAX.
    md5.update(data, static_cast<int>(length));
    unsigned char digest[Md5::DIGEST_SIZE];
    md5.final(digest);
    return hex(digest);
}

// Single-byte updates push every block through the object's partial-block buffer instead of
// reading it in one piece.
std::string md5ByteByByte(const unsigned char* data, size_t length) {
    Md5 md5;
    for (size_t i = 0; i < length; ++i) {
        md5.update(data + i, 1);
    }
    unsigned char digest[Md5::DIGEST_SIZE];
    md5.final(digest);
    return hex(digest);
}

// The independent implementation the digests are checked against.
std::string oracle(const void* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr) != 1 ||
        size != static_cast<unsigned int>(Md5::DIGEST_SIZE)) {
        // A failed call or an unexpected size records a test failure and yields an empty string,
        // so the comparison that uses it fails too rather than passing on garbage.
        ADD_FAILURE() << "the reference digest failed";
        return std::string();
    }
    return hex(digest);
}

// A linear congruential step per byte keeps bits 16 to 23 of the state, giving the same bytes for
// the same length and seed on every run; different seeds keep tests from sharing one input.
std::vector<unsigned char> pattern(size_t length, unsigned seed = 1) {
    std::vector<unsigned char> bytes(length);
    unsigned x = seed;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<unsigned char>(x >> 16);
    }
    return bytes;
}

struct Rfc1321Case {
    const char* message;
    const char* digest;
};

class Rfc1321Suite : public ::testing::TestWithParam<Rfc1321Case> {};

TEST_P(Rfc1321Suite, WholeMessage) {
    const Rfc1321Case& c = GetParam();
    EXPECT_EQ(c.digest, md5Whole(c.message, std::strlen(c.message)));
}

TEST_P(Rfc1321Suite, ByteByByte) {
    const Rfc1321Case& c = GetParam();
    EXPECT_EQ(c.digest, md5ByteByByte(reinterpret_cast<const unsigned char*>(c.message),
                                      std::strlen(c.message)));
}

// The fixed digests are themselves checked against the oracle, so a wrong table entry shows up
// here and not only in the Md5 checks.
TEST_P(Rfc1321Suite, AgreesWithOracle) {
    const Rfc1321Case& c = GetParam();
    EXPECT_EQ(oracle(c.message, std::strlen(c.message)), c.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Md5Test, Rfc1321Suite,
    ::testing::Values(
        Rfc1321Case{"", "d41d8cd98f00b204e9800998ecf8427e"},
        Rfc1321Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
        Rfc1321Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        Rfc1321Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        Rfc1321Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        Rfc1321Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                    "d174ab98d277d9f5a5611c2c9f419d9f"},
        Rfc1321Case{"1234567890123456789012345678901234567890123456789012345678901234567890"
                    "1234567890",
                    "57edf4a22be3c955ac49da2e2107b67a"}));

// Lengths around the block (64) and padding (56) borders: the length field fits in the
// last block up to 55 bytes and needs an extra block from 56 on.
class BlockBorders : public ::testing::TestWithParam<size_t> {};

TEST_P(BlockBorders, WholeAndByteByByteAgreeWithOracle) {
    std::vector<unsigned char> message = pattern(GetParam());
    std::string expected = oracle(message.data(), message.size());
    EXPECT_EQ(expected, md5Whole(message.data(), message.size()));
    EXPECT_EQ(expected, md5ByteByByte(message.data(), message.size()));
}

TEST_P(BlockBorders, EverySplitPointAgreesWithOracle) {
    std::vector<unsigned char> message = pattern(GetParam(), 7);
    std::string expected = oracle(message.data(), message.size());
    // The bound is inclusive, so splits 0 and size put an empty update before or after the whole
    // message; a 129-byte message is tried at 130 split points.
    for (size_t split = 0; split <= message.size(); ++split) {
        Md5 md5;
        md5.update(message.data(), static_cast<int>(split));
        md5.update(message.data() + split, static_cast<int>(message.size() - split));
        unsigned char digest[Md5::DIGEST_SIZE];
        md5.final(digest);
        EXPECT_EQ(expected, hex(digest)) << "split at " << split;
    }
}

// Each value sits on or next to a border: 55/56/57 and 119/120 straddle the padding border in the
// first and second block (120 is 64 plus 56), and 63/64/65 and 127/128/129 straddle the block
// border.
INSTANTIATE_TEST_SUITE_P(Md5Test, BlockBorders,
                         ::testing::Values(1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129));

TEST(Md5Test, BlockBordersOfRepeatedLetter) {
    // The same borders with a plain text, checked against fixed digests as well.
    struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    // Each length is checked three ways: the oracle against the table, then the whole and
    // byte-by-byte paths against the same digest.
    for (const auto& c : cases) {
        std::string message(c.length, 'a');
        EXPECT_EQ(oracle(message.data(), message.size()), c.digest) << c.length;
        EXPECT_EQ(c.digest, md5Whole(message.data(), message.size())) << c.length;
        EXPECT_EQ(c.digest, md5ByteByByte(reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size()))
            << c.length;
    }
}

TEST(Md5Test, EmptyAndNegativeUpdatesChangeNothing) {
    Md5 md5;
    // Only "ab" and "c" count, so the result must equal the "abc" digest from the table; a zero or
    // negative length is ignored, and a null pointer with length zero is accepted.
    md5.update("ab", 2);
    md5.update("zzz", 0);
    md5.update("zzz", -1);
    md5.update(nullptr, 0);
    md5.update("c", 1);
    unsigned char digest[Md5::DIGEST_SIZE];
    md5.final(digest);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(digest));
}

TEST(Md5Test, UnalignedInputAndOddChunks) {
    // Whole blocks are read straight from the caller's memory; start them off a word boundary.
    std::vector<unsigned char> storage = pattern(100000 + 3, 11);
    const unsigned char* message = storage.data() + 3;
    size_t length = storage.size() - 3;
    std::string expected = oracle(message, length);

    Md5 md5;
    size_t offset = 0;
    size_t chunk = 1;
    // Chunk sizes follow chunk*7%1000+1, giving 1, 8, 57, 400, 801, 608 and so on, so updates
    // start and end at varied places inside blocks; the last chunk is cut to what remains.
    while (offset < length) {
        size_t n = std::min(chunk, length - offset);
        md5.update(message + offset, static_cast<int>(n));
        offset += n;
        chunk = chunk * 7 % 1000 + 1;
    }
    unsigned char digest[Md5::DIGEST_SIZE];
    md5.final(digest);
    EXPECT_EQ(expected, hex(digest));
    // The whole-message path gets the same unaligned pointer, so blocks read straight from caller
    // memory are checked without chunking as well.
    EXPECT_EQ(expected, md5Whole(message, length));
}

TEST(Md5Test, InitStartsAFreshMessage) {
    Md5 md5;
    md5.update("something else entirely", 23);
    unsigned char digest[Md5::DIGEST_SIZE];
    md5.final(digest);

    // After final, init begins a new message: the "abc" digest shows nothing of the earlier text
    // carried over, and init followed directly by final gives the empty-message digest.
    md5.init();
    md5.update("abc", 3);
    md5.final(digest);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(digest));

    md5.init();
    md5.final(digest);
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(digest));
}

}  // namespace
