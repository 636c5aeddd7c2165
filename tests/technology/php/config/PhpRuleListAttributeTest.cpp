// The four instrumentation rule lists: field order on the wire per record kind, both text
// forms of the reader, re-reads, damaged and hostile streams, and the argument positions.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/Text.h"
#include "agent/communication/Buffer.h"
#include "support/LargestAllocation.h"
#include "technology/php/config/PhpMatcher.h"
#include "technology/php/config/PhpRuleListAttributes.h"
#include "support/WireBytes.h"

namespace php = technology::php::config;
using agent::communication::AbstractByteBuffer;
using agent::communication::Buffer;
using bxtest::Bytes;
using bxtest::hex;
using bxtest::ints;
using bxtest::readerOf;
using bxtest::Wire;
using bxtest::writtenBy;

namespace {

// These are the underflow messages: kGetBytes for a text whose bytes run past the end, and
// kListCount for a count that the remaining bytes cannot hold.
const char* const kGetBytes = "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length";
const char* const kListCount = "buffer underflow: list count";
// Upper bound, in bytes, on the largest allocation that a hostile read may make.
const size_t kSmallAllocation = 4096;

using bxtest::str;

// Copies the list into a std::vector so gtest can compare and print it.
std::vector<int> vec(const util::ArrayList<int>& list) {
    return std::vector<int>(list.begin(), list.end());
}

// A text in the chosen form: UTF-8 (tag, int32 length) or plain (int16 length).
Wire& text(Wire& w, const std::string& t, bool plain) {
    // The plain form writes the length as int16 followed by the raw bytes, with no tag.
    return plain ? w.i16(static_cast<int>(t.size())).raw(t) : w.utf8(t);
}

// The function fields of the rules below: "fn", Exact, capture, positions 1 and 3, "lbl".
Wire& functionFields(Wire& w, bool plain) {
    // The order is name, int32 matcher, one capture byte, int32 position count and the positions,
    // then the label. These bytes must match what the make lambdas in ruleKinds build.
    text(w, "fn", plain).i32(1).u8(1).i32(2).i32(1).i32(3);
    return text(w, "lbl", plain);
}

// One list kind: a blank attribute, one entry in each text form, a record that writes that
// entry, and the operations the tests need without knowing the type.
struct RuleKind {
    std::string name;
    // Each function below receives the attribute made by blank and casts it to the concrete type,
    // so it must never be given an attribute of another kind.
    std::function<std::unique_ptr<technology::ws::config::AttributeBase>()> blank;
    std::function<void(technology::ws::config::AttributeBase&)> addRecord;
    std::function<Bytes(bool plain)> entry;
    std::function<size_t(technology::ws::config::AttributeBase&)> size;
    std::function<void(technology::ws::config::AttributeBase&, AbstractByteBuffer&)> readPlain;
    // Every record type is read through its InternalFunction base, where the function fields live.
    std::function<const php::InternalFunction&(technology::ws::config::AttributeBase&, size_t)> at;
};

// Binds the lambdas to attribute type A. make and entry must describe the same record, since the
// tests compare what addRecord writes with the bytes of entry.
template <typename A, typename Record>
RuleKind ruleKind(const std::string& name, std::function<Record()> make,
                  std::function<Bytes(bool)> entry) {
    RuleKind k;
    k.name = name;
    k.blank = []() { return std::unique_ptr<technology::ws::config::AttributeBase>(new A()); };
    k.addRecord = [make](technology::ws::config::AttributeBase& a) {
        static_cast<A&>(a).value.add(make());
    };
    k.entry = entry;
    k.size = [](technology::ws::config::AttributeBase& a) {
        return static_cast<A&>(a).value.size();
    };
    k.readPlain = [](technology::ws::config::AttributeBase& a, AbstractByteBuffer& b) {
        static_cast<A&>(a).deserializePlain(b);
    };
    k.at = [](technology::ws::config::AttributeBase& a, size_t i) -> const php::InternalFunction& {
        return static_cast<A&>(a).value.get(i);
    };
    return k;
}

// The four kinds share the same function fields and differ only in their leading conditions: a
// class text with matcher 2, a file text with matcher 3, or both with the file first.
std::vector<RuleKind> ruleKinds() {
    return {
        ruleKind<php::PhpInternalFunctionsAttribute, php::InternalFunction>(
            "internal functions",
            []() { return php::InternalFunction("fn", 1, true, ints({1, 3}), "lbl"); },
            [](bool plain) {
                Wire w;
                return functionFields(w, plain).bytes();
            }),
        ruleKind<php::PhpInternalMethodsAttribute, php::InternalMethod>(
            "internal methods",
            []() { return php::InternalMethod("Cls", 2, "fn", 1, true, ints({1, 3}), "lbl"); },
            [](bool plain) {
                Wire w;
                text(w, "Cls", plain).i32(2);
                return functionFields(w, plain).bytes();
            }),
        ruleKind<php::PhpUserFunctionsAttribute, php::UserFunction>(
            "user functions",
            []() { return php::UserFunction("a.php", 3, "fn", 1, true, ints({1, 3}), "lbl"); },
            [](bool plain) {
                Wire w;
                text(w, "a.php", plain).i32(3);
                return functionFields(w, plain).bytes();
            }),
        ruleKind<php::PhpUserMethodsAttribute, php::UserMethod>(
            "user methods",
            []() {
                return php::UserMethod("a.php", 3, "Cls", 2, "fn", 1, true, ints({1, 3}), "lbl");
            },
            [](bool plain) {
                Wire w;
                text(w, "a.php", plain).i32(3);
                text(w, "Cls", plain).i32(2);
                return functionFields(w, plain).bytes();
            }),
    };
}

// Writes the count, then count copies of the kind's entry; a count of zero or less writes the
// count alone.
Bytes entries(const RuleKind& kind, int count, bool plain = false) {
    Wire w;
    w.i32(count);
    for (int i = 0; i < count; ++i) {
        w.append(kind.entry(plain));
    }
    return w;
}

}  // namespace

TEST(PhpRuleListAttributeTest, EveryKindWritesItsConditionsBeforeTheFunctionFields) {
    for (const RuleKind& kind : ruleKinds()) {
        SCOPED_TRACE(kind.name);
        auto list = kind.blank();
        // A blank list of every kind writes only a zero count.
        EXPECT_EQ("00 00 00 00", hex(writtenBy(*list)));
        kind.addRecord(*list);
        kind.addRecord(*list);
        EXPECT_EQ(hex(entries(kind, 2)), hex(writtenBy(*list)));
    }
}

TEST(PhpRuleListAttributeTest, EveryKindReadsBackByteExactly) {
    for (const RuleKind& kind : ruleKinds()) {
        SCOPED_TRACE(kind.name);
        auto list = kind.blank();
        // Three entries are read. The last one is checked field by field, and the whole list must
        // write back identically.
        auto buffer = readerOf(entries(kind, 3));
        list->deserialize(*buffer);
        EXPECT_EQ(0u, buffer->remaining());
        ASSERT_EQ(3u, kind.size(*list));
        const php::InternalFunction& rule = kind.at(*list, 2);
        EXPECT_EQ("fn", str(rule.getName()));
        EXPECT_EQ(1, rule.getMatcher());
        EXPECT_TRUE(rule.getCaptureReturnValue());
        EXPECT_EQ((std::vector<int>{1, 3}), vec(rule.getArgumentIndexes()));
        EXPECT_EQ("lbl", str(rule.getLabel()));
        EXPECT_EQ(hex(entries(kind, 3)), hex(writtenBy(*list)));
    }
}

TEST(PhpRuleListAttributeTest, ConditionFieldsReadBack) {
    php::PhpUserMethodsAttribute methods;
    // One user method with file matcher 3, class matcher 2, function matcher 4, a zero capture
    // byte, no positions and an empty label.
    auto buffer = readerOf(Wire()
                               .i32(1)
                               .utf8("/srv/x.php").i32(3)
                               .utf8("Cart").i32(2)
                               .utf8("add").i32(4).u8(0).i32(0).utf8("")
                               .bytes());
    methods.deserialize(*buffer);
    ASSERT_EQ(1u, methods.value.size());
    const php::UserMethod& m = methods.value.get(0);
    EXPECT_EQ("/srv/x.php", str(m.getFileName()));
    EXPECT_EQ(3, m.getFileMatcher());
    EXPECT_EQ("Cart", str(m.getClassName()));
    EXPECT_EQ(2, m.getClassMatcher());
    EXPECT_EQ("add", str(m.getName()));
    EXPECT_EQ(4, m.getMatcher());
    EXPECT_FALSE(m.getCaptureReturnValue());
    EXPECT_TRUE(m.getArgumentIndexes().isEmpty());
    EXPECT_EQ("", str(m.getLabel()));

    php::PhpInternalMethodsAttribute internal;
    auto second = readerOf(Wire()
                               .i32(1)
                               .utf8("SoapClient").i32(1)
                               .utf8("__call").i32(1).u8(2).i32(0).utf8("")
                               .bytes());
    internal.deserialize(*second);
    ASSERT_EQ(1u, internal.value.size());
    EXPECT_EQ("SoapClient", str(internal.value.get(0).getClassName()));
    EXPECT_EQ("__call", str(internal.value.get(0).getName()));
    // Any non-zero byte is true, and it is written back as 1.
    EXPECT_TRUE(internal.value.get(0).getCaptureReturnValue());
    Bytes back = writtenBy(internal);
    // Offset 40 is the capture byte. It is reached by the count (4), "SoapClient" as tag, length
    // and 10 bytes (6 + 10), the class matcher (4), "__call" (6 + 6) and the function matcher (4).
    EXPECT_EQ(1, back[4 + 6 + 10 + 4 + 6 + 6 + 4]);
}

TEST(PhpRuleListAttributeTest, PlainFormReadsSixteenBitLengths) {
    for (const RuleKind& kind : ruleKinds()) {
        SCOPED_TRACE(kind.name);
        auto list = kind.blank();
        // The same entries with int16 lengths, read by deserializePlain.
        auto buffer = readerOf(entries(kind, 2, true));
        kind.readPlain(*list, *buffer);
        EXPECT_EQ(0u, buffer->remaining());
        ASSERT_EQ(2u, kind.size(*list));
        EXPECT_EQ("lbl", str(kind.at(*list, 1).getLabel()));
        // Written back, the texts are in the UTF-8 form.
        EXPECT_EQ(hex(entries(kind, 2)), hex(writtenBy(*list)));
    }
    php::PhpInternalFunctionsAttribute list;
    // A plain name length of -1 reads as an empty name and the entry is kept; the label has length
    // 0.
    auto negative = readerOf(Wire().i32(1).i16(-1).i32(1).u8(0).i32(0).i16(0).bytes());
    list.deserializePlain(*negative);
    ASSERT_EQ(1u, list.value.size());
    EXPECT_EQ("", str(list.value.get(0).getName()));
}

// A re-read replaces the entries, whatever the count: nothing of the first read remains.
TEST(PhpRuleListAttributeTest, ReReadReplacesTheEntries) {
    for (const RuleKind& kind : ruleKinds()) {
        // Counts 0, -5 and the most negative int are all treated as empty. For these an entry
        // follows the count, and position 4 shows it was left unread.
        for (int count : {2, 1, 0, -5, static_cast<int>(0x80000000u)}) {
            SCOPED_TRACE(kind.name + " count " + std::to_string(count));
            auto list = kind.blank();
            auto first = readerOf(entries(kind, 3));
            list->deserialize(*first);
            ASSERT_EQ(3u, kind.size(*list));
            Bytes second = count > 0 ? entries(kind, count)
                                     : Wire().i32(count).append(kind.entry(false)).bytes();
            auto buffer = readerOf(second);
            list->deserialize(*buffer);
            EXPECT_EQ(static_cast<size_t>(count > 0 ? count : 0), kind.size(*list));
            if (count <= 0) {
                EXPECT_EQ(4u, buffer->position());
            }
        }
    }
}

TEST(PhpRuleListAttributeTest, ListGrowsByHalfPlusOne) {
    php::PhpInternalFunctionsAttribute list;
    RuleKind kind = ruleKinds()[0];
    // Capacity 25 instead of 17 shows the reader appends entries one by one under the growth rule,
    // rather than reserving the count taken from the stream.
    auto buffer = readerOf(entries(kind, 17));
    list.deserialize(*buffer);
    EXPECT_EQ(17u, list.value.size());
    EXPECT_EQ(25u, list.value.getCapacity());
}

TEST(PhpRuleListAttributeTest, TextsAreCutAtNulAndEmptyTextsSurvive) {
    php::PhpInternalFunctionsAttribute list;
    // The name holds a NUL at index 2, so only "ab" is written; the empty label is still written
    // as an empty text.
    list.value.add(php::InternalFunction(util::String("ab\0cd", 5), 1, false, ints({}),
                                         util::String("")));
    EXPECT_EQ(hex(Wire().i32(1).utf8("ab").i32(1).u8(0).i32(0).utf8("").bytes()),
              hex(writtenBy(list)));

    php::PhpInternalFunctionsAttribute read;
    auto buffer = readerOf(writtenBy(list));
    read.deserialize(*buffer);
    ASSERT_EQ(1u, read.value.size());
    EXPECT_EQ("ab", str(read.value.get(0).getName()));
    EXPECT_EQ("", str(read.value.get(0).getLabel()));
    // A null text (length -1) reads as empty too.
    auto null = readerOf(Wire().i32(1).i16(1209).i32(-1).i32(1).u8(0).i32(0).utf8("x").bytes());
    read.deserialize(*null);
    EXPECT_EQ("", str(read.value.get(0).getName()));
    EXPECT_EQ("x", str(read.value.get(0).getLabel()));
}

// A failure leaves the entries appended before it; the exception goes on to the caller.
TEST(PhpRuleListAttributeTest, WrongTagFailsAndKeepsEarlierEntries) {
    for (const RuleKind& kind : ruleKinds()) {
        SCOPED_TRACE(kind.name);
        Bytes bad = kind.entry(false);
        // The first text's tag: 04 B9 becomes 04 B8 (1208).
        bad[1] = 0xB8;
        auto list = kind.blank();
        // Two entries: a valid one, then the altered one, which fails at its first text before any
        // of it is appended.
        auto buffer = readerOf(Wire().i32(2).append(kind.entry(false)).append(bad).bytes());
        try {
            list->deserialize(*buffer);
            ADD_FAILURE() << "no exception";
        } catch (const Buffer::UTFDataFormatException& e) {
            // A wrong tag raises UTFDataFormatException, not underflow.
            EXPECT_STREQ("CCSID_UTF8 mismatch", e.what());
        }
        EXPECT_EQ(1u, kind.size(*list));
    }
}

TEST(PhpRuleListAttributeTest, TruncatedEntryRaisesUnderflow) {
    for (const RuleKind& kind : ruleKinds()) {
        for (bool plain : {false, true}) {
            Bytes full = entries(kind, 1, plain);
            // Cuts start at 4 so the count of 1 is always whole. Every shorter entry throws, and
            // because an entry is appended only once it is fully read, the list stays empty.
            for (size_t cut = 4; cut < full.size(); ++cut) {
                SCOPED_TRACE(kind.name + (plain ? " plain" : "") + " cut " + std::to_string(cut));
                auto list = kind.blank();
                auto buffer = readerOf(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
                if (plain) {
                    EXPECT_THROW(kind.readPlain(*list, *buffer), Buffer::BufferUnderflowException);
                } else {
                    EXPECT_THROW(list->deserialize(*buffer), Buffer::BufferUnderflowException);
                }
                EXPECT_EQ(0u, kind.size(*list));
            }
        }
    }
}

// Counts and lengths from the stream never size memory on their own: each is checked against
// the remaining bytes before anything is allocated for it.
TEST(PhpRuleListAttributeTest, HostileCountsAndLengthsAllocateNothing) {
    struct Case {
        std::string name;
        Bytes bytes;
        bool plain;
        const char* text;
    };
    // A tagged text that claims 2^31-1 bytes when only three are present.
    Bytes hugeUtf8 = Wire().i16(1209).i32(0x7fffffff).raw("abc");
    // Each stream claims far more than follows it. With 13 bytes as the smallest plain
    // internal-function entry, 2^30+1 entries would need over 2^32 bytes against 64 remaining, and
    // 2^30 positions need 4 GiB against 64. A count of 2 followed by one entry fails before that
    // entry is read.
    std::vector<Case> cases = {
        {"entry count 2^31-1", Wire().i32(0x7fffffff).append(entries(ruleKinds()[0], 1)), false,
         kListCount},
        {"entry count 2^30+1 plain", Wire().i32(0x40000001).repeat(0, 64), true, kListCount},
        {"entry count one too many", Wire().i32(2).append(ruleKinds()[0].entry(false)), false,
         kListCount},
        {"position count 2^31-1",
         Wire().i32(1).utf8("fn").i32(1).u8(0).i32(0x7fffffff).i32(1).utf8("l"), false, kListCount},
        {"position count 2^30",
         Wire().i32(1).utf8("fn").i32(1).u8(0).i32(0x40000000).repeat(0, 64), false, kListCount},
        {"name 2 GiB", Wire().i32(1).append(hugeUtf8).repeat(0, 40), false, kGetBytes},
        {"label 2 GiB", Wire().i32(1).utf8("fn").i32(1).u8(0).i32(0).append(hugeUtf8).repeat(0, 8),
         false, kGetBytes},
        {"plain name 32767", Wire().i32(1).i16(0x7fff).repeat(0, 40), true, kGetBytes},
    };
    // Every case is read into an internal-functions list, in plain or UTF-8 form as the case says.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        php::PhpInternalFunctionsAttribute list;
        auto buffer = readerOf(c.bytes);
        bxtest::LargestAllocation probe;
        try {
            if (c.plain) {
                list.deserializePlain(*buffer);
            } else {
                list.deserialize(*buffer);
            }
            ADD_FAILURE() << "no exception";
        } catch (const Buffer::BufferUnderflowException& e) {
            EXPECT_STREQ(c.text, e.what());
        }
        if (bxtest::LargestAllocation::available()) {
            EXPECT_LT(probe.bytes(), kSmallAllocation);
        }
        // Every case fails before its first entry is complete, so nothing is kept.
        EXPECT_EQ(0u, list.value.size());
    }
}

// The entry-count check uses each kind's smallest entry, so a list of minimal entries is
// accepted exactly, in both text forms.
TEST(PhpRuleListAttributeTest, MinimalEntriesPassTheCountCheck) {
    php::PhpUserMethodsAttribute utf8;
    Wire w;
    w.i32(2);
    for (int i = 0; i < 2; ++i) {
        // The smallest UTF-8 user method is four empty texts of 6 bytes each, three matchers, the
        // capture byte and a zero position count, 41 bytes in all. Two of them fill the stream
        // exactly.
        w.utf8("").i32(0).utf8("").i32(0).utf8("").i32(0).u8(0).i32(0).utf8("");
    }
    auto buffer = readerOf(w.bytes());
    utf8.deserialize(*buffer);
    EXPECT_EQ(2u, utf8.value.size());

    php::PhpUserMethodsAttribute plain;
    Wire p;
    p.i32(2);
    for (int i = 0; i < 2; ++i) {
        // The smallest plain user method is four 2-byte lengths, three matchers, the capture byte
        // and the count, 25 bytes each.
        p.i16(0).i32(0).i16(0).i32(0).i16(0).i32(0).u8(0).i32(0).i16(0);
    }
    auto plainBuffer = readerOf(p.bytes());
    plain.deserializePlain(*plainBuffer);
    EXPECT_EQ(2u, plain.value.size());
}

TEST(PhpRuleListAttributeTest, NegativePositionCountReadsAsNoPositions) {
    php::PhpInternalFunctionsAttribute list;
    // A position count of -3 yields no positions. The label after it is still read, so nothing was
    // consumed for the negative count.
    auto buffer = readerOf(Wire().i32(1).utf8("fn").i32(1).u8(1).i32(-3).utf8("l").bytes());
    list.deserialize(*buffer);
    ASSERT_EQ(1u, list.value.size());
    EXPECT_TRUE(list.value.get(0).getArgumentIndexes().isEmpty());
    EXPECT_EQ("l", str(list.value.get(0).getLabel()));
}

TEST(PhpRuleListAttributeTest, ArgumentPositions) {
    struct Case {
        std::initializer_list<int> positions;
        bool all;
        std::vector<bool> captured;  // by 0-based argument index 0 .. 3
    };
    // Positions are 1-based and 0 means every argument. {1, 3} captures indexes 0 and 2, {-1, 4}
    // captures only index 3, and the most negative int captures nothing.
    const Case cases[] = {
        {{2, 0, 3}, true, {true, true, true, true}},
        {{1, 3}, false, {true, false, true, false}},
        {{}, false, {false, false, false, false}},
        {{0}, true, {true, true, true, true}},
        {{-1, 4}, false, {false, false, false, true}},
        {{static_cast<int>(0x80000000u)}, false, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        php::InternalFunction rule("f", 1, false, ints(c.positions), "");
        EXPECT_EQ(c.all, rule.capturesAllArguments());
        for (size_t i = 0; i < c.captured.size(); ++i) {
            EXPECT_EQ(c.captured[i], rule.capturesArgument(static_cast<int>(i)))
                << "argument " << i;
        }
    }
}

// Copies share their texts and size the position list to its count.
TEST(PhpRuleListAttributeTest, RecordCopySharesTextsAndSizesPositions) {
    // Built with room for 16 but holding 2; the record keeps a list sized to 2.
    util::ArrayList<int> positions(16);
    positions.add(1);
    positions.add(2);
    php::UserMethod rule("f.php", 1, "C", 1, "m", 1, false, positions, "l");
    EXPECT_EQ(2u, rule.getArgumentIndexes().getCapacity());
    php::UserMethod copy(rule);
    // Equal c_str pointers show the texts are shared, not copied, while the position list is a
    // separate object holding the same values.
    EXPECT_EQ(rule.getName().c_str(), copy.getName().c_str());
    EXPECT_EQ(rule.getFileName().c_str(), copy.getFileName().c_str());
    EXPECT_NE(&rule.getArgumentIndexes(), &copy.getArgumentIndexes());
    EXPECT_EQ((std::vector<int>{1, 2}), vec(copy.getArgumentIndexes()));

    php::InternalFunction none("f", 1, false, ints({}), "");
    // An empty position list has capacity zero.
    EXPECT_EQ(0u, none.getArgumentIndexes().getCapacity());
}
