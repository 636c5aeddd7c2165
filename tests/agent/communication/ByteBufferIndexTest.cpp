#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <vector>

#include "agent/communication/ByteBuffer.h"

using agent::communication::Buffer;
using agent::communication::ByteBuffer;
using agent::communication::RandomAccessBuffer;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes range(const ByteBuffer& buffer, apr_uint32_t from, apr_uint32_t to) {
    return Bytes(buffer.array() + from, buffer.array() + to);
}

TEST(ByteBufferIndexTest, GetIntAtTheEdgeOfTheLimit) {
    ByteBuffer buffer(16);
    buffer.putInt(12, 0x0A0B0C0D);
    buffer.setLimit(16);
    EXPECT_EQ(0x0A0B0C0D, buffer.getInt(12u));
    for (apr_uint32_t index : {13u, 16u, 17u, 0xFFFFFFFDu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        try {
            buffer.getInt(index);
            ADD_FAILURE() << "no exception";
        } catch (const Buffer::IndexOutOfBoundsException& e) {
            EXPECT_STREQ("index out of bounds: getInt(apr_uint32_t)", e.what());
        }
    }
    // The limit counts, not the capacity.
    buffer.setLimit(15);
    EXPECT_THROW(buffer.getInt(12u), Buffer::IndexOutOfBoundsException);
}

TEST(ByteBufferIndexTest, IndexedPutsWriteBigEndianAndKeepThePosition) {
    ByteBuffer buffer(40);
    buffer.putLong(0);  // position 8
    RandomAccessBuffer& access = buffer;
    const apr_byte_t raw[] = {0xDE, 0xAD};
    access.put(0u, static_cast<apr_byte_t>(0x11));
    access.put(1u, raw, 2);
    access.putBool(3u, true);
    access.putShort(4u, static_cast<apr_int16_t>(0x2233));
    access.putInt(10u, 0x44556677);
    access.putLong(14u, 0x0102030405060708LL);
    access.putFloat(22u, 1.0f);
    access.putDouble(26u, 2.0);
    EXPECT_EQ(8u, buffer.position());
    EXPECT_EQ((Bytes{0x11, 0xDE, 0xAD, 1, 0x22, 0x33}), range(buffer, 0, 6));
    EXPECT_EQ(0x44556677, buffer.getInt(10u));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}), range(buffer, 14, 22));
    EXPECT_EQ((Bytes{0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0}), range(buffer, 22, 34));
}

struct IndexCase {
    const char* name;
    apr_uint32_t size;  // bytes the put writes at the index
    std::function<void(ByteBuffer&, apr_uint32_t)> put;
    const char* text;
};

std::vector<IndexCase> indexCases() {
    static const apr_byte_t raw[3] = {1, 2, 3};
    return {
        {"byte", 1, [](ByteBuffer& b, apr_uint32_t i) { b.put(i, static_cast<apr_byte_t>(1)); },
         "buffer overflow: put(apr_uint32_t,apr_byte_t)"},
        {"bool", 1, [](ByteBuffer& b, apr_uint32_t i) { b.putBool(i, true); },
         "buffer overflow: put(apr_uint32_t,apr_byte_t)"},
        {"bytes", 3, [](ByteBuffer& b, apr_uint32_t i) { b.put(i, raw, 3); },
         "index out of bounds: put"},
        {"short", 2, [](ByteBuffer& b, apr_uint32_t i) { b.putShort(i, 1); },
         "index out of bounds: putShort"},
        {"int", 4, [](ByteBuffer& b, apr_uint32_t i) { b.putInt(i, 1); },
         "index out of bounds: putInt"},
        {"long", 8, [](ByteBuffer& b, apr_uint32_t i) { b.putLong(i, 1); },
         "index out of bounds: putLong"},
        {"float", 4, [](ByteBuffer& b, apr_uint32_t i) { b.putFloat(i, 1); },
         "index out of bounds: putInt"},
        {"double", 8, [](ByteBuffer& b, apr_uint32_t i) { b.putDouble(i, 1); },
         "index out of bounds: putLong"},
    };
}

// The room is index + size against the limit, whatever the position: with the position at the
// end a put at the start fits; with the position at the start a put that crosses the limit does
// not, and an index near the top of the range does not wrap.
TEST(ByteBufferIndexTest, IndexedPutsCheckIndexPlusSizeAgainstTheLimit) {
    for (const IndexCase& c : indexCases()) {
        SCOPED_TRACE(c.name);
        ByteBuffer buffer(24);
        buffer.setLimit(16);
        buffer.setPosition(16);
        c.put(buffer, 16 - c.size);  // last place that fits

        buffer.setPosition(0);
        const Bytes before = range(buffer, 0, 24);
        for (apr_uint32_t index : {17u - c.size, 16u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(index);
            try {
                c.put(buffer, index);
                ADD_FAILURE() << "no exception";
            } catch (const Buffer::IndexOutOfBoundsException& e) {
                EXPECT_STREQ(c.text, e.what());
            }
        }
        EXPECT_EQ(before, range(buffer, 0, 24));
        EXPECT_EQ(0u, buffer.position());
    }
}

TEST(ByteBufferIndexTest, IndexedUtf8) {
    ByteBuffer buffer(32);
    buffer.putInt(0);
    buffer.putUTF8(4u, "hey");
    buffer.putUTF8(13u, nullptr);
    EXPECT_EQ(4u, buffer.position());
    EXPECT_EQ((Bytes{0x04, 0xB9, 0, 0, 0, 3, 'h', 'e', 'y', 0x04, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF}),
              range(buffer, 4, 19));
}

TEST(ByteBufferIndexTest, IndexedUtf16TakesTheLowBitsOfWideCharacters) {
    ByteBuffer buffer(32);
    const wchar_t text[] = {L'A', static_cast<wchar_t>(0x1F600), L'z', 0};
    buffer.putUTF16(0u, text, 2);
    buffer.putUTF16(10u, nullptr, 5);
    EXPECT_EQ(0u, buffer.position());
    EXPECT_EQ((Bytes{0x04, 0xB1, 0, 0, 0, 2, 0x00, 0x41, 0xF6, 0x00, 0x04, 0xB1, 0xFF, 0xFF, 0xFF, 0xFF}),
              range(buffer, 0, 16));
}

// The indexed string puts must fit between the index and the limit. Checking the room after
// the position instead would let a string run past the limit (and past a trimmed storage).
TEST(ByteBufferIndexTest, IndexedStringsCheckTheirOwnRoom) {
    ByteBuffer buffer(32);
    buffer.setLimit(16);
    const wchar_t wide[] = {L'a', L'b', 0};

    // Position at the limit, no room after it: puts at the start still fit.
    buffer.setPosition(16);
    buffer.putUTF8(0u, "abcdefghij");  // 6 + 10 = 16
    buffer.putUTF16(0u, wide, 5);
    buffer.putUTF16(10u, nullptr, 5);

    // Position at the start, plenty of room after it: a string crossing the limit is refused.
    buffer.setPosition(0);
    const Bytes before = range(buffer, 0, 32);
    struct Refused {
        std::function<void()> put;
        const char* text;
    };
    std::vector<Refused> refused = {
        {[&] { buffer.putUTF8(12u, "ab"); }, "index out of bounds: putUTF8"},
        {[&] { buffer.putUTF8(11u, nullptr); }, "index out of bounds: putUTF8"},
        {[&] { buffer.putUTF8(0xFFFFFFFEu, "ab"); }, "index out of bounds: putUTF8"},
        {[&] { buffer.putUTF16(8u, wide, 5); }, "index out of bounds: putUTF16"},
        {[&] { buffer.putUTF16(11u, nullptr, 5); }, "index out of bounds: putUTF16"},
        {[&] { buffer.putUTF16(0xFFFFFFFCu, wide, 5); }, "index out of bounds: putUTF16"},
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        try {
            refused[i].put();
            ADD_FAILURE() << "no exception";
        } catch (const Buffer::BufferOverflowException& e) {
            EXPECT_STREQ(refused[i].text, e.what());
        }
    }
    EXPECT_EQ(before, range(buffer, 0, 32));
}

}  // namespace
