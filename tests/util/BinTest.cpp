/*
 * Tests Bin, a growable byte buffer that tracks a length, a capacity and a grow step. append and
 * plain reserve grow to the larger of the need and capacity plus step. setLength, truncate and
 * resizeExact size to the request, and a request of 0 still keeps one byte. The tests also cover
 * copies that keep only the bytes, appends and assigns whose source lies inside the buffer, and
 * range-checked indexing. Equality on contents alone and hex formatting are tested as well.
 */
#include "util/Bin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/Exceptions.h"

namespace {

using util::Bin;

// A varied pattern makes a copy that shifted or dropped bytes fail the memcmp.
std::vector<unsigned char> pattern(size_t count) {
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return bytes;
}

std::string contents(const Bin& bin) {
    return std::string(reinterpret_cast<const char*>(bin.getData()), bin.getLength());
}

// The Bin starts with no storage, so its capacity comes from the first growth. With growBy 0 that
// is the text length; otherwise it is at least growBy, so textBin("abc", 100) has capacity 100.
Bin textBin(const std::string& text, unsigned growBy = 0) {
    Bin bin(growBy);
    bin.append(text.data(), static_cast<unsigned>(text.size()));
    return bin;
}

struct GrowthCase {
    unsigned initialCapacity;
    unsigned growBy;
    unsigned appended;
    unsigned expectedCapacity;
};

class BinGrowthTest : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(BinGrowthTest, AppendGrowsByAtLeastTheStep) {
    const GrowthCase& c = GetParam();
    Bin bin(c.initialCapacity, c.growBy);
    EXPECT_EQ(c.initialCapacity, bin.getCapacity());
    std::vector<unsigned char> bytes = pattern(c.appended);
    bin.append(bytes.data(), c.appended);
    EXPECT_EQ(c.expectedCapacity, bin.getCapacity());
    ASSERT_EQ(c.appended, bin.getLength());
    EXPECT_EQ(0, std::memcmp(bytes.data(), bin.getData(), c.appended));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BinGrowthTest,
    ::testing::Values(GrowthCase{0x10000, 0x10000, 0x10001, 0x20000},  // step beats the need
                      GrowthCase{0, 1024, 10, 1024},                    // first growth takes a step
                      GrowthCase{0, 16, 2000, 2000},                    // the need beats the step
                      GrowthCase{100, 0, 100, 100},                     // fits: no growth
                      GrowthCase{100, 0, 101, 101}));                   // no step: exact growth

TEST(BinTest, EmptyBinHasNoStorage) {
    Bin bin(64);
    // A single number allocates nothing and is taken as the grow step.
    EXPECT_EQ(nullptr, bin.getData());
    EXPECT_EQ(0u, bin.getCapacity());
    EXPECT_EQ(64u, bin.getGrowBy());
    Bin none(0u, 64u);
    EXPECT_EQ(nullptr, none.getData());
    // A zero count gives no storage even when a source pointer is passed.
    Bin fromNothing("x", 0);
    EXPECT_EQ(nullptr, fromNothing.getData());
}

TEST(BinTest, ReserveRules) {
    Bin bin(10u, 50u);
    bin.reserve(5, false, false);  // already big enough
    EXPECT_EQ(10u, bin.getCapacity());
    bin.reserve(20, false, false);  // capacity + step wins
    EXPECT_EQ(60u, bin.getCapacity());
    bin.reserve(61, true, false);  // exact
    EXPECT_EQ(61u, bin.getCapacity());
    bin.reserve(30, true, true);  // forced shrink
    EXPECT_EQ(30u, bin.getCapacity());
    bin.reserve(0, true, true);  // never zero bytes
    EXPECT_EQ(1u, bin.getCapacity());
    EXPECT_NE(nullptr, bin.getData());
}

TEST(BinTest, ForcedShrinkBelowTheLengthCutsTheLength) {
    Bin bin = textBin("0123456789", 16);
    bin.reserve(4, true, true);
    EXPECT_EQ(4u, bin.getCapacity());
    EXPECT_EQ("0123", contents(bin));
    // Index 4 is now past the length, so byteAt raises.
    EXPECT_THROW(bin.byteAt(4), util::OutOfRangeException);
    // The length no longer claims bytes the storage lacks, so copying in stays inside it.
    bin = textBin("abcdef");
    EXPECT_EQ("abcdef", contents(bin));
    EXPECT_LE(bin.getLength(), bin.getCapacity());
}

TEST(BinTest, SetLengthReservesExactlyAndKeepsBytes) {
    Bin bin = textBin("abc", 100);
    ASSERT_EQ(100u, bin.getCapacity());
    // Shrinking the length keeps the capacity of 100.
    bin.setLength(2);
    EXPECT_EQ("ab", contents(bin));
    EXPECT_EQ(100u, bin.getCapacity());
    bin.setLength(150);  // exact, not by the step
    EXPECT_EQ(150u, bin.getCapacity());
    EXPECT_EQ(150u, bin.getLength());
    EXPECT_EQ('a', bin.byteAt(0));
    EXPECT_EQ('b', bin.byteAt(1));
}

TEST(BinTest, TruncateOnlyBelowTheCapacity) {
    Bin bin = textBin("abcdef", 16);
    ASSERT_EQ(16u, bin.getCapacity());
    const unsigned char* before = bin.getData();
    // Truncating to the capacity or beyond does nothing and keeps the same storage.
    bin.truncate(16);
    bin.truncate(40);
    EXPECT_EQ(before, bin.getData());
    EXPECT_EQ(16u, bin.getCapacity());
    EXPECT_EQ("abcdef", contents(bin));

    // Below the capacity, truncate sets the storage to exactly the new size and cuts the length
    // with it.
    bin.truncate(3);
    EXPECT_EQ(3u, bin.getCapacity());
    EXPECT_EQ("abc", contents(bin));
    // Truncating to 0 still keeps one byte of storage, as reserve of 0 does.
    bin.truncate(0);
    EXPECT_EQ(1u, bin.getCapacity());
    EXPECT_EQ(0u, bin.getLength());
}

TEST(BinTest, ResizeExact) {
    Bin bin = textBin("abcdef", 16);
    bin.resizeExact(16);  // same capacity: only the length moves
    EXPECT_EQ(16u, bin.getLength());
    EXPECT_EQ(16u, bin.getCapacity());
    bin.resizeExact(4);
    EXPECT_EQ(4u, bin.getLength());
    EXPECT_EQ(4u, bin.getCapacity());
    EXPECT_EQ("abcd", contents(bin));
    // Growing also sets the length to 64, but only the first four bytes have known values.
    bin.resizeExact(64);
    EXPECT_EQ(64u, bin.getLength());
    EXPECT_EQ(64u, bin.getCapacity());
}

TEST(BinTest, FillAndClear) {
    Bin bin(8);
    // Growth for 5 bytes goes up to the step of 8, which leaves room for 3 more.
    bin.fill(0x5A, 5);
    EXPECT_EQ(std::string(5, '\x5A'), contents(bin));
    EXPECT_EQ(8u, bin.getCapacity());
    EXPECT_TRUE(bin.hasRoomFor(3));
    EXPECT_FALSE(bin.hasRoomFor(4));
    bin.clear();
    EXPECT_EQ(0u, bin.getLength());
    EXPECT_EQ(8u, bin.getCapacity());
    EXPECT_TRUE(bin.hasRoomFor(8));
    // On an empty Bin, hasRoomFor(-1) is true, so a negative count does not report a lack of room.
    EXPECT_TRUE(bin.hasRoomFor(-1));
}

TEST(BinTest, NegativeFillRaisesAndChangesNothing) {
    Bin bin = textBin("abc");
    // The negative count raises before anything is changed.
    EXPECT_THROW(bin.fill(0, -1), util::OutOfRangeException);
    EXPECT_EQ("abc", contents(bin));
    EXPECT_EQ(3u, bin.getCapacity());
}

TEST(BinTest, CopiesTakeTheBytesNotTheSpareRoom) {
    Bin source = textBin("hello", 100);
    Bin copy(source);
    EXPECT_EQ("hello", contents(copy));
    // A copy is sized to the length alone and takes no grow step.
    EXPECT_EQ(5u, copy.getCapacity());
    EXPECT_EQ(0u, copy.getGrowBy());
    EXPECT_NE(source.getData(), copy.getData());

    Bin moved(std::move(copy));
    EXPECT_EQ("hello", contents(moved));
}

TEST(BinTest, AssignmentOperator) {
    Bin target = textBin("xy", 10);
    Bin source = textBin("a longer text");
    target = source;
    EXPECT_EQ("a longer text", contents(target));
    EXPECT_EQ(20u, target.getCapacity());  // grows by the step: 10 + 10

    Bin shorter = textBin("ab");
    target = shorter;  // no shrinking
    EXPECT_EQ("ab", contents(target));
    EXPECT_EQ(20u, target.getCapacity());

    const unsigned char* before = target.getData();
    Bin& alias = target;
    // Self-assignment keeps the same storage and the same contents.
    target = alias;
    EXPECT_EQ(before, target.getData());
    EXPECT_EQ("ab", contents(target));
}

TEST(BinTest, AppendForms) {
    Bin bin(4);
    // The single-byte, Bin and += forms all add at the end in call order.
    bin.append(static_cast<unsigned char>('a'));
    Bin tail = textBin("bc");
    bin.append(tail);
    bin += tail;
    EXPECT_EQ("abcbc", contents(bin));
}

TEST(BinTest, AppendFromItselfSurvivesTheGrowth) {
    Bin bin = textBin("abcdef");
    ASSERT_EQ(6u, bin.getCapacity());
    bin += bin;  // the growth moves the storage the source points into
    EXPECT_EQ("abcdefabcdef", contents(bin));
    // After the doubling the capacity is exactly 12, because the step is 0. Appending "cde" from
    // offset 2 therefore grows the storage while the source still points into the old storage.
    bin.append(bin.getData() + 2, 3);
    EXPECT_EQ("abcdefabcdefcde", contents(bin));
}

TEST(BinTest, AssignTakesFreshStorageOfAtLeastTheStep) {
    Bin bin = textBin("old", 32);
    // Nine bytes fit inside a fresh step of 32.
    bin.assign("new bytes", 9);
    EXPECT_EQ("new bytes", contents(bin));
    EXPECT_EQ(32u, bin.getCapacity());
    EXPECT_EQ(32u, bin.getGrowBy());
    std::vector<unsigned char> big = pattern(40);
    // Forty bytes is more than the step, so the capacity equals the need.
    bin.assign(big.data(), 40);
    EXPECT_EQ(40u, bin.getCapacity());
    // Assigning nothing frees the storage entirely, unlike reserve or truncate to 0.
    bin.assign("", 0);
    EXPECT_EQ(0u, bin.getLength());
    EXPECT_EQ(0u, bin.getCapacity());
    EXPECT_EQ(nullptr, bin.getData());
}

TEST(BinTest, AssignFromItsOwnBytes) {
    Bin bin = textBin("0123456789");
    bin.assign(bin.getData() + 3, 4);  // freed before copying would read freed memory
    EXPECT_EQ("3456", contents(bin));
    // Assigning the whole buffer to itself leaves the contents unchanged.
    bin.assign(bin.getData(), bin.getLength());
    EXPECT_EQ("3456", contents(bin));
}

TEST(BinTest, AssignFromOwnBytesPastTheLengthRaises) {
    Bin bin = textBin("0123456789", 32);
    const unsigned char* before = bin.getData();
    // Offset 8 plus 3 ends at 11, past the length of 10, though still inside the capacity of 32.
    EXPECT_THROW(bin.assign(bin.getData() + 8, 3), util::OutOfRangeException);
    EXPECT_THROW(bin.assign(bin.getData() + 12, 1), util::OutOfRangeException);  // spare room
    // append checks in the same way: offset 5 plus 6 ends at 11, past the length.
    EXPECT_THROW(bin.append(bin.getData() + 5, 6), util::OutOfRangeException);
    // None of the rejected calls touched the storage, the contents or the capacity.
    EXPECT_EQ(before, bin.getData());
    EXPECT_EQ("0123456789", contents(bin));
    EXPECT_EQ(32u, bin.getCapacity());
}

TEST(BinTest, IndexedAccess) {
    Bin bin = textBin("abc");
    EXPECT_EQ('c', bin.byteAt(2));
    EXPECT_EQ('b', *bin.at(1));
    EXPECT_EQ('a', bin.charAt(0));
    *bin.at(0) = 'z';
    EXPECT_EQ("zbc", contents(bin));

    // Indexes far past the length, including one with the top bit of 32 set and SIZE_MAX, all
    // raise.
    for (size_t index : {size_t(3), size_t(0x80000000u), SIZE_MAX}) {
        EXPECT_THROW(bin.byteAt(index), util::OutOfRangeException) << index;
        EXPECT_THROW(bin.at(index), util::OutOfRangeException) << index;
    }
    for (int index : {-1, 3, INT32_MIN}) {
        EXPECT_THROW(bin.charAt(index), util::OutOfRangeException) << index;
    }
    // The message is the fixed text, not the failing index.
    try {
        bin.charAt(-1);
    } catch (const util::OutOfRangeException& e) {
        EXPECT_STREQ("Out of range", e.what());
    }
}

TEST(BinTest, EqualityAndSuffix) {
    Bin abc = textBin("abc");
    Bin abc2 = textBin("abc", 100);
    Bin bc = textBin("bc");
    Bin empty;
    // Equality compares contents only, so the spare capacity of abc2 does not matter.
    EXPECT_TRUE(abc == abc2);
    EXPECT_TRUE(abc != bc);
    // Bin(7) holds no bytes, so it equals a default Bin.
    EXPECT_TRUE(empty == Bin(7));
    EXPECT_TRUE(abc.endsWith(bc));
    EXPECT_TRUE(abc.endsWith(abc2));
    // An empty suffix matches any Bin, including an empty one.
    EXPECT_TRUE(abc.endsWith(empty));
    EXPECT_TRUE(empty.endsWith(empty));
    EXPECT_FALSE(bc.endsWith(abc));
    EXPECT_FALSE(abc.endsWith(textBin("ab")));
}

struct HexCase {
    std::vector<unsigned char> bytes;
    const char* separator;
    unsigned maxBytes;
    const char* expected;
};

// out is filled beforehand to show that toHexString replaces its text, and the length is checked
// as well. A maxBytes of 0 means no limit. A limit below the byte count cuts the output and adds
// "...", while a limit at or above the count adds nothing.
TEST(BinTest, ToHexString) {
    const std::vector<HexCase> cases = {
        {{0x01, 0xAB, 0xFF}, ":", 2, "01:ab..."},
        {{0x01, 0xAB, 0xFF}, ":", 0, "01:ab:ff"},
        {{0x01, 0xAB, 0xFF}, ":", 3, "01:ab:ff"},
        {{0x01, 0xAB, 0xFF}, ":", 9, "01:ab:ff"},
        {{0x01, 0xAB, 0xFF}, "", 0, "01abff"},
        {{0x01, 0xAB, 0xFF}, nullptr, 1, "01..."},
        {{0x00}, " - ", 0, "00"},
        {{}, ":", 2, ""},
    };
    for (const HexCase& c : cases) {
        Bin bin(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
        util::String out("previous text");
        bin.toHexString(out, c.separator, c.maxBytes);
        EXPECT_STREQ(c.expected, out.c_str());
        EXPECT_EQ(static_cast<int>(std::strlen(c.expected)), out.length());
    }
    // Here 0 converts to a null separator, and the bytes come out with nothing between them.
    Bin bin(std::vector<unsigned char>{0xde, 0xad}.data(), 2);
    util::String out;
    EXPECT_STREQ("dead", bin.toHexString(out, 0).c_str());
}

}  // namespace
