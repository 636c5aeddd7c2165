/*
 * Exercises an event buffer that writes big-endian numbers, varints and tagged strings into
 * fixed-size buffers taken from a test pool, and chains another buffer when one fills. The cases
 * check where the chain splits. Byte arrays run across buffers, but each number, group of numbers
 * or encoded character moves whole into the next buffer and leaves the old buffer's tail unused.
 * Each table case gets its own pool, so its output starts at offset zero. written() or
 * EventPool::bytes reads the whole chain back, and hex() renders it for comparison. The last tests
 * send the same writes through the bridge class and compare the result with a plain byte buffer.
 */
#include "agent/communication/EventBuffer.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/communication/Buffer.h"
#include "agent/communication/ByteBuffer.h"
#include "agent/communication/EventBufferBridge.h"
#include "agent/TestNodeAttachment.h"
#include "support/EventPool.h"
#include "support/Bytes.h"

namespace {

using agent::communication::Buffer;
using agent::communication::EventBuffer;
using agent::communication::EventBufferBridge;
using bxtest::EventPool;

// Renders each byte as two uppercase hex digits, with single spaces between bytes, so {0x04, 0xB9}
// becomes "04 B9" and an empty input gives an empty string. Iterating as unsigned char keeps bytes
// of 0x80 and up from being shifted as negative values.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class EventBufferTest : public ::testing::Test {
protected:
    // pool_ is declared before event_, so it is built first and event_ can take its first buffer
    // from it. The tests bear out the pool's arguments as buffer size and buffer count: here,
    // sixteen 96-byte buffers.
    EventBufferTest() : pool_(96, 16), event_(pool_.getBuffer(1)) {}

    // Returns the bytes of the whole chain in order, without the unused tails that whole items
    // leave behind in earlier buffers.
    std::string written() const { return EventPool::bytes(event_); }

    EventPool pool_;
    EventBuffer* event_;
};

TEST_F(EventBufferTest, PayloadFillingTheFirstBufferUsesOneBufferAndOneMoreByteLinksASecond) {
    // An int of 4 bytes plus 92 bytes exactly fills the 96-byte buffer, so no second buffer is
    // linked yet. One more byte forces the link and makes the length 97, and the 8-byte long then
    // brings it to 105.
    event_->putInt(7);
    event_->putBytes(std::string(92, 'x').data(), 92);
    EXPECT_EQ(nullptr, event_->nextInChain());
    EXPECT_EQ(96u, event_->getEventLength());
    EXPECT_EQ(1u, pool_.taken());

    event_->put(static_cast<apr_byte_t>(1));
    ASSERT_NE(nullptr, event_->nextInChain());
    EXPECT_EQ(97u, event_->getEventLength());
    EXPECT_EQ(2u, pool_.taken());
    event_->putLong(5);
    EXPECT_EQ(105u, event_->getEventLength());
}

TEST_F(EventBufferTest, WholeItemsMoveToANewBufferAndTheRestOfTheOldOneStaysOutside) {
    // 93 bytes leave 3 free, too few for the 4-byte int, so the int goes whole into a new buffer.
    // The first buffer stays at 93 used, the length counts only written bytes (97), and written()
    // leaves out the 3 idle bytes.
    event_->putBytes(std::string(93, 'a').data(), 93);
    event_->putInt(0x01020304);
    EXPECT_EQ(93u, event_->getUsed());
    EXPECT_EQ(97u, event_->getEventLength());
    EXPECT_EQ(std::string(93, 'a') + "\x01\x02\x03\x04", written());

    // The same for the grouped and varint items: none is ever split.
    EventBuffer* second = event_->nextInChain();
    // The second buffer already holds the int's 4 bytes, and 72 more leave 20. The 24 bytes of
    // three longs therefore move on, and the second buffer stays at 76.
    event_->putBytes(std::string(96 - 4 - 20, 'b').data(), 96 - 4 - 20);
    event_->putLongs(1, 2, 3);
    EXPECT_EQ(96u - 20, second->getUsed());
    // The third buffer holds the 24 bytes of longs, and 69 more leave 3, so the 11-byte zigzag
    // pair lands whole in a fourth buffer.
    event_->putBytes(std::string(96 - 24 - 3, 'c').data(), 96 - 24 - 3);
    event_->putZigzag64s(-1, INT64_MIN);  // 1 + 10 bytes
    EXPECT_EQ(11u, event_->nextInChain()->nextInChain()->nextInChain()->getUsed());
}

TEST_F(EventBufferTest, AByteArraySpansBuffersAndCountsExactlyItsLength) {
    // The 4-byte int plus 250 array bytes split as 96, 96 and 62 across three buffers with no
    // gaps, so the length is exactly 254.
    event_->putInt(1);
    std::string array;
    for (int i = 0; i < 250; ++i) {
        array += static_cast<char>(i);
    }
    event_->putBytes(array.data(), 250);
    EXPECT_EQ(254u, event_->getEventLength());
    EXPECT_EQ(3u, pool_.taken());
    EXPECT_EQ(bxtest::bigEndian32(1) + array, written());
}

TEST_F(EventBufferTest, NoFreeBufferRaisesOverflowAndKeepsWhatWasWritten) {
    // This pool has two 96-byte buffers, and the 150 bytes occupy both. Only 42 of the next 100
    // fit before the pool runs dry, and those 42 stay counted: 192 = 150 + 42.
    EventPool small(96, 2);
    EventBuffer* event = small.getBuffer(1);
    event->putBytes(std::string(150, 'z').data(), 150);
    try {
        event->putBytes(std::string(100, 'y').data(), 100);
        FAIL() << "no overflow";
    } catch (const Buffer::BufferOverflowException& e) {
        EXPECT_STREQ("no buffer available", e.what());
    }
    EXPECT_EQ(192u, event->getEventLength());
}

TEST_F(EventBufferTest, NumberForms) {
    // Captureless lambdas convert to the plain function pointer in write, which lets the cases sit
    // in an ordinary array.
    struct Case {
        const char* name;
        void (*write)(EventBuffer*);
        const char* expected;
    };
    // Zigzag maps -1 to 1, 1 to 2 and 64 to 128, and the varint then stores seven bits per byte
    // with the high bit meaning more follows. For example, 300 is 0x12C, which gives 0x2C|0x80 =
    // AC followed by 02.
    const Case cases[] = {
        {"zigzag32 -1", [](EventBuffer* e) { e->putZigzag32(-1); }, "01"},
        {"zigzag32 1", [](EventBuffer* e) { e->putZigzag32(1); }, "02"},
        {"zigzag32 64", [](EventBuffer* e) { e->putZigzag32(64); }, "80 01"},
        {"zigzag32 min", [](EventBuffer* e) { e->putZigzag32(INT32_MIN); }, "FF FF FF FF 0F"},
        {"two zigzag32", [](EventBuffer* e) { e->putZigzag32s(-1, 1); }, "01 02"},
        {"zigzag64 min", [](EventBuffer* e) { e->putZigzag64(INT64_MIN); }, "FF FF FF FF FF FF FF FF FF 01"},
        {"varint32 300", [](EventBuffer* e) { e->putVarint32(300); }, "AC 02"},
        {"int16", [](EventBuffer* e) { e->putShort(-2); }, "FF FE"},
        {"two int32", [](EventBuffer* e) { e->putInts(1, -1); }, "00 00 00 01 FF FF FF FF"},
        {"int64", [](EventBuffer* e) { e->putLong(0x0102030405060708LL); }, "01 02 03 04 05 06 07 08"},
        {"float", [](EventBuffer* e) { e->putFloat(1.0f); }, "3F 80 00 00"},
        {"double", [](EventBuffer* e) { e->putDouble(-2.0); }, "C0 00 00 00 00 00 00 00"},
        {"three bytes", [](EventBuffer* e) { e->put3Bytes(1, 2, 3); }, "01 02 03"},
        {"skip", [](EventBuffer* e) { e->skip(2); }, "00 00"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh pool, so every encoding starts at offset 0 of an empty chain and
        // the expected hex is the entire output.
        EventPool pool(96, 4);
        EventBuffer* event = pool.getBuffer(1);
        c.write(event);
        EXPECT_EQ(c.expected, hex(EventPool::bytes(event))) << c.name;
    }
}

TEST_F(EventBufferTest, StringForms) {
    // These arrays are static so that the captureless lambdas can read them. The units are 'A', é,
    // the euro sign and a lone high surrogate, ended by 0.
    static const apr_uint16_t utf16[] = {0x41, 0xE9, 0x20AC, 0xD83D, 0};
    static const apr_uint16_t emptyUnits[] = {0};
    struct Case {
        const char* name;
        void (*write)(EventBuffer*);
        const char* expected;
    };
    // Each string is written as a two-byte tag, then a big-endian int32 byte length (FF FF FF FF,
    // or -1, for null), then the bytes. 04 B9 and 01 6F are 1209 and 367 written big-endian, the
    // same values putTaggedString takes. The limit counts characters: "ébc" with max 2 gives 3
    // bytes, and putASCII turns the two-byte é into one '?'. The lone surrogate is encoded by
    // itself as ED A0 BD.
    const Case cases[] = {
        {"utf8 ab", [](EventBuffer* e) { e->putUTF8("ab", 100); }, "04 B9 00 00 00 02 61 62"},
        {"utf8 null", [](EventBuffer* e) { e->putUTF8(nullptr, 100); }, "04 B9 FF FF FF FF"},
        {"utf8 empty", [](EventBuffer* e) { e->putUTF8("", 100); }, "04 B9 00 00 00 00"},
        {"utf8 max 0", [](EventBuffer* e) { e->putUTF8("ab", 0); }, "04 B9 00 00 00 00"},
        {"utf8 max counts characters", [](EventBuffer* e) { e->putUTF8("\xC3\xA9" "bc", 2); },
         "04 B9 00 00 00 03 C3 A9 62"},
        {"ascii", [](EventBuffer* e) { e->putASCII("A\xC3\xA9", 2); }, "01 6F 00 00 00 02 41 3F"},
        {"ascii null", [](EventBuffer* e) { e->putASCII(nullptr, 2); }, "01 6F FF FF FF FF"},
        {"utf16", [](EventBuffer* e) { e->putUTF16(utf16, 100); },
         "04 B9 00 00 00 09 41 C3 A9 E2 82 AC ED A0 BD"},
        {"utf16 limited", [](EventBuffer* e) { e->putUTF16(utf16, 2); }, "04 B9 00 00 00 03 41 C3 A9"},
        {"utf16 empty", [](EventBuffer* e) { e->putUTF16(emptyUnits, 5); }, "04 B9 00 00 00 00"},
        {"tagged", [](EventBuffer* e) { e->putTaggedString("xy", 2, 367); }, "01 6F 00 00 00 02 78 79"},
        {"tagged null", [](EventBuffer* e) { e->putTaggedString(nullptr, 2, 367); }, "01 6F FF FF FF FF"},
        {"tagged empty", [](EventBuffer* e) { e->putTaggedString("xy", 0, 1209); }, "04 B9 00 00 00 00"},
        {"tagged no record", [](EventBuffer* e) { e->putTaggedString(nullptr); }, "00 00 FF FF FF FF"},
    };
    for (const Case& c : cases) {
        EventPool pool(96, 4);
        EventBuffer* event = pool.getBuffer(1);
        c.write(event);
        EXPECT_EQ(c.expected, hex(EventPool::bytes(event))) << c.name;
    }
}

TEST_F(EventBufferTest, BadUtf8RaisesAfterTheTag) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The first case has a stray continuation byte; the others are lead bytes of 2-, 3- and 4-byte
    // sequences cut short by the end of the string.
    const Case cases[] = {
        {"a\x80", "illegal utf8 encoding"},
        {"\xC3", "illegal utf8 encoding of 2 bytes character"},
        {"\xE2\x82", "illegal utf8 encoding of 3 bytes character"},
        {"\xF0\x9F\x98", "illegal utf8 encoding of 4 bytes character"},
    };
    for (const Case& c : cases) {
        EventPool pool(96, 4);
        EventBuffer* event = pool.getBuffer(1);
        // ADD_FAILURE is used instead of FAIL so that a case which does not throw still lets the
        // remaining cases run.
        try {
            event->putUTF8(c.text, 100);
            ADD_FAILURE() << c.message;
        } catch (const Buffer::UTFDataFormatException& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        // After the throw only the tag is in the buffer: neither the length nor any partial text
        // was written.
        EXPECT_EQ("04 B9", hex(EventPool::bytes(event)));
    }
}

TEST_F(EventBufferTest, Utf16SequencesStayWholeInOneBuffer) {
    static const apr_uint16_t euro[] = {0x20AC, 0};
    // 88 bytes leave 8. The tag and length take 6 of them, and the euro sign's 3 UTF-8 bytes do
    // not fit in the last 2, so they start the next buffer and this one stays at 94.
    event_->putBytes(std::string(88, 'a').data(), 88);
    event_->putUTF16(euro, 10);  // 2 + 4 fit, then three bytes where two remain
    EXPECT_EQ(94u, event_->getUsed());
    EXPECT_EQ(std::string(88, 'a') + "\x04\xB9" + bxtest::bigEndian32(3) + "\xE2\x82\xAC", written());
}

TEST_F(EventBufferTest, FinishPutsTheLengthInFrontOfTheType) {
    // The payload is 4 + 300 = 304 = 0x130 bytes. finish writes that length into the first int's
    // top three bytes and keeps the type 0x26 in its low byte.
    event_->putInt(0x26);
    event_->putBytes(std::string(300, 'p').data(), 300);
    ASSERT_TRUE(event_->finish());
    EXPECT_EQ("00 01 30 26", hex(written().substr(0, 4)));
    EXPECT_EQ(0x26, event_->getEventType());
}

TEST(EventBufferLimitTest, AnEventLongerThanAFrameDoesNotFinish) {
    // Buffers here are 64 KiB. The 16777216-byte event needs 256 of them, and the pool has 258.
    const apr_uint32_t size = 65536;
    EventPool pool(size, 258);
    EventBuffer* event = pool.getBuffer(1);
    event->putInt(1);
    std::string chunk(size, 'q');
    // This fills the event to one byte past MAX_EVENT_LENGTH. The expected total of 16777216 makes
    // that limit 2^24 - 1, the most the three length bytes can hold.
    apr_uint32_t left = EventBuffer::MAX_EVENT_LENGTH + 1 - 4;
    while (left > 0) {
        apr_uint32_t n = left < size ? left : size;
        event->putBytes(chunk.data(), n);
        left -= n;
    }
    EXPECT_EQ(16777216u, event->getEventLength());
    EXPECT_FALSE(event->finish());
    // The refused finish leaves the first byte as putInt(1) wrote it.
    EXPECT_EQ(0, event->data()[0]);
}

TEST_F(EventBufferTest, BridgeForwardsToTheEvent) {
    EventBufferBridge bridge(event_);
    EXPECT_EQ(0u, bridge.position());
    EXPECT_EQ(0u, bridge.remaining());
    bridge.putBool(true);
    bridge.putShort(2);
    bridge.putInt(3);
    bridge.putLong(4);
    bridge.putUTF8("ab", 0xFFFFFFFFu);
    agent::communication::TaggedString record{"xy", 2, 367};
    bridge.putString(&record);
    agent::communication::ByteBuffer source(16);
    source.putInt(0x0A0B0C0D);
    bridge.put(source);
    // A bool takes one byte and a short two. putUTF8 is tagged 04 B9, the record keeps its own tag
    // 367 (01 6F), and put(source) appends the 4 bytes the byte buffer holds.
    EXPECT_EQ("01 00 02 00 00 00 03 00 00 00 00 00 00 00 04 04 B9 00 00 00 02 61 62 01 6F 00 00 00 02 78 79 0A 0B 0C 0D",
              hex(written()));
}

// The lenient writers used to write nothing, which shifted every later field of an attachment.
TEST_F(EventBufferTest, BridgeLenientWritersWriteTheLenientForm) {
    EventBufferBridge bridge(event_);
    // Lenient ASCII counts bytes and replaces each non-ASCII byte, so é gives two '?' and a length
    // of 3; it tags with 04 B9, unlike putASCII. Null, empty and a limit of 0 all write length -1
    // rather than 0.
    bridge.putASCIILenient("A\xC3\xA9");
    bridge.putASCIILenient("xyz", 2);
    bridge.putASCIILenient(nullptr);
    bridge.putASCIILenient("");
    bridge.putASCIILenient("abc", 0);
    EXPECT_EQ("04 B9 00 00 00 03 41 3F 3F 04 B9 00 00 00 02 78 79 04 B9 FF FF FF FF 04 B9 FF FF FF FF 04 B9 FF FF FF FF",
              hex(written()));
}

TEST_F(EventBufferTest, AnAttachmentWritesTheSameBlockThroughTheBridgeAsIntoAByteBuffer) {
    agent::TestNodeAttachment attachment;
    attachment.setFailed(true);
    attachment.setMessage("assertion failed");
    attachment.setClassName("CartTest");
    // The byte buffer's content is read from array() up to position() and must match the bridge's
    // chain byte for byte.
    agent::communication::ByteBuffer plain(256);
    attachment.write(plain);
    EventBufferBridge bridge(event_);
    attachment.write(bridge);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.array()), plain.position()), written());
}

}  // namespace
