/*
 * Tests Bitset, a fixed-size bit array stored least significant bit first, with byte i holding
 * bits 8i to 8i+7. set and unset raise OutOfRangeException naming the bit and the size. isSet,
 * getByte and setByte treat positions out of range as clear or ignored. The tests also cover sizes
 * not divisible by eight, empty and negative sizes, ranges and text output. Combining sets by or,
 * and, copy and assignment is covered too.
 */
#include "util/Bitset.h"

#include <gtest/gtest.h>

#include <string>

#include "util/Exceptions.h"

namespace {

// Bit 0 comes first, so the string reads left to right in bit order.
std::string bitsOf(const Bitset& bits) {
    std::string text;
    for (int i = 0; i < bits.getSize(); ++i) {
        text += bits.isSet(i) ? '1' : '0';
    }
    return text;
}

TEST(BitsetTest, LeastSignificantBitFirst) {
    Bitset bits(16);
    EXPECT_EQ(16, bits.getSize());
    bits.set(15);
    // Bit 15 is the top bit of byte 1, which is 0x80.
    EXPECT_EQ(0x80, bits.getByte(1));
    EXPECT_EQ(0x00, bits.getByte(0));
    bits.set(0);
    bits.set(3);
    // Bits 0 and 3 give 1 + 8 = 9.
    EXPECT_EQ(0x09, bits.getByte(0));
    EXPECT_TRUE(bits.isSet(3));
    bits.unset(3);
    EXPECT_FALSE(bits.isSet(3));
    EXPECT_EQ(0x01, bits.getBytes()[0]);
}

TEST(BitsetTest, OutOfRangeBitsRaiseWithTheirNumberAndLeaveTheSetAlone) {
    struct Case {
        int bit;
        const char* setText;
        const char* unsetText;
    };
    const Case cases[] = {
        {16, "Bitset::set(): Tried to set bit No: 16 in a Bitset of size 16",
         "Bitset::unset(): Tried to unset bit No: 16 in a Bitset of size 16"},
        {-1, "Bitset::set(): Tried to set bit No: -1 in a Bitset of size 16",
         "Bitset::unset(): Tried to unset bit No: -1 in a Bitset of size 16"},
        {-8, "Bitset::set(): Tried to set bit No: -8 in a Bitset of size 16",
         "Bitset::unset(): Tried to unset bit No: -8 in a Bitset of size 16"},
    };
    Bitset bits(16);
    bits.set(2);
    for (const Case& c : cases) {
        try {
            bits.set(c.bit);
            ADD_FAILURE() << "set(" << c.bit << ") did not raise";
        } catch (const util::OutOfRangeException& e) {
            EXPECT_STREQ(c.setText, e.what());
        }
        try {
            bits.unset(c.bit);
            ADD_FAILURE() << "unset(" << c.bit << ") did not raise";
        } catch (const util::OutOfRangeException& e) {
            EXPECT_STREQ(c.unsetText, e.what());
        }
    }
    // Only bit 2 is set, so none of the failed calls changed anything.
    EXPECT_EQ("0010000000000000", bitsOf(bits));
    EXPECT_FALSE(bits.isSet(16));
    EXPECT_FALSE(bits.isSet(-1));
}

TEST(BitsetTest, TheMessageOutlivesTheThrower) {
    // The exception is copied into a default one and its message read after the temporary Bitset
    // is gone.
    util::OutOfRangeException caught;
    try {
        Bitset(8).set(9);
    } catch (const util::OutOfRangeException& e) {
        caught = e;
    }
    EXPECT_STREQ("Bitset::set(): Tried to set bit No: 9 in a Bitset of size 8", caught.what());
}

TEST(BitsetTest, SizesThatAreNotAMultipleOfEight) {
    // The bits of a partial last byte need storage of their own.
    Bitset twelve(12);
    twelve.set(11);
    twelve.set(8);
    // Bits 8 and 11 sit in the partial second byte of a 12-bit set.
    EXPECT_EQ("000000001001", bitsOf(twelve));
    EXPECT_EQ(2, twelve.countSetBits());
    EXPECT_EQ("{ 8 11}", std::string(twelve.toString().c_str()));
    // The wire form stays size / 8 bytes.
    EXPECT_EQ(0, twelve.getByte(1));
    twelve.setByte(1, 0xFF);
    EXPECT_EQ("000000001001", bitsOf(twelve));

    Bitset copy(twelve);
    EXPECT_TRUE(copy.equals(twelve));
    copy.unset(11);
    EXPECT_FALSE(copy.equals(twelve));
    twelve.clear();
    EXPECT_EQ(0, twelve.countSetBits());
    EXPECT_FALSE(twelve.isSet(11));

    Bitset five(5);
    // setRange includes both ends, so 0 to 4 sets all five bits.
    five.setRange(0, 4, true);
    EXPECT_EQ("11111", bitsOf(five));
    EXPECT_EQ(5, five.countSetBits());
    EXPECT_THROW(five.set(5), util::OutOfRangeException);
}

TEST(BitsetTest, EmptyAndNegativeSizes) {
    Bitset empty(0);
    // Size 0 allocates no bytes, and each query returns empty, false or zero.
    EXPECT_EQ(nullptr, empty.getBytes());
    EXPECT_EQ("{}", std::string(empty.toString().c_str()));
    EXPECT_EQ(0, empty.countSetBits());
    EXPECT_FALSE(empty.isSet(0));
    EXPECT_EQ(0, empty.getByte(0));
    empty.clear();
    EXPECT_TRUE(empty.equals(Bitset(0)));
    // A negative size raises at construction.
    EXPECT_THROW(Bitset(-8), util::OutOfRangeException);
}

TEST(BitsetTest, ToString) {
    Bitset bits(16);
    EXPECT_EQ("{}", std::string(bits.toString().c_str()));
    bits.set(9);
    bits.set(3);
    EXPECT_EQ("{ 3 9}", std::string(bits.toString().c_str()));
}

TEST(BitsetTest, CountSetBitsOfAnIpv6Mask) {
    Bitset mask(128);
    // Bits 0 to 63 fill bytes 0 to 7 exactly.
    mask.setRange(0, 63, true);
    EXPECT_EQ(64, mask.countSetBits());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(0xFF, mask.getByte(i));
        EXPECT_EQ(0x00, mask.getByte(8 + i));
    }
    // Clearing 60 to 70 removes only the set bits 60 to 63: 64 − 4 = 60.
    mask.setRange(60, 70, false);
    EXPECT_EQ(60, mask.countSetBits());
    mask.setRange(5, 4, true);  // from > to: nothing
    EXPECT_EQ(60, mask.countSetBits());
    // 128 is one past the last bit, so this range raises.
    EXPECT_THROW(mask.setRange(120, 128, true), util::OutOfRangeException);
}

TEST(BitsetTest, BytesInAndOut) {
    const uint8_t wire[] = {0x81, 0x00, 0x7F};
    // Of the three input bytes, 0x81 has two bits set and 0x7F seven, giving 9.
    Bitset bits(24, wire);
    EXPECT_EQ(9, bits.countSetBits());
    EXPECT_TRUE(bits.isSet(0));
    EXPECT_TRUE(bits.isSet(7));
    EXPECT_TRUE(bits.isSet(16));
    EXPECT_FALSE(bits.isSet(23));
    // Byte 1 goes from 0 to 0xF0, which adds four bits: 9 + 4 = 13.
    bits.setByte(1, 0xF0);
    EXPECT_EQ(0xF0, bits.getByte(1));
    bits.setByte(3, 0xFF);  // outside: ignored
    // A negative byte index is ignored as well.
    bits.setByte(-1, 0xFF);
    EXPECT_EQ(0, bits.getByte(3));
    EXPECT_EQ(0, bits.getByte(-1));
    EXPECT_EQ(13, bits.countSetBits());
}

TEST(BitsetTest, CombiningSets) {
    const uint8_t left[] = {0x0F, 0xF0};
    const uint8_t right[] = {0x3C, 0x0F};
    Bitset ored(16, left);
    ored.orWith(Bitset(16, right));
    // 0x0F | 0x3C = 0x3F and 0xF0 | 0x0F = 0xFF.
    EXPECT_EQ(0x3F, ored.getByte(0));
    EXPECT_EQ(0xFF, ored.getByte(1));
    Bitset anded(16, left);
    anded.andWith(Bitset(16, right));
    // 0x0F & 0x3C = 0x0C and 0xF0 & 0x0F = 0.
    EXPECT_EQ(0x0C, anded.getByte(0));
    EXPECT_EQ(0x00, anded.getByte(1));

    Bitset copied(16);
    copied.copyBits(anded);
    EXPECT_TRUE(copied.equals(anded));
    EXPECT_FALSE(copied.equals(ored));
    // Sets of different sizes compare unequal, here even with all bits clear.
    EXPECT_FALSE(Bitset(8).equals(Bitset(16)));

    Bitset assigned(8);
    // Assignment takes the size as well as the bits. The result is independent of the source, as
    // unsetting bit 0 shows.
    assigned = ored;
    EXPECT_EQ(16, assigned.getSize());
    EXPECT_TRUE(assigned.equals(ored));
    assigned.unset(0);
    EXPECT_TRUE(ored.isSet(0));
}

}  // namespace
