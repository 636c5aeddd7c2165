/*
 * Covers ByteBuffer's core behaviour: the exception hierarchy, position, limit, mark and capacity
 * control, big-endian numeric puts and gets, and the length-prefixed string forms. Most tests
 * either write, flip and read back, or compare the written bytes with an expected array through
 * written(). The overflow and underflow tests are table driven. Each case carries a lambda taking
 * the narrowest interface it needs and runs against a buffer one byte short. One loop then checks
 * the exact exception text, the reported position and the untouched storage.
 */
#include "agent/communication/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/String.h"

using agent::communication::AbstractByteBuffer;
using agent::communication::Buffer;
using agent::communication::ByteBuffer;
using agent::communication::ReadBuffer;
using agent::communication::TaggedString;
using agent::communication::WriteBuffer;

namespace {

using Bytes = std::vector<unsigned char>;

// The bytes written so far: [0, position).
Bytes written(const AbstractByteBuffer& buffer) {
    // Meaningful on the write side, before a flip, while the position marks the end of what was
    // put.
    return Bytes(buffer.array(), buffer.array() + buffer.position());
}

// The whole storage up to the capacity, to show that a refused put changed nothing.
Bytes storage(const AbstractByteBuffer& buffer) {
    // Reading up to the capacity rather than the limit also shows any byte a refused put wrote
    // past a lowered limit.
    return Bytes(buffer.array(), buffer.array() + buffer.capacity());
}

// A buffer holding exactly the given bytes, ready to be read.
std::unique_ptr<ByteBuffer> readerOf(const Bytes& bytes) {
    auto buffer = std::make_unique<ByteBuffer>(static_cast<apr_uint32_t>(bytes.size()));
    // With no bytes there is nothing to put; the flip then leaves both position and limit at zero.
    if (!bytes.empty()) {
        buffer->put(bytes.data(), static_cast<apr_uint32_t>(bytes.size()));
    }
    buffer->flip();
    return buffer;
}

// ---- exceptions ----

TEST(BufferExceptionsTest, CorruptionExceptionsShareOneBase) {
    // Returns true only for an exception caught as BufferCorruptionException; any other exception
    // is swallowed and counts as false.
    auto throwsCorruption = [](const std::function<void()>& raise) {
        try {
            raise();
        } catch (const Buffer::BufferCorruptionException&) {
            return true;
        } catch (...) {
        }
        return false;
    };
    EXPECT_TRUE(throwsCorruption([] { throw Buffer::BufferOverflowException("o"); }));
    EXPECT_TRUE(throwsCorruption([] { throw Buffer::BufferUnderflowException("u", 1, 2); }));
    EXPECT_TRUE(throwsCorruption([] { throw Buffer::IndexOutOfBoundsException("i"); }));
    EXPECT_TRUE(throwsCorruption([] { throw Buffer::UTFDataFormatException("f"); }));
    EXPECT_TRUE(throwsCorruption([] { throw Buffer::ParityMismatchException("p"); }));
    // Running out of memory is no sign of damaged data.
    EXPECT_FALSE(throwsCorruption([] { throw Buffer::OutOfMemoryException("m"); }));
}

TEST(BufferExceptionsTest, TextsAreTheConstantsGiven) {
    const char* text = "Cannot synchronize from shared memory: Attribute size mismatch.";
    Buffer::IndexOutOfBoundsException index(text);
    // EXPECT_EQ compares pointers here, so what() must return the very text passed in rather than
    // a copy of it.
    EXPECT_EQ(text, index.what());
    Buffer::BufferUnderflowException underflow("Buffer does not contain complete message", 7, 9);
    EXPECT_STREQ("Buffer does not contain complete message", underflow.what());
    EXPECT_EQ(7u, underflow.getPosition());
    EXPECT_EQ(9u, underflow.getLimit());
    // The root carries no text of its own.
    Buffer::BufferCorruptionException root;
    // The root's what() must match a default std::exception's, whatever text that library gives.
    EXPECT_STREQ(std::exception().what(), root.what());
}

// ---- construction and position control ----

TEST(ByteBufferTest, NewBufferIsEmptyAndWritable) {
    ByteBuffer buffer(16);
    EXPECT_EQ(16u, buffer.capacity());
    EXPECT_EQ(16u, buffer.limit());
    EXPECT_EQ(0u, buffer.position());
    EXPECT_EQ(16u, buffer.remaining());
    ASSERT_NE(nullptr, buffer.array());
}

TEST(ByteBufferTest, ZeroCapacityRefusesEveryByte) {
    // With capacity zero the limit is zero too, so a one-byte put overflows and a get underflows.
    ByteBuffer buffer(0);
    EXPECT_EQ(0u, buffer.remaining());
    EXPECT_THROW(buffer.put(static_cast<apr_byte_t>(1)), Buffer::BufferOverflowException);
    EXPECT_THROW(buffer.get(), Buffer::BufferUnderflowException);
    buffer.put(nullptr, 0);  // nothing to write is no overflow
}

TEST(ByteBufferTest, WrapsACopyOfABin) {
    const unsigned char bytes[] = {0, 0, 0, 42, 7};
    util::Bin source(bytes, sizeof bytes);
    // Capacity and limit both come from the Bin's length, 5; the first four bytes read big-endian
    // as 42.
    ByteBuffer buffer(source);
    EXPECT_EQ(5u, buffer.capacity());
    EXPECT_EQ(5u, buffer.limit());
    EXPECT_EQ(0u, buffer.position());
    EXPECT_EQ(42, buffer.getInt());
    buffer.put(0u, static_cast<apr_byte_t>(9));
    EXPECT_EQ(0, source.getData()[0]) << "the buffer must own a copy";
}

TEST(ByteBufferTest, FlipClearMarkAndReset) {
    ByteBuffer buffer(32);
    buffer.putInt(1);
    // The mark records position 4, just after the int.
    buffer.mark();
    buffer.putLong(2);
    // Flip sets the limit to the 12 bytes written and the position to 0, but keeps the mark: reset
    // below returns to 4, where the long begins.
    buffer.flip();
    EXPECT_EQ(0u, buffer.position());
    EXPECT_EQ(12u, buffer.limit());
    buffer.setPosition(8);
    buffer.reset();
    EXPECT_EQ(4u, buffer.position());
    EXPECT_EQ(2, buffer.getLong());
    // Clear restores the limit to the capacity, 32, and the position to 0.
    buffer.clear();
    EXPECT_EQ(0u, buffer.position());
    EXPECT_EQ(32u, buffer.limit());
}

TEST(ByteBufferTest, SetPositionBeyondTheLimitIsRefused) {
    ByteBuffer buffer(16);
    buffer.setLimit(8);
    buffer.setPosition(8);
    try {
        // 9 is within the capacity of 16 but past the limit of 8, and only the limit is checked.
        buffer.setPosition(9);
        FAIL() << "no exception";
    } catch (const Buffer::IndexOutOfBoundsException& e) {
        EXPECT_STREQ("index out of bounds: setPosition", e.what());
    }
    // A refused move keeps the old position, which sits at the limit here, so no byte can be put.
    EXPECT_EQ(8u, buffer.position());
    EXPECT_EQ(0u, buffer.remaining());
    EXPECT_THROW(buffer.put(static_cast<apr_byte_t>(1)), Buffer::BufferOverflowException);
}

TEST(ByteBufferTest, SetLimitBeyondTheCapacityIsRefused) {
    ByteBuffer buffer(16);
    try {
        buffer.setLimit(17);
        FAIL() << "no exception";
    } catch (const Buffer::IndexOutOfBoundsException& e) {
        EXPECT_STREQ("index out of bounds: setLimit", e.what());
    }
    EXPECT_EQ(16u, buffer.limit());
}

TEST(ByteBufferTest, SetLimitBelowThePositionPullsPositionAndMarkIn) {
    ByteBuffer buffer(16);
    buffer.putLong(1);
    buffer.mark();
    // putLong left position and mark at 8; lowering the limit to 4 pulls the position down to 4.
    buffer.setLimit(4);
    EXPECT_EQ(4u, buffer.position());
    EXPECT_EQ(0u, buffer.remaining());
    buffer.setLimit(16);
    buffer.setPosition(10);
    // reset lands on 4, not 8, so the mark was clamped along with the position rather than kept.
    buffer.reset();
    EXPECT_EQ(4u, buffer.position()) << "the mark must not lie beyond a lowered limit";
}

TEST(ByteBufferTest, SetLimitAfterTrimGivesTheStorageBack) {
    ByteBuffer buffer(64);
    buffer.putInt(5);
    buffer.flip();
    // Flip left the limit at 4, so trimming keeps those 4 bytes; the int must still read back from
    // index 0.
    buffer.trimToLimit();
    EXPECT_EQ(5, buffer.getInt(0u));
    // Every byte up to the new limit must be writable again (the sanitizer sees any overrun).
    buffer.setLimit(64);
    buffer.setPosition(0);
    std::vector<apr_byte_t> fill(64, 0xEE);
    buffer.put(fill.data(), 64);
    EXPECT_EQ(0xEE, buffer.array()[63]);
    // A second flip and trim after a full fill, then clear, checks that the capacity again allows
    // all 64 bytes.
    buffer.flip();
    buffer.trimToLimit();
    buffer.clear();
    buffer.put(fill.data(), 64);
    EXPECT_EQ(64u, buffer.position());
}

TEST(ByteBufferTest, PutOfASourceBufferDrainsItFromItsStart) {
    ByteBuffer source(8);
    source.putInt(0x01020304);
    source.putShort(0x0506);
    source.flip();
    source.getShort();  // the position is ignored: the copy starts at 0
    ByteBuffer target(16);
    target.put(static_cast<apr_byte_t>(0xFF));
    // Six bytes, 1 to 6, land after the 0xFF, because the copy runs from the source's index 0 up
    // to its limit of 6.
    target.put(source);
    EXPECT_EQ((Bytes{0xFF, 1, 2, 3, 4, 5, 6}), written(target));
    // The drained source ends with its position at its limit.
    EXPECT_EQ(source.limit(), source.position());

    ByteBuffer small(3);
    source.setPosition(0);
    try {
        // Six bytes do not fit in a capacity of 3, so the put refuses with the byte-array text.
        small.put(source);
        FAIL() << "no exception";
    } catch (const Buffer::BufferOverflowException& e) {
        EXPECT_STREQ("buffer overflow: put(apr_byte_t*,apr_uint32_t)", e.what());
    }
    EXPECT_EQ(0u, source.position()) << "a refused drain leaves the source alone";
}

// ---- typed round trips ----

TEST(ByteBufferTest, NumbersAreBigEndian) {
    ByteBuffer buffer(32);
    buffer.put(static_cast<apr_byte_t>(0xAB));
    buffer.putBool(true);
    buffer.putBool(false);
    buffer.putShort(static_cast<apr_int16_t>(0x1234));
    buffer.putInt(0x01020304);
    buffer.putLong(0x0102030405060708LL);
    buffer.putFloat(1.0f);
    // Each number is written high byte first: true as 1, false as 0, and 1.0f as the IEEE single
    // 0x3F800000.
    EXPECT_EQ((Bytes{0xAB, 1, 0, 0x12, 0x34, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 0x3F, 0x80, 0, 0}),
              written(buffer));
}

TEST(ByteBufferTest, EveryPutHasItsGet) {
    ByteBuffer buffer(128);
    const apr_byte_t raw[] = {9, 8, 7};
    buffer.put(static_cast<apr_byte_t>(0xFE));
    buffer.put(raw, 3);
    buffer.putBool(true);
    buffer.putBool(false);
    buffer.putShort(-2);
    buffer.putShort(std::numeric_limits<apr_int16_t>::min());
    buffer.putInt(-123456789);
    buffer.putInt(std::numeric_limits<apr_int32_t>::min());
    buffer.putLong(-1234567890123456789LL);
    buffer.putLong(std::numeric_limits<apr_int64_t>::max());
    buffer.putFloat(-2.5f);
    buffer.putDouble(3.141592653589793);
    buffer.putDouble(-0.0);
    buffer.putDouble(std::numeric_limits<double>::infinity());
    buffer.flip();

    // Read through the read-only view: it is the same object.
    ReadBuffer& reader = buffer;
    EXPECT_EQ(0xFE, reader.get());
    apr_byte_t back[3];
    reader.get(back, 3);
    EXPECT_EQ(0, std::memcmp(raw, back, 3));
    EXPECT_TRUE(reader.getBool());
    EXPECT_FALSE(reader.getBool());
    EXPECT_EQ(-2, reader.getShort());
    EXPECT_EQ(std::numeric_limits<apr_int16_t>::min(), reader.getShort());
    EXPECT_EQ(-123456789, reader.getInt());
    EXPECT_EQ(std::numeric_limits<apr_int32_t>::min(), reader.getInt());
    EXPECT_EQ(-1234567890123456789LL, reader.getLong());
    EXPECT_EQ(std::numeric_limits<apr_int64_t>::max(), reader.getLong());
    EXPECT_EQ(-2.5f, buffer.getFloat());
    EXPECT_EQ(3.141592653589793, buffer.getDouble());
    double negativeZero = buffer.getDouble();
    // -0.0 compares equal to 0.0, so the sign bit is checked to show the bits came back unchanged.
    EXPECT_TRUE(negativeZero == 0.0 && std::signbit(negativeZero));
    EXPECT_TRUE(std::isinf(buffer.getDouble()));
    // Every put was matched by exactly one get of the same width, so nothing is left over.
    EXPECT_EQ(0u, reader.remaining());
}

TEST(ByteBufferTest, AnyNonZeroByteReadsAsTrue) {
    auto buffer = readerOf({0x80, 0x00, 0x02});
    EXPECT_TRUE(buffer->getBool());
    EXPECT_FALSE(buffer->getBool());
    EXPECT_TRUE(buffer->getBool());
}

TEST(ByteBufferTest, NanSurvivesTheRoundTrip) {
    ByteBuffer buffer(12);
    buffer.putFloat(std::numeric_limits<float>::quiet_NaN());
    buffer.putDouble(std::numeric_limits<double>::quiet_NaN());
    buffer.flip();
    EXPECT_TRUE(std::isnan(buffer.getFloat()));
    EXPECT_TRUE(std::isnan(buffer.getDouble()));
}

TEST(ByteBufferTest, SkipMovesWithoutWriting) {
    ByteBuffer buffer(8);
    buffer.putInt(-1);
    buffer.setPosition(0);
    // skip only moves the position; the four bytes written earlier remain.
    buffer.skip(4);
    EXPECT_EQ(4u, buffer.position());
    EXPECT_EQ(-1, buffer.getInt(0u));
}

// ---- overflow: exact texts, nothing changed ----

struct OverflowCase {
    const char* name;
    apr_uint32_t need;  // bytes the put writes
    std::function<void(WriteBuffer&)> put;
    // The expected text. Float and double raise the int and long texts, bool the single-byte text,
    // and the uncounted lenient put the putUTF8 text.
    const char* text;
};

// Each need is the full encoded size: 6 bytes of tag and length plus the payload. So "abc" needs
// 9, a null text 6, "abcdef" cut to 2 needs 8, and two UTF-16 units 10. A null-terminated text
// adds its zero. A counted lenient put with count 0 writes the 6-byte null form.
std::vector<OverflowCase> overflowCases() {
    static const apr_byte_t raw[5] = {1, 2, 3, 4, 5};
    static const apr_uint16_t units[] = {0x41, 0x42, 0};
    static const TaggedString* noRecord = nullptr;
    return {
        {"byte", 1, [](WriteBuffer& b) { b.put(static_cast<apr_byte_t>(1)); },
         "buffer overflow: put(apr_byte_t)"},
        {"bytes", 5, [](WriteBuffer& b) { b.put(raw, 5); },
         "buffer overflow: put(apr_byte_t*,apr_uint32_t)"},
        {"bool", 1, [](WriteBuffer& b) { b.putBool(true); }, "buffer overflow: put(apr_byte_t)"},
        {"short", 2, [](WriteBuffer& b) { b.putShort(1); }, "buffer overflow: putShort"},
        {"int", 4, [](WriteBuffer& b) { b.putInt(1); }, "buffer overflow: putInt"},
        {"long", 8, [](WriteBuffer& b) { b.putLong(1); }, "buffer overflow: putLong"},
        {"float", 4, [](WriteBuffer& b) { b.putFloat(1); }, "buffer overflow: putInt"},
        {"double", 8, [](WriteBuffer& b) { b.putDouble(1); }, "buffer overflow: putLong"},
        {"utf8", 9, [](WriteBuffer& b) { b.putUTF8("abc", 0xFFFFFFFFu); },
         "buffer overflow: putUTF8"},
        {"utf8 null", 6, [](WriteBuffer& b) { b.putUTF8(nullptr, 0xFFFFFFFFu); },
         "buffer overflow: putUTF8"},
        {"utf8 cut", 8, [](WriteBuffer& b) { b.putUTF8("abcdef", 2); }, "buffer overflow: putUTF8"},
        {"utf16", 10, [](WriteBuffer& b) { b.putUTF16(units, 0xFFFFFFFFu); },
         "buffer overflow: putUTF16"},
        {"utf16 null", 6, [](WriteBuffer& b) { b.putUTF16(nullptr, 0xFFFFFFFFu); },
         "buffer overflow: putUTF16"},
        {"string null", 6, [](WriteBuffer& b) { b.putString(noRecord); },
         "buffer overflow: putString"},
        {"skip", 7, [](WriteBuffer& b) { b.skip(7); }, "buffer overflow: skip"},
        {"lenient", 9, [](WriteBuffer& b) { b.putASCIILenient("a\xC3\xA9"); },
         "buffer overflow: putUTF8"},
        {"lenient counted", 9, [](WriteBuffer& b) { b.putASCIILenient("a\xC3\xA9", 3); },
         "buffer overflow: putASCIILenient"},
        {"lenient counted null", 6, [](WriteBuffer& b) { b.putASCIILenient("abc", 0); },
         "buffer overflow: putASCIILenient"},
        {"null-terminated", 9,
         [](WriteBuffer& b) { static_cast<AbstractByteBuffer&>(b).putNullTerminatedUTF8("ab", 0xFFFFFFFFu); },
         "buffer overflow: putNullTerminatedUTF8"},
        {"null-terminated null", 6,
         [](WriteBuffer& b) { static_cast<AbstractByteBuffer&>(b).putNullTerminatedUTF8(nullptr, 0xFFFFFFFFu); },
         "buffer overflow: putNullTerminatedUTF8"},
        {"null-terminated lenient", 9,
         [](WriteBuffer& b) { static_cast<AbstractByteBuffer&>(b).putNullTerminatedASCIILenient("\xC3\xA9"); },
         "buffer overflow: putNullTerminatedUTF8"},
    };
}

// One byte short of the need: the put raises its own text and leaves position and bytes alone.
// With exactly the need it succeeds and fills the buffer.
TEST(ByteBufferOverflowTest, RefusedPutLeavesTheBufferUnchanged) {
    for (const OverflowCase& c : overflowCases()) {
        SCOPED_TRACE(c.name);
        // Starting at 3 makes the room limit minus position: for the int case the capacity is 7
        // and the limit 6, leaving 3 bytes for 4.
        const apr_uint32_t lead = 3;
        ByteBuffer buffer(lead + c.need);
        for (apr_uint32_t i = 0; i < buffer.capacity(); ++i) {
            // Every byte gets a distinct value, 0xA0 plus its index, so any byte a refused put
            // altered shows in the comparison.
            buffer.put(i, static_cast<apr_byte_t>(0xA0 + i));
        }
        buffer.setPosition(lead);
        buffer.setLimit(lead + c.need - 1);
        const Bytes before = storage(buffer);
        try {
            c.put(buffer);
            ADD_FAILURE() << "no exception";
        } catch (const Buffer::BufferOverflowException& e) {
            EXPECT_STREQ(c.text, e.what());
        }
        EXPECT_EQ(lead, buffer.position());
        EXPECT_EQ(before, storage(buffer));

        // With the limit one higher the same put must fit exactly and use up all the room.
        buffer.setLimit(lead + c.need);
        c.put(buffer);
        EXPECT_EQ(0u, buffer.remaining());
    }
}

TEST(ByteBufferOverflowTest, PutIntWithThreeOrFourBytesLeft) {
    ByteBuffer buffer(7);
    buffer.putShort(1);
    buffer.put(static_cast<apr_byte_t>(1));
    ASSERT_EQ(4u, buffer.remaining());
    // A limit of 6 leaves 3 bytes after position 3, one short of an int; at 7 the int fits
    // exactly.
    buffer.setLimit(6);
    EXPECT_THROW(buffer.putInt(1), Buffer::BufferOverflowException);
    EXPECT_EQ(3u, buffer.position());
    buffer.setLimit(7);
    buffer.putInt(1);
    EXPECT_EQ(0u, buffer.remaining());
}

TEST(ByteBufferOverflowTest, BufferStaysUsableAfterAnOverflow) {
    ByteBuffer buffer(6);
    buffer.putShort(7);
    // Only 4 of the 8 bytes remain; the refusal leaves the position at 2, so the int after it
    // still fits exactly.
    EXPECT_THROW(buffer.putLong(1), Buffer::BufferOverflowException);
    buffer.putInt(8);
    buffer.flip();
    EXPECT_EQ(7, buffer.getShort());
    EXPECT_EQ(8, buffer.getInt());
}

// ---- underflow: exact texts, position and limit carried ----

struct UnderflowCase {
    const char* name;
    Bytes data;  // one byte (or more) short of what the read needs
    std::function<void(AbstractByteBuffer&)> get;
    const char* text;
    apr_uint32_t failedAt;  // position reported (and kept) when the read fails
};

// failedAt is where the read stops after consuming its header: 2 bytes for a string's short
// length, 6 for a UTF-8 tag and length, 8 for a Bin length and check word. The Bin word 0xAAAAAAA8
// is 2 XOR 0xAAAAAAAA, so parity passes. The bitset's 9 bits need 2 payload bytes, but only 1
// follows its 4-byte length.
std::vector<UnderflowCase> underflowCases() {
    return {
        {"byte", {}, [](AbstractByteBuffer& b) { b.get(); }, "buffer underflow: get", 0},
        {"bool", {}, [](AbstractByteBuffer& b) { b.getBool(); }, "buffer underflow: get", 0},
        {"bytes", {1, 2},
         [](AbstractByteBuffer& b) {
             apr_byte_t d[3];
             b.get(d, 3);
         },
         "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length", 0},
        {"short", {1}, [](AbstractByteBuffer& b) { b.getShort(); }, "buffer underflow: getShort", 0},
        {"int", {1, 2, 3}, [](AbstractByteBuffer& b) { b.getInt(); }, "buffer underflow: getInt", 0},
        {"long", {1, 2, 3, 4, 5, 6, 7}, [](AbstractByteBuffer& b) { b.getLong(); },
         "buffer underflow: getLong", 0},
        {"float", {1, 2, 3}, [](AbstractByteBuffer& b) { b.getFloat(); },
         "buffer underflow: getFloat", 0},
        {"double", {1, 2, 3, 4, 5, 6, 7}, [](AbstractByteBuffer& b) { b.getDouble(); },
         "buffer underflow: getDouble", 0},
        {"string length", {0}, [](AbstractByteBuffer& b) {
             util::String s;
             b.getString(s);
         },
         "buffer underflow: getShort", 0},
        {"string bytes", {0, 3, 'a', 'b'}, [](AbstractByteBuffer& b) {
             util::String s;
             b.getString(s);
         },
         "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length", 2},
        {"utf8 bytes", {0x04, 0xB9, 0, 0, 0, 3, 'a'}, [](AbstractByteBuffer& b) {
             util::String s;
             b.getUTF8(s);
         },
         "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length", 6},
        {"utf8 view bytes", {0x04, 0xB9, 0, 0, 0, 3, 'a', 'b'},
         [](AbstractByteBuffer& b) { b.getUTF8View(); },
         "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length", 6},
        {"bin bytes", {0, 0, 0, 2, 0xAA, 0xAA, 0xAA, 0xA8, 1}, [](AbstractByteBuffer& b) {
             util::Bin bin(0u);
             b.getBin(bin);
         },
         "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length", 8},
        {"bitset bytes", {0, 0, 0, 9, 1}, [](AbstractByteBuffer& b) { delete b.getBitset(); },
         "buffer underflow: get", 4},
    };
}

TEST(ByteBufferUnderflowTest, ShortReadRaisesItsTextWithPositionAndLimit) {
    for (const UnderflowCase& c : underflowCases()) {
        SCOPED_TRACE(c.name);
        auto buffer = readerOf(c.data);
        try {
            c.get(*buffer);
            ADD_FAILURE() << "no exception";
        } catch (const Buffer::BufferUnderflowException& e) {
            EXPECT_STREQ(c.text, e.what());
            // The exception carries the position where the read failed and the limit, which
            // readerOf made equal to the data size.
            EXPECT_EQ(c.failedAt, e.getPosition());
            EXPECT_EQ(c.data.size(), e.getLimit());
        }
        // The buffer keeps that position, so whatever was consumed before the failure stays
        // consumed.
        EXPECT_EQ(c.failedAt, buffer->position());
    }
}

// ---- strings ----

TEST(ByteBufferStringTest, Utf8Forms) {
    ByteBuffer buffer(64);
    // An empty text gives length 0 and a null one the length field 0xFFFFFFFF. The second argument
    // caps the bytes taken, so "abc" with 2 writes "ab".
    buffer.putUTF8("", 0xFFFFFFFFu);
    buffer.putUTF8(nullptr, 0xFFFFFFFFu);
    buffer.putUTF8("abc", 2);
    buffer.putUTF8("x", 0xFFFFFFFFu);
    EXPECT_EQ((Bytes{0x04, 0xB9, 0, 0, 0, 0,                       //
                     0x04, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF,           //
                     0x04, 0xB9, 0, 0, 0, 2, 'a', 'b',             //
                     0x04, 0xB9, 0, 0, 0, 1, 'x'}),
              written(buffer));
}

TEST(ByteBufferStringTest, Utf8MayCutAMultiByteCharacterAndDoesNotValidate) {
    ByteBuffer buffer(16);
    // The cap counts bytes, so 1 keeps only 0xC3 of a two-byte character; the lone 0xFF is written
    // as it is.
    buffer.putUTF8("\xC3\xA9", 1);
    buffer.putUTF8("\xFF", 0xFFFFFFFFu);
    EXPECT_EQ((Bytes{0x04, 0xB9, 0, 0, 0, 1, 0xC3, 0x04, 0xB9, 0, 0, 0, 1, 0xFF}), written(buffer));
}

TEST(ByteBufferStringTest, Utf8LimitStopsTheScanOfAnUnterminatedText) {
    const char unterminated[3] = {'a', 'b', 'c'};
    ByteBuffer buffer(16);
    // With a cap of 3 the text needs no terminating zero; the scan stops at the cap.
    buffer.putUTF8(unterminated, 3);
    EXPECT_EQ((Bytes{0x04, 0xB9, 0, 0, 0, 3, 'a', 'b', 'c'}), written(buffer));
}

TEST(ByteBufferStringTest, Utf8RoundTrip) {
    ByteBuffer buffer(64);
    buffer.putUTF8("h\xC3\xA9llo", 0xFFFFFFFFu);
    buffer.putUTF8(nullptr, 0xFFFFFFFFu);
    buffer.putUTF8("", 0xFFFFFFFFu);
    buffer.flip();
    util::String out("stale");
    buffer.getUTF8(out);
    EXPECT_TRUE(out.equals("h\xC3\xA9llo"));
    // Both the null form and the empty form read back as empty; out is refilled before the third
    // read so that read is seen to clear it.
    buffer.getUTF8(out);
    EXPECT_EQ(0, out.length());
    out = "stale";
    buffer.getUTF8(out);
    EXPECT_EQ(0, out.length());
    EXPECT_EQ(0u, buffer.remaining());
}

TEST(ByteBufferStringTest, Utf8WithAnotherTagIsRefused) {
    // The tag 0x016F is not the one getUTF8 expects, so it raises a format error instead of
    // reading the text.
    auto buffer = readerOf({0x01, 0x6F, 0, 0, 0, 1, 'a'});
    util::String out;
    try {
        buffer->getUTF8(out);
        FAIL() << "no exception";
    } catch (const Buffer::UTFDataFormatException& e) {
        EXPECT_STREQ("CCSID_UTF8 mismatch", e.what());
    }
    buffer->setPosition(0);
    EXPECT_THROW(buffer->getUTF8View(), Buffer::UTFDataFormatException);
}

TEST(ByteBufferStringTest, Utf8ViewPointsIntoTheStorage) {
    ByteBuffer buffer(64);
    // The counted zero makes the length 4, so the view can be read as a C string.
    buffer.putNullTerminatedUTF8("key", 0xFFFFFFFFu);
    buffer.putUTF8(nullptr, 0xFFFFFFFFu);
    buffer.putInt(99);
    buffer.flip();
    apr_int32_t length = 0;
    const char* view = buffer.getUTF8View(&length);
    EXPECT_EQ(4, length);
    EXPECT_STREQ("key", view);
    // The view points into the buffer's own storage, 6 bytes in, just past the tag and length.
    EXPECT_EQ(reinterpret_cast<const char*>(buffer.array()) + 6, view);
    // The null form yields a null pointer and reports its length as -1, then the int after it
    // still reads.
    EXPECT_EQ(nullptr, buffer.getUTF8View(&length));
    EXPECT_EQ(-1, length);
    EXPECT_EQ(99, buffer.getInt());
}

TEST(ByteBufferStringTest, LenientUtf8ReplacesOnlyInvalidText) {
    ByteBuffer buffer(64);
    buffer.putUTF8("caf\xC3\xA9", 0xFFFFFFFFu);
    buffer.putUTF8("caf\xE9 \xC3\xA9", 0xFFFFFFFFu);
    buffer.flip();
    util::String out;
    buffer.getUTF8Lenient(out);
    EXPECT_TRUE(out.equals("caf\xC3\xA9")) << "valid UTF-8 is kept";
    buffer.getUTF8Lenient(out);
    EXPECT_TRUE(out.equals("caf? ??")) << out.c_str();
}

TEST(ByteBufferStringTest, NullTerminatedUtf8CountsItsZero) {
    ByteBuffer buffer(9);
    buffer.putNullTerminatedUTF8("ab", 0xFFFFFFFFu);
    // "ab" plus its zero gives length 3, filling a buffer of exactly 9 bytes.
    EXPECT_EQ((Bytes{0x04, 0xB9, 0, 0, 0, 3, 'a', 'b', 0}), written(buffer));
    ByteBuffer cut(16);
    // The cap of 1 applies before the zero is added, so 'a' and 0 give length 2; a null text
    // writes the null form whatever the cap.
    cut.putNullTerminatedUTF8("abcd", 1);
    cut.putNullTerminatedUTF8(nullptr, 1);
    EXPECT_EQ((Bytes{0x04, 0xB9, 0, 0, 0, 2, 'a', 0, 0x04, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF}), written(cut));
}

TEST(ByteBufferStringTest, Utf16CountsUnits) {
    const apr_uint16_t units[] = {0x0041, 0x20AC, 0};
    ByteBuffer buffer(64);
    // The length counts 16-bit units, not bytes: two units give length 2 and four payload bytes,
    // high byte first, and a cap of 1 keeps one unit.
    buffer.putUTF16(units, 0xFFFFFFFFu);
    buffer.putUTF16(units, 1);
    buffer.putUTF16(nullptr, 0xFFFFFFFFu);
    EXPECT_EQ((Bytes{0x04, 0xB1, 0, 0, 0, 2, 0x00, 0x41, 0x20, 0xAC,  //
                     0x04, 0xB1, 0, 0, 0, 1, 0x00, 0x41,              //
                     0x04, 0xB1, 0xFF, 0xFF, 0xFF, 0xFF}),
              written(buffer));
}

TEST(ByteBufferStringTest, TaggedStringRecords) {
    ByteBuffer buffer(64);
    buffer.putString(nullptr);
    TaggedString record{"a\0c", 3, 1209};
    // The record's ccsid becomes the tag, high byte first, so 1209 writes 0x04 0xB9. Its length is
    // a count, which keeps the embedded zero. A null record writes tag 0x01 0x6F with length -1.
    buffer.putString(&record);
    TaggedString empty{"", 0, 367};
    buffer.putString(&empty);
    EXPECT_EQ((Bytes{0x01, 0x6F, 0xFF, 0xFF, 0xFF, 0xFF,  //
                     0x04, 0xB9, 0, 0, 0, 3, 'a', 0, 'c',  //
                     0x01, 0x6F, 0, 0, 0, 0}),
              written(buffer));
}

TEST(ByteBufferStringTest, TaggedStringTooLongLeavesTagAndLengthWritten) {
    ByteBuffer buffer(8);
    TaggedString record{"abc", 3, 1209};
    try {
        // The tag and length fit in the 8 bytes but the 3 payload bytes do not.
        buffer.putString(&record);
        FAIL() << "no exception";
    } catch (const Buffer::BufferOverflowException& e) {
        EXPECT_STREQ("buffer overflow: put(apr_byte_t*,apr_uint32_t)", e.what());
    }
    // Unlike the refused puts in the overflow table, this one has already moved the position past
    // its 6 header bytes.
    EXPECT_EQ(6u, buffer.position());
}

TEST(ByteBufferStringTest, TaggedStringSetUtf8) {
    TaggedString record{nullptr, 0, 0};
    // A length of -1 takes the text up to its zero, 5 here, and the call sets the ccsid to 1209; a
    // null text gives length 0 whatever length is passed.
    record.setUtf8("hello", -1);
    EXPECT_EQ(5, record.length);
    EXPECT_EQ(1209, record.ccsid);
    record.setUtf8("hello", 2);
    EXPECT_EQ(2, record.length);
    record.setUtf8(nullptr, 7);
    EXPECT_EQ(0, record.length);
}

TEST(ByteBufferStringTest, LenientAsciiReplacesEveryHighByte) {
    ByteBuffer buffer(64);
    WriteBuffer& writer = buffer;
    // Each byte above 0x7F becomes '?', so a two-byte character gives two marks; a null text
    // writes the null form.
    writer.putASCIILenient("a\xC3\xA9");
    writer.putASCIILenient("plain");
    writer.putASCIILenient(static_cast<const char*>(nullptr));
    EXPECT_EQ((Bytes{0x04, 0xB9, 0, 0, 0, 3, 'a', '?', '?',                  //
                     0x04, 0xB9, 0, 0, 0, 5, 'p', 'l', 'a', 'i', 'n',        //
                     0x04, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF}),
              written(buffer));
}

TEST(ByteBufferStringTest, CountedLenientAscii) {
    const char text[] = {'A', '\xC3', '\xA9', '\0', 'z'};
    ByteBuffer buffer(64);
    // The count includes the embedded zero and the 'z' after it, so all 5 bytes are written; a
    // count of 0 and a null text both write the null form.
    buffer.putASCIILenient(text, 5);
    buffer.putASCIILenient("abc", 0);
    buffer.putASCIILenient(nullptr, 4);
    EXPECT_EQ((Bytes{0x04, 0xB9, 0, 0, 0, 5, 'A', '?', '?', 0, 'z',  //
                     0x04, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF,              //
                     0x04, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF}),
              written(buffer));
    EXPECT_EQ('\xC3', text[1]) << "the caller's text is not touched";
}

TEST(ByteBufferStringTest, NullTerminatedLenientAscii) {
    ByteBuffer buffer(32);
    // The zero is counted: two marks, 'x' and 0 give length 4.
    buffer.putNullTerminatedASCIILenient("\xC3\xA9x");
    buffer.putNullTerminatedASCIILenient(nullptr);
    EXPECT_EQ((Bytes{0x04, 0xB9, 0, 0, 0, 4, '?', '?', 'x', 0,  //
                     0x04, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF}),
              written(buffer));
}

TEST(ByteBufferStringTest, ShortStringForm) {
    ByteBuffer buffer(32);
    buffer.putShort(3);
    buffer.put(reinterpret_cast<const apr_byte_t*>("xyz"), 3);
    buffer.putShort(0);
    buffer.putShort(-5);
    buffer.putInt(77);
    buffer.flip();
    util::String out("previous");
    // shared is made from out before out is overwritten; the check below shows getString gives out
    // new contents while shared keeps its own.
    util::String shared(out);
    buffer.getString(out);
    EXPECT_TRUE(out.equals("xyz"));
    EXPECT_TRUE(shared.equals("previous")) << "a shared text is not written through";
    // A length of 0 gives an empty text; position 7 is 2 plus 3 for "xyz", then 2 for this length.
    buffer.getString(out);
    EXPECT_EQ(0, out.length());
    EXPECT_EQ(7u, buffer.position()) << "an empty string consumes only its length";
    out = "again";
    // -5 also reads as empty and consumes only its 2-byte length, so the int after it still reads
    // as 77.
    buffer.getString(out);
    EXPECT_EQ(0, out.length());
    EXPECT_EQ(77, buffer.getInt());
}

}  // namespace
