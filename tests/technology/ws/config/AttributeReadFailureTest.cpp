// Damaged and hostile streams: every failure surfaces as the buffer's exception (or "Out of
// range" for a negative single-text length), nothing is sized by a length from the stream, and
// lists re-read with a non-positive count are empty.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/communication/Buffer.h"
#include "agent/communication/ByteBuffer.h"
#include "support/LargestAllocation.h"
#include "support/Text.h"
#include "support/WireBytes.h"
#include "technology/ws/config/AttributeCollection.h"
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
#include "util/Exceptions.h"

namespace cfg = technology::ws::config;
using agent::communication::Buffer;
using bxtest::Bytes;
using bxtest::readerOf;
using bxtest::Wire;

namespace {

using AttributePtr = std::unique_ptr<cfg::AttributeBase>;

// Underflow message raised when a text's length asks for more bytes than remain.
const char* const kGetBytes = "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length";
// Underflow message raised when the remaining bytes cannot hold the list count's elements.
const char* const kListCount = "buffer underflow: list count";
// Far below what any hostile length in these streams would ask for.
const size_t kSmallAllocation = 4096;

using bxtest::str;

// One list kind: a fresh attribute, the encoding of one element (without the count) and how
// many elements the attribute holds.
struct ListKind {
    std::string name;
    std::function<AttributePtr()> blank;
    // One valid element of this kind, without the count.
    Bytes element;
    // Reads the element count back through the concrete list type.
    std::function<size_t(cfg::AttributeBase&)> size;
};

// Both lambdas build or cast to A, so size always sees the type that blank made.
template <typename A>
ListKind listKind(const std::string& name, Bytes element) {
    return ListKind{name, []() { return AttributePtr(new A()); }, std::move(element),
                    [](cfg::AttributeBase& a) { return static_cast<A&>(a).value.size(); }};
}

std::vector<ListKind> listKinds() {
    // Each element is a valid encoding for its kind, so withCount(1, element) reads as one entry.
    // The ip range element is 32 bytes of AB.
    return {
        listKind<cfg::IntListAttribute>("int list", Wire().i32(7)),
        listKind<cfg::StringListAttribute>("text list", Wire().utf8("a")),
        listKind<cfg::HeaderListAttribute>("header list", Wire().utf8("Host").i32(0)),
        listKind<cfg::IpRangeListAttribute>("ip range list", Wire().repeat(0xAB, 32)),
        listKind<cfg::UrlPatternListAttribute>(
            "url pattern list", Wire().utf8("").i32(1).utf8("").i32(1).utf8("").i32(1).u8(1)),
        listKind<cfg::StringPatternListAttribute>("text pattern list",
                                                  Wire().utf8("/a").i32(1).u8(0).u8(0)),
        listKind<cfg::BrowserMatcherListAttribute>("browser matcher list",
                                                   Wire().i32(3).i32(1).i32(11).i32(0).i32(2)),
        listKind<cfg::SubAgentConfigurationListAttribute>(
            "sub-agent list", Wire().i32(1).i64(2).repeat(0, 4).i32(3).i32(4)),
        listKind<cfg::SpecificInjectionSettingsAttribute>(
            "injection settings", Wire().i32(1).utf8("/a").u8(0).i32(4).utf8("")),
    };
}

// Puts a four-byte count in front of the element bytes.
Bytes withCount(int64_t count, const Bytes& elements) { return Wire().i32(count).append(elements); }

// A list that held something is empty after a read whose count is 0 or negative; nothing behind
// the count is consumed.
TEST(AttributeReadFailureTest, NonPositiveCountEmptiesTheList) {
    for (const ListKind& kind : listKinds()) {
        // 0x80000000 is the most negative int.
        for (int count : {0, -5, static_cast<int>(0x80000000u)}) {
            SCOPED_TRACE(kind.name + " count " + std::to_string(count));
            AttributePtr list = kind.blank();
            // The list is filled first so that clearing shows: a non-positive count must remove
            // earlier entries, not just add none.
            auto filled = readerOf(withCount(1, kind.element));
            list->deserialize(*filled);
            ASSERT_EQ(1u, kind.size(*list));

            auto buffer = readerOf(withCount(count, kind.element));
            list->deserialize(*buffer);
            EXPECT_EQ(0u, kind.size(*list));
            // Only the count is consumed, and the element bytes behind it stay unread.
            EXPECT_EQ(4u, buffer->position());
        }
    }
}

// A count that the remaining bytes cannot hold is refused right after it is read: no element is
// read, nothing is allocated for them, and the list is left empty.
TEST(AttributeReadFailureTest, CountBeyondTheRemainingBytesIsRefusedUpFront) {
    for (const ListKind& kind : listKinds()) {
        // With one element's bytes behind the count, 2 is already too many. 0x40000001 times four
        // is 0x100000004, which is 4 when cut to 32 bits, the size of one int list element. That
        // count must still be refused.
        for (int64_t count : {int64_t{2}, int64_t{0x7fffffff}, int64_t{0x40000001}}) {
            SCOPED_TRACE(kind.name + " count " + std::to_string(count));
            AttributePtr list = kind.blank();
            auto filled = readerOf(withCount(1, kind.element));
            list->deserialize(*filled);

            Bytes bytes = withCount(count, kind.element);
            auto buffer = readerOf(bytes);
            // The probe records the largest allocation while it lives. Where the platform supports
            // it, no allocation may come near what the count would need.
            bxtest::LargestAllocation probe;
            try {
                list->deserialize(*buffer);
                ADD_FAILURE() << "no exception";
            } catch (const Buffer::BufferUnderflowException& e) {
                EXPECT_STREQ(kListCount, e.what());
                // The exception carries position 4, just past the count, and the limit of the
                // whole stream.
                EXPECT_EQ(4u, e.getPosition());
                EXPECT_EQ(bytes.size(), e.getLimit());
            }
            if (bxtest::LargestAllocation::available()) {
                EXPECT_LT(probe.bytes(), kSmallAllocation);
            }
            EXPECT_EQ(4u, buffer->position());
            // The entry from the first read is gone as well.
            EXPECT_EQ(0u, kind.size(*list));
        }
    }
}

// Lengths inside single texts and list elements: refused against the remaining bytes before the
// text is sized.
struct HostileCase {
    std::string name;
    std::function<AttributePtr()> blank;
    Bytes bytes;
    // Expected what() of the underflow.
    const char* text;
};

template <typename A>
HostileCase hostile(const std::string& name, Bytes bytes, const char* text) {
    return HostileCase{name, []() { return AttributePtr(new A()); }, std::move(bytes), text};
}

std::vector<HostileCase> hostileCases() {
    // The tag, then a length of 0x7fffffff with just three bytes behind it.
    Bytes hugeText = Wire().i16(1209).i32(0x7fffffff).raw("abc");
    // Single texts have no tag, so their length comes first. In the list cases the zero bytes
    // after hugeText let the count of one pass, so the failure is the text read, kGetBytes. The
    // int list case instead claims two ints over six bytes.
    return {
        hostile<cfg::StringAttribute>("single text 2 GiB", Wire().i32(0x7fffffff).raw("abc"),
                                      kGetBytes),
        hostile<cfg::StringAttribute>("single text 1 GiB", Wire().i32(0x40000000).raw("abc"),
                                      kGetBytes),
        hostile<cfg::StringAttribute>("single text one byte short", Wire().i32(4).raw("abc"),
                                      kGetBytes),
        hostile<cfg::StringListAttribute>("listed text 2 GiB",
                                          Wire().i32(1).append(hugeText).repeat(0, 8), kGetBytes),
        hostile<cfg::HeaderListAttribute>("header name 2 GiB",
                                          Wire().i32(1).append(hugeText).repeat(0, 8), kGetBytes),
        hostile<cfg::StringPatternListAttribute>(
            "page pattern text 2 GiB", Wire().i32(1).append(hugeText).repeat(0, 8), kGetBytes),
        hostile<cfg::UrlPatternListAttribute>(
            "url pattern text 2 GiB", Wire().i32(1).append(hugeText).repeat(0, 40), kGetBytes),
        hostile<cfg::SpecificInjectionSettingsAttribute>(
            "injection behaviour text 2 GiB",
            Wire().i32(1).i32(1).utf8("/a").u8(0).i32(2).append(hugeText), kGetBytes),
        hostile<cfg::UemDebuggingStateAttribute>("debugging state 2 GiB", hugeText, kGetBytes),
        hostile<cfg::IntListAttribute>("int list cut short", Wire().i32(2).i32(1).i16(0),
                                       kListCount),
    };
}

TEST(AttributeReadFailureTest, HostileLengthsRaiseUnderflowAndAllocateNothing) {
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        AttributePtr node = c.blank();
        auto buffer = readerOf(c.bytes);
        // Any allocation sized from the hostile length would show here as far more than 4096
        // bytes.
        bxtest::LargestAllocation probe;
        try {
            node->deserialize(*buffer);
            ADD_FAILURE() << "no exception";
        } catch (const Buffer::BufferUnderflowException& e) {
            EXPECT_STREQ(c.text, e.what());
        }
        if (bxtest::LargestAllocation::available()) {
            EXPECT_LT(probe.bytes(), kSmallAllocation);
        }
    }
}

TEST(AttributeReadFailureTest, SingleTextKeepsItsValueOnFailure) {
    cfg::StringAttribute text(util::String("kept"));
    // A length of -1 raises util::OutOfRangeException rather than a buffer exception.
    auto negative = readerOf(Wire().i32(-1).raw("abcd"));
    try {
        text.deserialize(*negative);
        ADD_FAILURE() << "no exception";
    } catch (const util::OutOfRangeException& e) {
        EXPECT_STREQ("Out of range", e.what());
    }
    // The length has been consumed, but the value is unchanged.
    EXPECT_EQ(4u, negative->position());
    EXPECT_EQ("kept", str(text.value));

    // A length of 5 over four bytes is refused before any text byte is read, and the value again
    // stays "kept".
    auto shortData = readerOf(Wire().i32(5).raw("abcd"));
    EXPECT_THROW(text.deserialize(*shortData), Buffer::BufferUnderflowException);
    EXPECT_EQ(4u, shortData->position());
    EXPECT_EQ("kept", str(text.value));
}

// Running out half-way keeps what was appended before the failure.
TEST(AttributeReadFailureTest, UnderflowInsideAListKeepsEarlierElements) {
    cfg::StringListAttribute list;
    // Count 2, then "a", then a tagged length of 50 with only two bytes behind it. The 15 bytes
    // after the count let the count pass.
    auto buffer = readerOf(Wire().i32(2).utf8("a").i16(1209).i32(50).raw("xy"));
    try {
        list.deserialize(*buffer);
        ADD_FAILURE() << "no exception";
    } catch (const Buffer::BufferUnderflowException& e) {
        EXPECT_STREQ(kGetBytes, e.what());
    }
    // The first element stays in the list after the second one fails.
    ASSERT_EQ(1u, list.value.size());
    EXPECT_EQ("a", str(list.value.get(0)));

    cfg::SubAgentConfigurationListAttribute records;
    Bytes record = Wire().i32(1).i64(2).repeat(0, 4).i32(3).i32(4);
    // Two full 24-byte records after the count make 52 bytes in all.
    auto cut = readerOf(Wire().i32(2).append(record).append(record).bytes());
    // The same stream one byte short is 51 bytes, which leaves 47 after the count.
    Bytes shortened = Wire().i32(2).append(record).append(Bytes(record.begin(), record.end() - 1));
    auto truncated = readerOf(shortened);
    EXPECT_THROW(records.deserialize(*truncated), Buffer::BufferUnderflowException);
    // A count of two 24-byte records over 47 bytes is refused before either is read.
    EXPECT_EQ(0u, records.value.size());
    // A complete stream then reads both records into the list that the failed read left empty.
    records.deserialize(*cut);
    EXPECT_EQ(2u, records.value.size());
}

TEST(AttributeReadFailureTest, WrongTextTagRaisesFormatException) {
    cfg::HeaderListAttribute headers;
    // Tag 367 stands where the text list cases have 04 B9.
    auto buffer = readerOf(Wire().i32(1).i16(367).i32(4).raw("Host").i32(0));
    try {
        headers.deserialize(*buffer);
        ADD_FAILURE() << "no exception";
    } catch (const Buffer::UTFDataFormatException& e) {
        EXPECT_STREQ("CCSID_UTF8 mismatch", e.what());
    }
    // The list stays empty, since the failure came in its only element.
    EXPECT_EQ(0u, headers.value.size());
}

// No node catches: a failure deep in the tree reaches the caller of the root's read, and every
// buffer failure can be caught through the one base class.
class Root : public cfg::AttributeCollection {
public:
    // Two children, so every stream below starts with a count of 2.
    Root() {
        add(&number);
        add(&names);
    }
    cfg::IntAttribute number;
    cfg::StringListAttribute names;
};

TEST(AttributeReadFailureTest, FailuresPropagateThroughCollections) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* text;
    };
    // Each stream has count 2 and number 1, then the names list. The list fails on a wrong tag, a
    // text length of 9 over three bytes, or a list count of 0x7fffffff. The last stream has
    // nothing at all after the root count.
    const Case cases[] = {
        {"wrong tag", Wire().i32(2).i32(1).i32(1).i16(1201).i32(0), "CCSID_UTF8 mismatch"},
        {"underflow", Wire().i32(2).i32(1).i32(1).i16(1209).i32(9).raw("abc"), kGetBytes},
        {"hostile count", Wire().i32(2).i32(1).i32(0x7fffffff).i16(1209).i32(0), kListCount},
        {"stream ends after the count", Wire().i32(2), "buffer underflow: getInt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Root root;
        auto buffer = readerOf(c.bytes);
        // Catching the common base Buffer::BufferCorruptionException receives the tag, underflow
        // and count failures alike, so no node on the way caught them.
        try {
            root.deserialize(*buffer);
            ADD_FAILURE() << "no exception";
        } catch (const Buffer::BufferCorruptionException& e) {
            EXPECT_STREQ(c.text, e.what());
        }
    }
}

}  // namespace
