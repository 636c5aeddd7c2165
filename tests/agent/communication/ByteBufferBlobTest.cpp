/*
 * Checks how ByteBuffer reads the length-prefixed Bin and Bitset forms, and how every
 * length-prefixed read copes with a length larger than the data. Each test writes a layout with
 * the put methods, flips the buffer and reads it back, so a wrong byte count in one read shifts
 * every read after it. The length cases run through a table of read lambdas, each fed a buffer
 * holding exactly its bytes, while an allocation probe records the largest block requested.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "support/LargestAllocation.h"
#include "agent/communication/ByteBuffer.h"
#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/String.h"

using agent::communication::AbstractByteBuffer;
using agent::communication::Buffer;
using agent::communication::ByteBuffer;

namespace {

using Bytes = std::vector<unsigned char>;

// Capacity equals the data size, so the flipped buffer's limit is exactly bytes.size() and can be
// compared with the exception's limit.
std::unique_ptr<ByteBuffer> readerOf(const Bytes& bytes) {
    auto buffer = std::make_unique<ByteBuffer>(static_cast<apr_uint32_t>(bytes.size()));
    buffer->put(bytes.data(), static_cast<apr_uint32_t>(bytes.size()));
    buffer->flip();
    return buffer;
}

// A Bin header is the length followed by the length XORed with 0xAAAAAAAA as a check word; for
// length 3 that word is 0xAAAAAAA9.
void putBinHeader(ByteBuffer& buffer, apr_int32_t length) {
    buffer.putInt(length);
    buffer.putInt(static_cast<apr_int32_t>(static_cast<apr_uint32_t>(length) ^ 0xAAAAAAAAu));
}

// ---- Bin ----

TEST(ByteBufferBinTest, RoundTrip) {
    ByteBuffer buffer(32);
    putBinHeader(buffer, 3);
    const apr_byte_t bytes[] = {7, 8, 9};
    buffer.put(bytes, 3);
    putBinHeader(buffer, 0);
    buffer.putInt(5);
    buffer.flip();

    util::Bin bin(0u);
    EXPECT_EQ(3, buffer.getBin(bin));
    ASSERT_EQ(3u, bin.getLength());
    EXPECT_EQ(Bytes(bytes, bytes + 3), Bytes(bin.getData(), bin.getData() + 3));
    util::Bin empty(0u);
    EXPECT_EQ(0, buffer.getBin(empty));
    EXPECT_EQ(0u, empty.getLength());
    // The trailing int still reads as 5, so the empty Bin consumed only its eight header bytes.
    EXPECT_EQ(5, buffer.getInt());
}

TEST(ByteBufferBinTest, ParityMismatchAfterEightBytes) {
    ByteBuffer buffer(16);
    // The check word should be 2 XOR 0xAAAAAAAA, that is 0xAAAAAAA8, so writing 2 again makes the
    // parity fail.
    buffer.putInt(2);
    buffer.putInt(2);
    buffer.putShort(0x0102);
    buffer.flip();
    util::Bin bin(0u);
    try {
        buffer.getBin(bin);
        FAIL() << "no exception";
    } catch (const Buffer::ParityMismatchException& e) {
        EXPECT_STREQ("Parity mismatch reading Bin", e.what());
    }
    // Both header ints were consumed before the mismatch was found, but the payload was not, and
    // the Bin stays empty.
    EXPECT_EQ(8u, buffer.position());
    EXPECT_EQ(0u, bin.getLength());
}

// ---- Bitset ----

TEST(ByteBufferBitsetTest, ReadsCeilOfBitsOverEightBytes) {
    ByteBuffer buffer(400);
    // 3000 bits round up to 375 bytes, each byte holding its own index.
    buffer.putInt(3000);
    for (int i = 0; i < 375; ++i) {
        buffer.put(static_cast<apr_byte_t>(i));
    }
    buffer.putInt(11);
    buffer.put(static_cast<apr_byte_t>(0x81));
    buffer.put(static_cast<apr_byte_t>(0x04));
    buffer.putInt(0);
    buffer.flip();

    std::unique_ptr<Bitset> big(buffer.getBitset());
    EXPECT_EQ(4u + 375u, buffer.position());
    EXPECT_EQ(3000, big->getSize());
    EXPECT_EQ(200 & 0xFF, big->getByte(200));

    // 11 bits need two bytes. Bits count from the low bit of each byte, so 0x81 sets bits 0 and 7,
    // and 0x04 in the second byte sets bit 10.
    std::unique_ptr<Bitset> odd(buffer.getBitset());
    EXPECT_EQ(16, odd->getSize()) << "the size is rounded up to whole bytes";
    EXPECT_TRUE(odd->isSet(0));
    EXPECT_TRUE(odd->isSet(7));
    EXPECT_TRUE(odd->isSet(10));
    EXPECT_FALSE(odd->isSet(1));

    std::unique_ptr<Bitset> none(buffer.getBitset());
    EXPECT_EQ(0, none->getSize());
    EXPECT_EQ(0u, buffer.remaining());
}

// ---- hostile lengths ----

// A damaged or hostile length must be refused before anything is sized by it: the read raises
// underflow, the target keeps what it held and no large block is ever requested.
struct HostileCase {
    const char* name;
    Bytes data;
    // Runs one read on the buffer; the lambdas that fill a target check in their catch that it
    // kept its old contents, then rethrow.
    std::function<void(AbstractByteBuffer&)> read;
    const char* text;
};

std::vector<HostileCase> hostileCases() {
    auto readString = [](AbstractByteBuffer& b) {
        util::String out("kept");
        try {
            b.getString(out);
        } catch (...) {
            EXPECT_TRUE(out.equals("kept"));
            throw;
        }
    };
    auto readUtf8 = [](AbstractByteBuffer& b) {
        util::String out("kept");
        try {
            b.getUTF8(out);
        } catch (...) {
            EXPECT_TRUE(out.equals("kept"));
            throw;
        }
    };
    auto readLenient = [](AbstractByteBuffer& b) {
        util::String out("kept");
        b.getUTF8Lenient(out);
    };
    auto readBin = [](AbstractByteBuffer& b) {
        util::Bin bin(0u);
        try {
            b.getBin(bin);
        } catch (...) {
            EXPECT_EQ(0u, bin.getCapacity());
            throw;
        }
    };
    auto readBitset = [](AbstractByteBuffer& b) { delete b.getBitset(); };
    const char* bytesText = "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length";
    // Each data array ends well short of its length. The bin case's check word 0xD5555555 is
    // 0x7FFFFFFF XOR 0xAAAAAAAA, so parity passes and only the length can refuse the read. The
    // last two bitset lengths are negative, and a bitset refuses them with underflow.
    return {
        {"string 0x7FFF", {0x7F, 0xFF, 'a'}, readString, bytesText},
        {"utf8 0x7FFFFFFF", {0x04, 0xB9, 0x7F, 0xFF, 0xFF, 0xFF, 'a'}, readUtf8, bytesText},
        {"utf8 0x10000000", {0x04, 0xB9, 0x10, 0x00, 0x00, 0x00}, readUtf8, bytesText},
        {"lenient 0x7FFFFFFF", {0x04, 0xB9, 0x7F, 0xFF, 0xFF, 0xFF}, readLenient, bytesText},
        {"view 0x7FFFFFFF", {0x04, 0xB9, 0x7F, 0xFF, 0xFF, 0xFF},
         [](AbstractByteBuffer& b) { b.getUTF8View(); }, bytesText},
        {"bin 0x7FFFFFFF", {0x7F, 0xFF, 0xFF, 0xFF, 0xD5, 0x55, 0x55, 0x55, 1, 2}, readBin, bytesText},
        {"bitset 0x10000000", {0x10, 0x00, 0x00, 0x00, 1}, readBitset, "buffer underflow: get"},
        {"bitset 0x7FFFFFFF", {0x7F, 0xFF, 0xFF, 0xFF, 1}, readBitset, "buffer underflow: get"},
        {"bitset 0x7FFFFFF9", {0x7F, 0xFF, 0xFF, 0xF9}, readBitset, "buffer underflow: get"},
        {"bitset negative", {0xFF, 0xFF, 0xFF, 0xF8, 1, 2, 3}, readBitset, "buffer underflow: get"},
        {"bitset -1", {0xFF, 0xFF, 0xFF, 0xFF}, readBitset, "buffer underflow: get"},
    };
}

TEST(ByteBufferHostileLengthTest, LengthBeyondTheDataAllocatesNothing) {
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        auto buffer = readerOf(c.data);
        bxtest::LargestAllocation probe;
        try {
            c.read(*buffer);
            ADD_FAILURE() << "no exception";
        } catch (const Buffer::BufferUnderflowException& e) {
            EXPECT_STREQ(c.text, e.what());
            EXPECT_EQ(c.data.size(), e.getLimit());
        }
        // The allocation size is checked only where the probe reports it can measure; the
        // exception and position checks run everywhere.
        if (bxtest::LargestAllocation::available()) {
            EXPECT_LT(probe.bytes(), 4096u);
        }
        // The buffer stays usable: the length itself was consumed, nothing beyond it.
        EXPECT_LE(buffer->position(), 8u);
    }
}

TEST(ByteBufferHostileLengthTest, NegativeLengthsReadAsEmpty) {
    ByteBuffer buffer(64);
    buffer.putShort(-1);
    buffer.putShort(Buffer::CCSID_UTF8);
    buffer.putInt(-7);
    putBinHeader(buffer, -3);
    buffer.putInt(99);
    buffer.flip();
    util::String text("kept");
    // A negative short length, a negative UTF-8 length after the CCSID_UTF8 tag and a Bin length
    // of -3 with a matching check word each give an empty target.
    buffer.getString(text);
    EXPECT_EQ(0, text.length());
    text = "kept";
    buffer.getUTF8(text);
    EXPECT_EQ(0, text.length());
    util::Bin bin(0u);
    // getBin hands the negative length back unchanged; the int 99 after it shows each read
    // consumed only its own header.
    EXPECT_EQ(-3, buffer.getBin(bin));
    EXPECT_EQ(0u, bin.getLength());
    EXPECT_EQ(99, buffer.getInt());
}

}  // namespace
