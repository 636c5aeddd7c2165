/*
 * Drives util::IpRange through parameter tables: parsing text into a 16-byte address and mask,
 * matching text against a range, and building a mask from a prefix length. IPv4 text becomes its
 * 6to4 form (2002: followed by the four bytes), and its prefix grows by 16 bits to cover that
 * leading group. Any 127.x.y.z becomes ::1/128. Parse results are compared through toString, which
 * prints eight lower-case hex groups without leading zeros and the mask as a bit count. Matching
 * compares only the bits the range's mask keeps, and text that does not parse never matches.
 */
#include "util/IpRange.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

using util::IpRange;
using util::String;

// The parsed address and mask, shown in the range's own text form.
String parsed(const char* text, bool* ok) {
    // Each failing case returns an empty String, so the failure message in Parses still has
    // something to print.
    unsigned char address[16];
    unsigned char mask[16];
    *ok = IpRange::parseAddress(text, address, mask);
    return *ok ? IpRange(address, mask).toString() : String();
}

struct ParseCase {
    const char* text;
    const char* expected;  // null: not an address
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << "[" << c.text << "]"; }

class IpParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IpParseTable, Parses) {
    const ParseCase& c = GetParam();
    bool ok = false;
    const String result = parsed(c.text, &ok);
    if (c.expected == nullptr) {
        EXPECT_FALSE(ok) << result.c_str();
    } else {
        ASSERT_TRUE(ok);
        EXPECT_STREQ(c.expected, result.c_str());
    }
}

const char* const LOOPBACK = "0:0:0:0:0:0:0:1/128";

INSTANTIATE_TEST_SUITE_P(
    Ipv4, IpParseTable,
    ::testing::Values(ParseCase{"10.1.2.3", "2002:a01:203:0:0:0:0:0/128"},
                      ParseCase{"10.0.0.0/8", "2002:a00:0:0:0:0:0:0/24"},
                      ParseCase{"192.168.1.1/24", "2002:c0a8:101:0:0:0:0:0/40"},
                      ParseCase{"1.2.3.4/0", "2002:102:304:0:0:0:0:0/16"},
                      ParseCase{"1.2.3.4/112", "2002:102:304:0:0:0:0:0/128"},
                      // Prefixes the mask cannot hold are clamped to the whole mask.
                      ParseCase{"1.2.3.4/113", "2002:102:304:0:0:0:0:0/128"},
                      ParseCase{"1.2.3.4/2147483647", "2002:102:304:0:0:0:0:0/128"},
                      // Negative or unreadable prefixes count as none.
                      ParseCase{"1.2.3.4/-3", "2002:102:304:0:0:0:0:0/128"},
                      ParseCase{"1.2.3.4/x", "2002:102:304:0:0:0:0:0/128"},
                      ParseCase{"1.2.3.4/", "2002:102:304:0:0:0:0:0/128"},
                      ParseCase{"0.0.0.0", "2002:0:0:0:0:0:0:0/128"},
                      ParseCase{"255.255.255.255", "2002:ffff:ffff:0:0:0:0:0/128"},
                      // Every 127.x.y.z is the loopback, prefix or not.
                      ParseCase{"127.0.0.1", LOOPBACK},
                      ParseCase{"127.0.0.1/8", LOOPBACK},
                      ParseCase{"127.5.5.5", LOOPBACK},
                      // Empty parts between dots are skipped.
                      ParseCase{"1..2.3.4", "2002:102:304:0:0:0:0:0/128"},
                      ParseCase{"1.2.3", nullptr},
                      ParseCase{"1.2.3.4.5", nullptr},
                      ParseCase{"1.2.3.256", nullptr},
                      ParseCase{"1.2.-3.4", nullptr},
                      ParseCase{"a.b.c.d", nullptr},
                      ParseCase{".1.2.3.4", nullptr},
                      ParseCase{"[1.2.3.4]", nullptr},
                      ParseCase{"localhost", nullptr},
                      ParseCase{"", nullptr}));

INSTANTIATE_TEST_SUITE_P(
    Ipv6, IpParseTable,
    ::testing::Values(ParseCase{"::1", LOOPBACK},
                      ParseCase{"fe80::1/64", "fe80:0:0:0:0:0:0:1/64"},
                      ParseCase{"FE80::ABCD", "fe80:0:0:0:0:0:0:abcd/128"},
                      ParseCase{"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8/128"},
                      ParseCase{"1::", "1:0:0:0:0:0:0:0/128"},
                      ParseCase{"::2", "0:0:0:0:0:0:0:2/128"},
                      ParseCase{"1:2::7:8", "1:2:0:0:0:0:7:8/128"},
                      // "::" may stand for no group at all when eight are given.
                      ParseCase{"::1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8/128"},
                      ParseCase{"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0/128"},
                      // IPv4 in the 6to4 form is the same address as the dotted one.
                      ParseCase{"2002:a01:203::", "2002:a01:203:0:0:0:0:0/128"},
                      // A group may carry "0x"; nothing may follow its digits, so a host name
                      // that starts like an address is not one.
                      ParseCase{"0x10::1", "10:0:0:0:0:0:0:1/128"},
                      ParseCase{"0001::1", "1:0:0:0:0:0:0:1/128"},
                      ParseCase{"::ffff:1.2.3.4", nullptr},
                      ParseCase{"30nn\xf4.3::", nullptr},
                      ParseCase{"1a.example::", nullptr},
                      ParseCase{"fe80::1x", nullptr},
                      ParseCase{"fe80::1 ", nullptr},
                      ParseCase{"0x::1", nullptr},
                      ParseCase{"fe80::1/0", "fe80:0:0:0:0:0:0:1/0"},
                      ParseCase{"fe80::1/200", "fe80:0:0:0:0:0:0:1/128"},
                      ParseCase{"fe80::1/-1", "fe80:0:0:0:0:0:0:1/128"},
                      ParseCase{"[fe80::1]", "fe80:0:0:0:0:0:0:1/128"},
                      ParseCase{"[fe80::1/64]", "fe80:0:0:0:0:0:0:1/64"},
                      ParseCase{"[fe80::1]/64", nullptr},
                      ParseCase{"[fe80::1", nullptr},
                      ParseCase{"[]", nullptr},
                      ParseCase{"[", nullptr},
                      // The unspecified address.
                      ParseCase{"::", "0:0:0:0:0:0:0:0/128"},
                      ParseCase{"[::]", "0:0:0:0:0:0:0:0/128"},
                      ParseCase{"::/0", "0:0:0:0:0:0:0:0/0"},
                      ParseCase{"1::2::3", nullptr},
                      ParseCase{"1:2:3:4:5:6:7", nullptr},
                      ParseCase{"1:2:3:4:5:6:7:8:9", nullptr},
                      ParseCase{"1:2:3:4:5:6:7:8::", nullptr},
                      ParseCase{"::1:2:3:4:5:6:7:8:9", nullptr},
                      ParseCase{"10000::1", nullptr},
                      ParseCase{"-1::1", nullptr},
                      ParseCase{"1:::2", nullptr},
                      ParseCase{"g::1", nullptr},
                      ParseCase{"1.2.3.4:80", nullptr}));

struct MatchCase {
    const char* range;  // null: the all-zero default range
    const char* text;
    bool expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << "[" << (c.range ? c.range : "<default>") << "] ~ [" << c.text << "]";
}

class IpMatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(IpMatchTable, Matches) {
    const MatchCase& c = GetParam();
    IpRange range;
    if (c.range != nullptr) {
        unsigned char address[16];
        unsigned char mask[16];
        ASSERT_TRUE(IpRange::parseAddress(c.range, address, mask));
        // When c.range is null, the default-constructed range is used unchanged, with an all-zero
        // address and mask.
        range = IpRange(address, mask);
    }
    EXPECT_EQ(c.expected, range.matches(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    IpRange, IpMatchTable,
    ::testing::Values(MatchCase{"10.0.0.0/8", "10.200.1.1", true},
                      MatchCase{"10.0.0.0/8", "10.0.0.0", true},
                      MatchCase{"10.0.0.0/8", "11.0.0.1", false},
                      MatchCase{"10.0.0.0/8", "2002:a0c:1::", true},
                      MatchCase{"10.0.0.0/8", "2002:b00::", false},
                      MatchCase{"10.0.0.0/8", "fe80::1", false},
                      MatchCase{"10.0.0.0/8", "not-an-address", false},
                      // /0 on IPv4 still pins the 6to4 prefix: IPv6 addresses stay out.
                      MatchCase{"1.2.3.4/0", "200.1.1.1", true},
                      MatchCase{"1.2.3.4/0", "2001::1", false},
                      MatchCase{"1.2.3.4", "1.2.3.4", true},
                      // The mask the text carries is ignored.
                      MatchCase{"1.2.3.4", "1.2.3.4/8", true},
                      MatchCase{"1.2.3.4", "1.2.3.5", false},
                      MatchCase{"127.0.0.1", "127.9.9.9", true},
                      MatchCase{"127.0.0.1", "::1", true},
                      MatchCase{"127.0.0.1", "[::1]", true},
                      MatchCase{"127.0.0.1", "128.0.0.1", false},
                      MatchCase{"::1", "127.0.0.1", true},
                      MatchCase{"fe80::1/64", "fe80::abcd", true},
                      MatchCase{"fe80::1/64", "[fe80::2]", true},
                      MatchCase{"fe80::1/64", "fe81::1", false},
                      MatchCase{"fe80::1/10", "febf::1", true},
                      MatchCase{"fe80::1/10", "fec0::1", false},
                      MatchCase{"0::0/0", "2001:db8::1", true},
                      // The last byte counts in full for /128 and by its top bit for /121.
                      MatchCase{"fe80::1/128", "fe80::1", true},
                      MatchCase{"fe80::1/128", "fe80::2", false},
                      MatchCase{"fe80::1/128", "fe80::", false},
                      MatchCase{"fe80::1/128", "fe80::101", false},
                      MatchCase{"fe80::80/121", "fe80::ff", true},
                      MatchCase{"fe80::80/121", "fe80::7f", false},
                      MatchCase{nullptr, "1.2.3.4", true},
                      MatchCase{nullptr, "::1", true},
                      MatchCase{nullptr, "fe80::1", true},
                      MatchCase{nullptr, "localhost", false},
                      MatchCase{nullptr, "", false},
                      MatchCase{nullptr, "::", true},
                      MatchCase{"::1", "::", false},
                      MatchCase{nullptr, "30nn\xf4.3::", false}));

struct MaskCase {
    int bits;
    int fullBytes;        // leading 0xFF bytes
    unsigned char next;   // the byte after them (when there is one)
};

class PrefixMaskTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(PrefixMaskTable, SetsLeadingBitsWithinSixteenBytes) {
    const MaskCase& c = GetParam();
    // Guard bytes around the mask show any write outside its 16 bytes.
    unsigned char buffer[20];
    std::memset(buffer, 0xAA, sizeof(buffer));
    unsigned char* mask = buffer + 2;
    IpRange::prefixToMask(c.bits, mask);
    for (int i = 0; i < 16; ++i) {
        // When fullBytes is 16, i never reaches it, so next is not checked for those cases.
        const unsigned char expected = i < c.fullBytes ? 0xFF : (i == c.fullBytes ? c.next : 0);
        EXPECT_EQ(expected, mask[i]) << "byte " << i;
    }
    EXPECT_EQ(0xAA, buffer[0]);
    EXPECT_EQ(0xAA, buffer[1]);
    EXPECT_EQ(0xAA, buffer[18]);
    EXPECT_EQ(0xAA, buffer[19]);
}

INSTANTIATE_TEST_SUITE_P(IpRange, PrefixMaskTable,
                         ::testing::Values(MaskCase{0, 0, 0}, MaskCase{-1, 0, 0},
                                           MaskCase{INT_MIN, 0, 0}, MaskCase{1, 0, 0x80},
                                           MaskCase{9, 1, 0x80}, MaskCase{24, 3, 0},
                                           MaskCase{63, 7, 0xFE}, MaskCase{127, 15, 0xFE},
                                           MaskCase{128, 16, 0}, MaskCase{129, 16, 0},
                                           MaskCase{1000, 16, 0}, MaskCase{INT_MAX, 16, 0}));

TEST(IpRangeTest, ConstructorsAndGetters) {
    IpRange empty;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(0, empty.getAddress()[i]);
        EXPECT_EQ(0, empty.getMask()[i]);
    }
    EXPECT_STREQ("0:0:0:0:0:0:0:0/0", empty.toString().c_str());

    unsigned char address[16];
    unsigned char mask[16];
    for (int i = 0; i < 16; ++i) {
        address[i] = static_cast<unsigned char>(0xF0 + i);
        mask[i] = static_cast<unsigned char>(i < 4 ? 0xFF : 0);
    }
    IpRange range(address, mask);
    address[0] = 0;  // the range keeps its own copy
    EXPECT_EQ(0, std::memcmp(range.getMask(), mask, 16));
    EXPECT_EQ(0xF0, range.getAddress()[0]);
    EXPECT_EQ(0xFF, range.getAddress()[15]);
    // Four 0xFF mask bytes print as /32, and the bytes pair into groups high byte first, e.g. f0
    // f1 -> "f0f1".
    EXPECT_STREQ("f0f1:f2f3:f4f5:f6f7:f8f9:fafb:fcfd:feff/32", range.toString().c_str());
}

}  // namespace
