// Byte-exact wire forms of every attribute kind, list and record of the configuration tree.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/communication/ByteBuffer.h"
#include "support/Text.h"
#include "support/WireBytes.h"
#include "technology/ws/InjectionBehavior.h"
#include "technology/ws/SpecificInjectionSettings.h"
#include "technology/ws/config/BrowserMatcherListAttribute.h"
#include "technology/ws/config/HeaderListAttribute.h"
#include "technology/ws/config/IntListAttribute.h"
#include "technology/ws/config/IpRangeListAttribute.h"
#include "technology/ws/config/ScalarAttributes.h"
#include "technology/ws/config/SpecificInjectionSettingsAttribute.h"
#include "technology/ws/config/StringListAttribute.h"
#include "technology/ws/config/StringPatternListAttribute.h"
#include "technology/ws/config/SubAgentConfigurationListAttribute.h"
#include "technology/ws/config/UemDebuggingStateAttribute.h"
#include "technology/ws/config/UrlPatternListAttribute.h"
#include "util/Header.h"
#include "util/IpRange.h"
#include "util/String.h"
#include "util/StringPattern.h"
#include "util/UrlPattern.h"

namespace cfg = technology::ws::config;
using bxtest::Bytes;
using bxtest::hex;
using bxtest::readerOf;
using bxtest::Wire;
using bxtest::writtenBy;

namespace {

using AttributePtr = std::unique_ptr<cfg::AttributeBase>;

using bxtest::str;

// One kind with one value: the attribute as its owner would fill it and the exact bytes it
// must write. The same bytes must read back into a fresh attribute and write out unchanged.
struct EncodingCase {
    std::string name;
    // Builds the attribute and sets the case's value on it.
    std::function<AttributePtr()> filled;
    // Builds a default attribute of the same kind to read the bytes into.
    std::function<AttributePtr()> blank;
    // The exact bytes that filled must write, and that blank must consume completely and write
    // back unchanged.
    Bytes wire;
};

// Wraps a fill function for kind A into both factories. Both create an A, so each case checks the
// write and the read of one concrete type.
template <typename A>
EncodingCase encoding(const std::string& name, std::function<void(A&)> fill, Bytes wire) {
    return EncodingCase{name,
                        [fill]() {
                            auto a = std::make_unique<A>();
                            fill(*a);
                            return AttributePtr(std::move(a));
                        },
                        []() { return AttributePtr(new A()); }, std::move(wire)};
}

// Builds a sub-agent record with every field set. reserved must hold at least four bytes, because
// the loop reads indices 0 to 3.
cfg::SubAgentConfiguration subAgent(int id, int64_t slave, std::vector<unsigned char> reserved,
                                    int first, int second) {
    cfg::SubAgentConfiguration r;
    r.id = id;
    r.slaveAgentId = slave;
    for (size_t i = 0; i < 4; ++i) {
        r.reserved[i] = reserved[i];
    }
    r.firstTrailing = first;
    r.secondTrailing = second;
    return r;
}

// A 16-byte address and a 16-byte mask for one IP range. Each goes on the wire verbatim, with no
// length of its own.
const unsigned char kAddress[16] = {0x20, 0x02, 0x0a, 0x00, 0x00, 0x01, 0, 0,
                                    0,    0,    0,    0,    0,    0,    0, 0};
const unsigned char kMask[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::vector<EncodingCase> encodingCases() {
    using cfg::BoolAttribute;
    using cfg::IntAttribute;
    using cfg::LongAttribute;
    using cfg::PortAttribute;
    using cfg::StringAttribute;
    using cfg::StringListAttribute;
    // Fixed-width numbers are written big-endian. 0x01020304 becomes 01 02 03 04, and port 8001 =
    // 0x1F41 becomes the two bytes 1F 41.
    return {
        encoding<BoolAttribute>("bool true", [](BoolAttribute& a) { a.value = true; }, {0x01}),
        encoding<BoolAttribute>("bool false", [](BoolAttribute& a) { a.value = false; }, {0x00}),
        encoding<IntAttribute>("int -1", [](IntAttribute& a) { a.value = -1; },
                               {0xFF, 0xFF, 0xFF, 0xFF}),
        encoding<IntAttribute>("int big-endian", [](IntAttribute& a) { a.value = 0x01020304; },
                               {0x01, 0x02, 0x03, 0x04}),
        encoding<LongAttribute>("long -2", [](LongAttribute& a) { a.value = -2; },
                                {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
        encoding<LongAttribute>("long big-endian",
                                [](LongAttribute& a) { a.value = 0x0102030405060708L; },
                                {1, 2, 3, 4, 5, 6, 7, 8}),
        encoding<PortAttribute>("port 8001", [](PortAttribute& a) { a.value = 8001; },
                                {0x1F, 0x41}),
        encoding<PortAttribute>("port 65535", [](PortAttribute& a) { a.value = 65535; },
                                {0xFF, 0xFF}),
        encoding<StringAttribute>("raw text empty", [](StringAttribute&) {}, {0, 0, 0, 0}),
        encoding<StringAttribute>("raw text ab", [](StringAttribute& a) { a.value = "ab"; },
                                  {0, 0, 0, 2, 0x61, 0x62}),
        // A single text keeps an embedded NUL: no tag, the whole length.
        encoding<StringAttribute>("raw text with NUL",
                                  [](StringAttribute& a) { a.value = util::String("a\0b", 3); },
                                  {0, 0, 0, 3, 0x61, 0x00, 0x62}),
        encoding<StringListAttribute>("text list empty", [](StringListAttribute&) {}, {0, 0, 0, 0}),
        encoding<StringListAttribute>("text list a, bc",
                                      [](StringListAttribute& a) {
                                          // A listed text is the two-byte tag 04 B9, a four-byte
                                          // length and the bytes. The bytes below are count 2,
                                          // then tag, length 1 and 61 for "a", then the same for
                                          // "bc". A single text instead has only its length and
                                          // bytes, and Wire().utf8 in later cases yields the
                                          // tagged form.
                                          a.value.add("a");
                                          a.value.add("bc");
                                      },
                                      {0x00, 0x00, 0x00, 0x02, 0x04, 0xB9, 0x00, 0x00, 0x00, 0x01,
                                       0x61, 0x04, 0xB9, 0x00, 0x00, 0x00, 0x02, 0x62, 0x63}),
        // A listed text is cut at its first NUL byte.
        encoding<StringListAttribute>(
            "text list item with NUL",
            [](StringListAttribute& a) { a.value.add(util::String("a\0b", 3)); },
            Wire().i32(1).utf8("a")),
        encoding<cfg::IntListAttribute>("int list 7, -1",
                                        [](cfg::IntListAttribute& a) {
                                            // List ints are four big-endian bytes each with no
                                            // tag, so -1 is FF FF FF FF.
                                            a.value.add(7);
                                            a.value.add(-1);
                                        },
                                        {0, 0, 0, 2, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF}),
        encoding<cfg::HeaderListAttribute>(
            "header list Host",
            [](cfg::HeaderListAttribute& a) { a.value.add(util::Header("Host", 0)); },
            {0, 0, 0, 1, 0x04, 0xB9, 0, 0, 0, 4, 0x48, 0x6F, 0x73, 0x74, 0, 0, 0, 0}),
        encoding<cfg::HeaderListAttribute>(
            "header list response kinds",
            [](cfg::HeaderListAttribute& a) {
                // A header is its tagged name followed by a four-byte kind. The Host case above
                // writes kind 0 as 00 00 00 00, and here kinds 1 and 2 follow their names.
                a.value.add(util::Header("Set-Cookie", 1));
                a.value.add(util::Header("Location", 2));
            },
            Wire().i32(2).utf8("Set-Cookie").i32(1).utf8("Location").i32(2)),
        encoding<cfg::IpRangeListAttribute>("ip range list empty",
                                            [](cfg::IpRangeListAttribute&) {}, {0, 0, 0, 0}),
        // 32 bytes per range, address first, no length of their own.
        encoding<cfg::IpRangeListAttribute>(
            "ip range list one range",
            [](cfg::IpRangeListAttribute& a) { a.value.add(util::IpRange(kAddress, kMask)); },
            Wire().i32(1).append(Bytes(kAddress, kAddress + 16)).append(Bytes(kMask, kMask + 16))),
        // Query pattern first, then uri, then the third one, then the flag.
        encoding<cfg::UrlPatternListAttribute>(
            "url pattern list field order",
            [](cfg::UrlPatternListAttribute& a) {
                // The constructor takes the flag first, then third text and type, uri text and
                // type, query text and type. The wire begins with the query pair and ends with the
                // flag byte.
                a.value.add(util::UrlPattern(true, "third", 3, "/shop", 1, "q=1", 2));
            },
            Wire().i32(1).utf8("q=1").i32(2).utf8("/shop").i32(1).utf8("third").i32(3).u8(1)),
        encoding<cfg::StringPatternListAttribute>(
            "text pattern list: text before match type",
            [](cfg::StringPatternListAttribute& a) {
                // Each entry is a tagged text, a four-byte match type, and then two flag bytes in
                // the order of the constructor's last two arguments, with false as 00 and true as
                // 01.
                a.value.add(cfg::StringPatternEx("ABC", 3, false, true));
                a.value.add(cfg::StringPatternEx("x", 4, true, false));
            },
            Wire().i32(2).utf8("ABC").i32(3).u8(0).u8(1).utf8("x").i32(4).u8(1).u8(0)),
        encoding<cfg::BrowserMatcherListAttribute>(
            "browser matcher list",
            [](cfg::BrowserMatcherListAttribute& a) {
                // Five four-byte ints in constructor order, so each matcher takes 20 bytes.
                a.value.add(cfg::BrowserMatcher(3, 1, 11, 0, 2));
            },
            {0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 2}),
        encoding<cfg::SubAgentConfigurationListAttribute>(
            "sub-agent list default record",
            [](cfg::SubAgentConfigurationListAttribute& a) {
                // A default record has an id and a slave id of -1, zero reserved bytes and both
                // trailing ints at -1, which is 24 bytes in all.
                a.value.add(cfg::SubAgentConfiguration());
            },
            {0,    0,    0,    1,                               // count
             0xFF, 0xFF, 0xFF, 0xFF,                            // id
             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,    // slave agent id
             0,    0,    0,    0,                               // reserved
             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),  // trailing
        encoding<cfg::SubAgentConfigurationListAttribute>(
            "sub-agent list filled record",
            [](cfg::SubAgentConfigurationListAttribute& a) {
                // The reserved bytes go out one byte each, between the eight-byte slave id and the
                // two trailing ints.
                a.value.add(subAgent(7, 0x1122334455667788L, {1, 0, 1, 0}, 5, -6));
            },
            Wire().i32(1).i32(7).i64(0x1122334455667788L).u8(1).u8(0).u8(1).u8(0).i32(5).i32(-6)),
        encoding<cfg::UemDebuggingStateAttribute>("debugging state clear",
                                                  [](cfg::UemDebuggingStateAttribute&) {},
                                                  {0x04, 0xB9, 0, 0, 0, 0}),
        encoding<cfg::UemDebuggingStateAttribute>(
            "debugging state text form",
            [](cfg::UemDebuggingStateAttribute& a) {
                // The state is written back as the text it was parsed from: one tagged text, with
                // no count in front.
                a.value.parse("|clientIpFilter=a,,b|isDebugJavaAgent=true");
            },
            Wire().utf8("|clientIpFilter=a,,b|isDebugJavaAgent=true")),
        // Match type before text, unlike the text pattern list.
        encoding<cfg::SpecificInjectionSettingsAttribute>(
            "injection settings: match type before text",
            [](cfg::SpecificInjectionSettingsAttribute& a) {
                // Each setting is a four-byte match type, the tagged pattern text and one
                // ignore-case byte. The behaviour's four-byte kind and tagged text follow, and the
                // text is written even when it is empty.
                a.value.addSetting(util::StringPattern("/a", 1, false),
                                   technology::ws::InjectionBehavior(4, ""));
                a.value.addSetting(util::StringPattern("/a/b", 2, true),
                                   technology::ws::InjectionBehavior(2, "<head>"));
            },
            Wire()
                .i32(2)
                .i32(1)
                .utf8("/a")
                .u8(0)
                .i32(4)
                .utf8("")
                .i32(2)
                .utf8("/a/b")
                .u8(1)
                .i32(2)
                .utf8("<head>")),
    };
}

TEST(AttributeEncodingTest, EveryKindWritesItsExactBytesAndReadsThemBack) {
    // Each case is checked three ways: the filled attribute's write, a full read of the bytes, and
    // a rewrite of what was read.
    for (const EncodingCase& c : encodingCases()) {
        SCOPED_TRACE(c.name);
        AttributePtr filled = c.filled();
        EXPECT_EQ(hex(c.wire), hex(writtenBy(*filled)));

        auto buffer = readerOf(c.wire);
        AttributePtr read = c.blank();
        read->deserialize(*buffer);
        EXPECT_EQ(0u, buffer->remaining()) << "the read must consume exactly the encoding";
        // The rewrite must give the same bytes, so a read loses nothing the writer produced.
        EXPECT_EQ(hex(c.wire), hex(writtenBy(*read)));
    }
}

// Values the reader normalises: what comes in is not always what goes out again.
struct ReadCase {
    std::string name;
    std::function<AttributePtr()> blank;
    // Bytes fed to the reader.
    Bytes in;
    // Bytes the read attribute writes back, which may differ from in.
    Bytes out;
    // Extra checks on the value that was read.
    std::function<void(cfg::AttributeBase&)> check;
};

// The default check does nothing. blank always builds an A, so the static_cast in check is to the
// type that was actually read.
template <typename A>
ReadCase readCase(
    const std::string& name, Bytes in, Bytes out, std::function<void(A&)> check = [](A&) {}) {
    return ReadCase{name, []() { return AttributePtr(new A()); }, std::move(in), std::move(out),
                    [check](cfg::AttributeBase& a) { check(static_cast<A&>(a)); }};
}

std::vector<ReadCase> readCases() {
    // A bool byte of 02 reads as true, and true is written as 01.
    return {
        readCase<cfg::BoolAttribute>("any non-zero byte is true, written back as 1", {0x02}, {0x01},
                                     [](cfg::BoolAttribute& a) { EXPECT_TRUE(a.value); }),
        readCase<cfg::PortAttribute>("port reads back unsigned", {0xFF, 0xFF}, {0xFF, 0xFF},
                                     [](cfg::PortAttribute& a) { EXPECT_EQ(65535, a.value); }),
        readCase<cfg::HeaderListAttribute>(
            "unknown header kind is kept", Wire().i32(1).utf8("X-A").i32(7),
            Wire().i32(1).utf8("X-A").i32(7),
            [](cfg::HeaderListAttribute& a) { EXPECT_EQ(7, a.value.get(0).getType()); }),
        readCase<cfg::HeaderListAttribute>("null text reads as empty and is written with length 0",
                                           Wire().i32(1).i16(1209).i32(-1).i32(1),
                                           Wire().i32(1).utf8("").i32(1)),
        readCase<cfg::UrlPatternListAttribute>(
            "url pattern texts come back lower-cased",
            Wire().i32(1).utf8("Q=A").i32(2).utf8("/Shop").i32(1).utf8("X").i32(3).u8(5),
            Wire().i32(1).utf8("q=a").i32(2).utf8("/shop").i32(1).utf8("x").i32(3).u8(1),
            [](cfg::UrlPatternListAttribute& a) {
                // The flag byte 5 counts as enabled and is written back as 01. All three texts are
                // lower-cased, while their match types are kept.
                const util::UrlPattern& p = a.value.get(0);
                EXPECT_EQ("/shop", str(p.getUriPattern()));
                EXPECT_EQ(1, p.getUriMatchType());
                EXPECT_EQ("q=a", str(p.getQueryPattern()));
                EXPECT_EQ(2, p.getQueryMatchType());
                EXPECT_EQ("x", str(p.getThirdPattern()));
                EXPECT_EQ(3, p.getThirdMatchType());
                EXPECT_TRUE(p.isEnabled());
            }),
        readCase<cfg::StringPatternListAttribute>(
            "text pattern lower-cased only when it ignores case",
            Wire().i32(2).utf8("ABC").i32(1).u8(1).u8(0).utf8("ABC").i32(1).u8(0).u8(1),
            Wire().i32(2).utf8("abc").i32(1).u8(1).u8(0).utf8("ABC").i32(1).u8(0).u8(1),
            [](cfg::StringPatternListAttribute& a) {
                // In the first entry the first flag byte (ignore case) is set, so "ABC" is
                // lower-cased. The second entry sets only the second byte (auto-detected), keeps
                // "ABC" and matches with case.
                EXPECT_FALSE(a.value.get(0).autoDetected);
                EXPECT_TRUE(a.value.get(1).isAutoDetected());
                EXPECT_TRUE(a.value.get(1).matches("ABCD"));
                EXPECT_FALSE(a.value.get(1).matches("abcd"));
            }),
        readCase<cfg::SubAgentConfigurationListAttribute>(
            "reserved byte 05 reads back as 01",
            Wire().i32(1).i32(3).i64(-9).u8(5).u8(0).u8(0xFF).u8(0).i32(1).i32(2),
            Wire().i32(1).i32(3).i64(-9).u8(1).u8(0).u8(1).u8(0).i32(1).i32(2),
            [](cfg::SubAgentConfigurationListAttribute& a) {
                // Reserved bytes 05 and FF both come back as 01, and 00 stays 00. The other fields
                // pass through unchanged.
                EXPECT_EQ(3, a.value.get(0).id);
                EXPECT_EQ(-9, a.value.get(0).slaveAgentId);
            }),
        readCase<cfg::SpecificInjectionSettingsAttribute>(
            "injection pattern lower-cased when it ignores case; unknown kind kept",
            Wire().i32(1).i32(3).utf8("/Cart").u8(1).i32(9).utf8("</BODY>"),
            Wire().i32(1).i32(3).utf8("/cart").u8(1).i32(9).utf8("</BODY>"),
            [](cfg::SpecificInjectionSettingsAttribute& a) {
                // Only the pattern text is lower-cased. The behaviour text "</BODY>" keeps its
                // case, and kind 9 is kept though no encoding case uses it.
                ASSERT_EQ(1u, a.value.size());
                EXPECT_EQ(9, a.value.get(0).getBehavior().getKind());
                EXPECT_EQ("</BODY>", str(a.value.get(0).getBehavior().getText()));
                EXPECT_TRUE(a.value.get(0).getPattern().isIgnoreCase());
            }),
        readCase<cfg::UemDebuggingStateAttribute>(
            "debugging state parsed from its text",
            Wire().utf8("|sessionIdFilter=s1|unknown=1|isDebugWebServerAgent=true"),
            Wire().utf8("|sessionIdFilter=s1|isDebugWebServerAgent=true"),
            [](cfg::UemDebuggingStateAttribute& a) {
                // The key unknown=1 is dropped on rewrite. The session filter s1 makes the match
                // turn on the session id and not on the address.
                EXPECT_TRUE(a.value.isDebugWebServerAgent());
                EXPECT_FALSE(a.value.matches("10.0.0.1", "other"));
                EXPECT_TRUE(a.value.matches("10.0.0.1", "s1"));
            }),
    };
}

TEST(AttributeEncodingTest, ReadingNormalisesWhatTheFormatSays) {
    // For each case: read in, require the whole input to be consumed, run the case's checks, then
    // compare the rewrite with out.
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        auto buffer = readerOf(c.in);
        AttributePtr read = c.blank();
        read->deserialize(*buffer);
        EXPECT_EQ(0u, buffer->remaining());
        c.check(*read);
        EXPECT_EQ(hex(c.out), hex(writtenBy(*read)));
    }
}

// The same pattern travels in two field orders: a page pattern starts with its text, an
// injection rule with its match type. Mixing them up misreads everything behind.
TEST(AttributeEncodingTest, PagePatternAndInjectionRuleOrderTheirFieldsDifferently) {
    cfg::StringPatternListAttribute patterns;
    patterns.value.add(cfg::StringPatternEx("/a", 1, false, false));
    cfg::SpecificInjectionSettingsAttribute settings;
    settings.value.addSetting(util::StringPattern("/a", 1, false),
                              technology::ws::InjectionBehavior(1, ""));

    // Both hold the same pattern "/a" with match type 1 and no flags set.
    Bytes pattern = writtenBy(patterns);
    Bytes setting = writtenBy(settings);
    // Right after each list's four-byte count, the page pattern has the text tag at bytes 4 to 5.
    // The injection rule has match type 1 at bytes 4 to 7.
    EXPECT_EQ(hex(Wire().i16(1209)), hex(Bytes(pattern.begin() + 4, pattern.begin() + 6)));
    EXPECT_EQ(hex(Wire().i32(1)), hex(Bytes(setting.begin() + 4, setting.begin() + 8)));
}

TEST(AttributeEncodingTest, RecordSizesOnTheWire) {
    cfg::BrowserMatcherListAttribute matchers;
    matchers.value.add(cfg::BrowserMatcher(3, 1, 11, 0, 2));
    // Five four-byte fields make 20 bytes per matcher. The string form shows the third field as
    // 11.0.
    EXPECT_EQ(4u + 20u, writtenBy(matchers).size());
    EXPECT_EQ("BrowserMatcher[3,1,11.0,2]", str(matchers.value.get(0).toString()));

    cfg::SubAgentConfigurationListAttribute records;
    records.value.add(cfg::SubAgentConfiguration());
    records.value.add(cfg::SubAgentConfiguration());
    // Each sub-agent record is 4 + 8 + 4 + 8 = 24 bytes.
    EXPECT_EQ(4u + 2 * 24u, writtenBy(records).size());

    cfg::IpRangeListAttribute ranges;
    ranges.value.add(util::IpRange(kAddress, kMask));
    ranges.value.add(util::IpRange());
    // A default-constructed range still takes the full 32 bytes.
    EXPECT_EQ(4u + 2 * 32u, writtenBy(ranges).size());
}

}  // namespace
