// The framed wire primitives of util::Connection, as a loopback peer receives them and as they
// decode scripted peer bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "agent/communication/TaggedString.h"
#include "support/Bytes.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/SocketConnection.h"

namespace {

using util::Connection;
using util::SocketConnection;

// Builds a byte string from values 0 to 255, so expected wire bytes can be spelled out in hex.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

std::string int32Bytes(uint32_t v) { return bxtest::bigEndian32(v); }

// Opens a new plain TCP connection to the server; bufferSize is the output buffer capacity, which
// the buffering test sets to 8.
std::unique_ptr<SocketConnection> connectTo(const bxtest::TcpServer& server, util::Log* log = nullptr,
                                            int32_t bufferSize = 65536) {
    std::unique_ptr<SocketConnection> connection(
        new SocketConnection(log, "127.0.0.1", server.port(), 5000000, 5000000, bufferSize));
    connection->connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP);
    return connection;
}

// One write case: a name for the trace, the calls made on the connection and the exact bytes the
// peer must receive.
struct WriteCase {
    const char* name;
    std::function<void(Connection&)> write;
    std::string expected;
};

TEST(ConnectionWriteTest, EveryPrimitiveArrivesByteForByte) {
    const std::string longText(40000, 'a');
    const std::string taggedLong(40000, 't');
    util::Bin threeBytes("\x01\x02\x03", 3);
    util::Bin emptyBlob;
    util::Bin dataBlob("xyz", 3);
    // Bits 0, 1 and 9 of 10: only the first whole byte, 0x03, goes on the wire.
    Bitset tenBits(10);
    tenBits.set(0);
    tenBits.set(1);
    tenBits.set(9);
    Bitset manyBits(4000);
    for (int i = 0; i < 4000; i += 3) {
        manyBits.set(i);
    }
    // 4000 bits fill exactly 500 bytes, so the whole bitset is sent and this copy of its storage
    // is the expected body.
    const std::string manyBitsBytes(reinterpret_cast<const char*>(manyBits.getBytes()), 500);

    // Integers travel big-endian. A string is a 2-byte CCSID (0x016F is 367, 0x04B9 is 1209,
    // 0x01F4 is 500), a 4-byte length and the bytes. Null is length -1 with no body, and
    // writeString and writeUTF8String cut at 32767 (0x7FFF), while a tagged string of 40000
    // (0x9C40) is sent whole. A blob is its length, the length XOR 0xAAAAAAAA (3 gives 0xAAAAAAA9)
    // and the bytes. A bitset is its bit count and then count / 8 whole bytes, with bit 0 in the
    // low bit of the first byte.
    const std::vector<WriteCase> cases = {
        {"writeByte", [](Connection& c) { c.writeByte(0x7F); }, bytes({0x7F})},
        {"putByte", [](Connection& c) { c.putByte(0xFF); }, bytes({0xFF})},
        {"writeBool", [](Connection& c) { c.writeBool(true); c.writeBool(false); }, bytes({1, 0})},
        {"writeShort", [](Connection& c) { c.writeShort(-2); }, bytes({0xFF, 0xFE})},
        {"writeInt", [](Connection& c) { c.writeInt(0x01020304); }, bytes({1, 2, 3, 4})},
        {"writeInt negative", [](Connection& c) { c.writeInt(-1); }, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"writeLong", [](Connection& c) { c.writeLong(INT64_C(0x0102030405060708)); },
         bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"writeBytes", [](Connection& c) { c.writeBytes("ab\0c", 4); }, std::string("ab\0c", 4)},
        {"writeBytes negative length", [](Connection& c) { c.writeBytes("abc", -3); }, ""},
        {"writeBinData", [&](Connection& c) { c.writeBinData(dataBlob); }, "xyz"},
        {"writeString ASCII default", [](Connection& c) { c.writeString("hi"); },
         bytes({0x01, 0x6F, 0, 0, 0, 2}) + "hi"},
        {"writeString cut at 32767", [&](Connection& c) { c.writeString(longText.c_str()); },
         bytes({0x01, 0x6F, 0, 0, 0x7F, 0xFF}) + std::string(32767, 'a')},
        {"writeString null", [](Connection& c) { c.writeString(nullptr); },
         bytes({0x01, 0x6F, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"writeString empty", [](Connection& c) { c.writeString(""); }, bytes({0x01, 0x6F, 0, 0, 0, 0})},
        {"writeString with CCSID 1209", [](Connection& c) { c.setCcsid(1209); c.writeString("x"); },
         bytes({0x04, 0xB9, 0, 0, 0, 1}) + "x"},
        {"writeASCIIString ignores the connection's CCSID",
         [](Connection& c) { c.setCcsid(1209); c.writeASCIIString("x"); },
         bytes({0x01, 0x6F, 0, 0, 0, 1}) + "x"},
        {"writeASCIIString null", [](Connection& c) { c.writeASCIIString(nullptr); },
         bytes({0x01, 0x6F, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"writeUTF8String", [](Connection& c) { c.writeUTF8String("\xC3\xA9t\xC3\xA9"); },
         bytes({0x04, 0xB9, 0, 0, 0, 5}) + "\xC3\xA9t\xC3\xA9"},
        {"writeUTF8String cut at 32767", [&](Connection& c) { c.writeUTF8String(longText.c_str()); },
         bytes({0x04, 0xB9, 0, 0, 0x7F, 0xFF}) + std::string(32767, 'a')},
        {"writeUTF8String null", [](Connection& c) { c.writeUTF8String(nullptr); },
         bytes({0x04, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"writeEncodedString keeps NULs", [](Connection& c) { c.writeEncodedString("a\0b", 3, 500); },
         bytes({0x01, 0xF4, 0, 0, 0, 3}) + std::string("a\0b", 3)},
        {"writeTaggedString",
         [](Connection& c) {
             agent::communication::TaggedString text{};
             // setUtf8 tags the text with CCSID 1209; with -1 the sent length comes out as 6, the
             // text's own length.
             text.setUtf8("tagged", -1);
             c.writeTaggedString(text);
         },
         bytes({0x04, 0xB9, 0, 0, 0, 6}) + "tagged"},
        {"writeTaggedString is not cut",
         [&](Connection& c) {
             // Built with CCSID 367 and length 40000; the tag and length are sent as given.
             agent::communication::TaggedString text{taggedLong.c_str(), 40000, 367};
             c.writeTaggedString(text);
         },
         bytes({0x01, 0x6F, 0, 0, 0x9C, 0x40}) + taggedLong},
        {"writeTaggedString null",
         [](Connection& c) {
             // A null text still sends its CCSID 1209, then the -1 length and no body.
             agent::communication::TaggedString text{nullptr, -1, 1209};
             c.writeTaggedString(text);
         },
         bytes({0x04, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"writeBin", [&](Connection& c) { c.writeBin(&threeBytes); },
         bytes({0, 0, 0, 3, 0xAA, 0xAA, 0xAA, 0xA9, 1, 2, 3})},
        {"writeBin null", [](Connection& c) { c.writeBin(nullptr); },
         bytes({0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA})},
        {"writeBin empty", [&](Connection& c) { c.writeBin(&emptyBlob); },
         bytes({0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA})},
        {"writeBitset drops the partial byte", [&](Connection& c) { c.writeBitset(tenBits); },
         bytes({0, 0, 0, 10, 0x03})},
        {"writeBitset of 4000 bits", [&](Connection& c) { c.writeBitset(manyBits); },
         int32Bytes(4000) + manyBitsBytes},
        {"writeBitset empty", [](Connection& c) { c.writeBitset(Bitset(0)); }, bytes({0, 0, 0, 0})},
    };

    // One server serves every case. Each case uses its own connection and flushes, because close
    // drops unsent output. It then waits until i + 1 connections are finished, so received(i)
    // holds exactly this case's bytes.
    bxtest::TcpServer server(bxtest::Script().readToEnd());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::unique_ptr<SocketConnection> connection = connectTo(server);
        cases[i].write(*connection);
        connection->flush();
        connection->close();
        ASSERT_TRUE(server.waitForFinished(i + 1));
        EXPECT_EQ(server.received(i), cases[i].expected);
    }
    EXPECT_TRUE(server.failures().empty());
}

TEST(ConnectionWriteTest, BufferedBytesPrecedeALargeBlockAndTheBufferShrinksBack) {
    bxtest::TcpServer server(bxtest::Script().readToEnd());
    std::unique_ptr<SocketConnection> connection = connectTo(server, nullptr, 8);
    const std::string block(100, 'B');
    connection->writeInt(1);
    // The int fits in the 8-byte buffer and is held there.
    EXPECT_EQ(4u, connection->getBufferedLength());
    // Larger than the buffer: goes straight out, after the buffered int.
    connection->writeBytes(block.data(), static_cast<int32_t>(block.size()));
    // The 4 buffered bytes went out ahead of the 100-byte block, leaving the buffer empty.
    EXPECT_EQ(0u, connection->getBufferedLength());
    connection->writeInt(2);
    connection->writeInt(3);
    connection->writeShort(4);  // no room: the two ints go out first
    // 4 + 4 = 8 filled the buffer; the short's 2 bytes did not fit, so the 8 were sent and only
    // the short stays buffered.
    EXPECT_EQ(2u, connection->getBufferedLength());
    connection->flush();
    // After flush the capacity is still 8, the size given at connect.
    EXPECT_EQ(8u, connection->getBufferCapacity());
    connection->close();
    ASSERT_TRUE(server.waitForFinished(1));
    EXPECT_EQ(server.received(0), int32Bytes(1) + block + int32Bytes(2) + int32Bytes(3) + bytes({0, 4}));
}

TEST(ConnectionWriteTest, CloseDropsUnsentOutput) {
    bxtest::TcpServer server(bxtest::Script().readToEnd());
    std::unique_ptr<SocketConnection> connection = connectTo(server);
    connection->writeInt(7);
    connection->close();
    // Closing discards the 4 buffered bytes rather than sending them, so the peer receives
    // nothing.
    EXPECT_EQ(0u, connection->getBufferedLength());
    ASSERT_TRUE(server.waitForFinished(1));
    EXPECT_EQ("", server.received(0));
}

// ---- reading ----

class ConnectionReadTest : public ::testing::Test {
protected:
    // Connects to a server that sends the bytes, then waits until the client closes.
    std::unique_ptr<SocketConnection> serve(const std::string& peerBytes, util::Log* log = nullptr) {
        server_.reset(new bxtest::TcpServer(bxtest::Script().send(peerBytes).readToEnd()));
        return connectTo(*server_, log);
    }

    // Owned by the fixture so the server outlives the connection, which the test body destroys
    // first.
    std::unique_ptr<bxtest::TcpServer> server_;
};

TEST_F(ConnectionReadTest, EveryPrimitiveDecodesThePeerBytes) {
    // On this side readString and readStringInto take a 2-byte length, not the CCSID and 4-byte
    // length that writeString sends.
    const std::string stream = bytes({0x9A}) +                             // readByte
                               bytes({0x00, 0x02}) +                       // readBool x2
                               bytes({0xFF, 0xFE}) +                       // readShort
                               bytes({0x80, 0, 0, 1}) +                    // readInt
                               bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}) +  // readLong
                               bytes({0, 5}) + std::string("a\0b\0c", 5) +  // readString, NULs kept
                               bytes({0, 3}) + "xyz" +                      // readStringInto
                               bytes({0, 0, 0, 3, 0xAA, 0xAA, 0xAA, 0xA9, 7, 8, 9}) +  // readBin
                               bytes({0, 0, 0, 10, 0x03, 0x02}) +           // readBitset: 2 bytes
                               bytes({0, 0, 0, 8, 0x81});                   // readBitset: 1 byte
    std::unique_ptr<SocketConnection> connection = serve(stream);

    // readByte's result compares equal to 0x9A (154), so the byte is not sign-extended.
    EXPECT_EQ(0x9A, connection->readByte());
    EXPECT_FALSE(connection->readBool());
    // Any non-zero byte, here 0x02, reads as true.
    EXPECT_TRUE(connection->readBool());
    EXPECT_EQ(-2, connection->readShort());
    // 0x80000001 as a signed 32-bit value is INT32_MIN + 1.
    EXPECT_EQ(INT32_MIN + 1, connection->readInt());
    EXPECT_EQ(-2, connection->readLong());

    util::String text("previous");
    // The 5 bytes replace "previous" whole, NULs included, so length() counts past them.
    connection->readString(text);
    EXPECT_EQ(5, text.length());
    EXPECT_EQ(0, std::memcmp(text.c_str(), "a\0b\0c", 5));

    char buffer[8] = "-------";
    EXPECT_EQ(3, connection->readStringInto(buffer, 3));
    EXPECT_STREQ("xyz----", buffer);  // no terminator added

    util::Bin* blob = nullptr;
    // readBin allocates a new Bin sized exactly to the 3 bytes and hands it to the caller, who
    // must delete it.
    EXPECT_EQ(3, connection->readBin(&blob));
    ASSERT_NE(nullptr, blob);
    std::unique_ptr<util::Bin> owned(blob);
    EXPECT_EQ(3u, blob->getLength());
    EXPECT_EQ(3u, blob->getCapacity());
    EXPECT_EQ(0, std::memcmp(blob->getData(), "\x07\x08\x09", 3));

    // Count 10 reads ceil(10 / 8) = 2 bytes, 0x03 and 0x02, giving bits 0, 1 and 9, and the size
    // comes back rounded up to 16. Unlike writeBitset, the partial byte is read.
    std::unique_ptr<Bitset> ten(connection->readBitset());
    ASSERT_NE(nullptr, ten);
    EXPECT_EQ(16, ten->getSize());
    EXPECT_TRUE(ten->isSet(0));
    EXPECT_TRUE(ten->isSet(1));
    EXPECT_TRUE(ten->isSet(9));
    EXPECT_EQ(3, ten->countSetBits());

    // Count 8 reads one byte; 0x81 sets bits 0 and 7.
    std::unique_ptr<Bitset> eight(connection->readBitset());
    EXPECT_EQ(8, eight->getSize());
    EXPECT_TRUE(eight->isSet(0));
    EXPECT_TRUE(eight->isSet(7));
    EXPECT_TRUE(connection->isConnected());
}

TEST_F(ConnectionReadTest, EmptyAndNegativeStringLengthsLeaveTheTargetAlone) {
    // Lengths 0 and 0xFFFF (-1 as a signed 16-bit value) for readString, then 0 for
    // readStringInto.
    std::unique_ptr<SocketConnection> connection = serve(bytes({0, 0, 0xFF, 0xFF, 0, 0}));
    util::String text("kept");
    connection->readString(text);
    EXPECT_EQ(util::String("kept"), text);
    connection->readString(text);
    EXPECT_EQ(util::String("kept"), text);
    char buffer[4] = "abc";
    // No bytes are copied and the buffer keeps its content.
    EXPECT_EQ(0, connection->readStringInto(buffer, 3));
    EXPECT_STREQ("abc", buffer);
}

TEST_F(ConnectionReadTest, StringLongerThanTheBufferFailsAndCloses) {
    // Length 4 exceeds the 3 allowed; 0xFFFF, which readString treats as negative, counts as too
    // long here too.
    const std::vector<std::string> lengths = {bytes({0, 4}), bytes({0xFF, 0xFF})};
    for (const std::string& length : lengths) {
        std::unique_ptr<SocketConnection> connection = serve(length + "abcd");
        char buffer[4];
        try {
            connection->readStringInto(buffer, 3);
            FAIL() << "no error";
        } catch (const util::ConnectionError& e) {
            // Code 12 carries the system's message for it, and the connection is closed after the
            // error.
            EXPECT_EQ(12, e.getCode());
            EXPECT_STREQ("The passed buffer is too small to receive the string, 12, Cannot allocate memory", e.what());
        }
        EXPECT_FALSE(connection->isConnected());
    }
}

TEST_F(ConnectionReadTest, BinParityMismatchAnswersMinusOneAndReadsNothingMore) {
    bxtest::TempDir dir;
    util::Log log(nullptr);
    log.setConsoleLevel(util::Log::NONE);
    log.setLevel(util::Log::FINEST);
    // Logs only to a file at FINEST so the protocol message can be read back; log.flush() before
    // reading makes sure it is written.
    ASSERT_EQ(0, log.setLogFile(false, dir.file("conn.log").c_str(), 1000000, false, true));

    std::unique_ptr<SocketConnection> connection =
        serve(bytes({0, 0, 0, 3, 0xAA, 0xAA, 0xAA, 0xAA}) + int32Bytes(0x11223344), &log);
    util::Bin* blob = nullptr;
    // A mismatch answers -1 without reading the announced 3 bytes and without closing.
    EXPECT_EQ(-1, connection->readBin(&blob));
    EXPECT_EQ(nullptr, blob);
    EXPECT_TRUE(connection->isConnected());
    // The next field is the one after the parity word.
    EXPECT_EQ(0x11223344, connection->readInt());
    log.flush();
    EXPECT_NE(std::string::npos,
              bxtest::TempDir::read(dir.file("conn.0.log"))
                  .find("readBin: protocol error due to parity mismatch (length:3 parity:-1431655766)"));
}

TEST_F(ConnectionReadTest, BinOfLengthZeroOrBelowLeavesTheBlobAlone) {
    std::unique_ptr<SocketConnection> connection =
        serve(bytes({0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}) + bytes({0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}) +
              int32Bytes(0xFFFFFFFEu) + int32Bytes(0xFFFFFFFEu ^ 0xAAAAAAAAu) + int32Bytes(5));
    util::Bin* none = nullptr;
    EXPECT_EQ(0, connection->readBin(&none));
    EXPECT_EQ(nullptr, none);
    util::Bin given("abc", 3);
    util::Bin* target = &given;
    // Length 0 leaves an existing blob as it was, with its 3 bytes.
    EXPECT_EQ(0, connection->readBin(&target));
    EXPECT_EQ(3u, given.getLength());
    // A negative length with good parity comes back as the result itself, -2. No body is read and
    // the pointer stays null, so the next readInt finds 5.
    EXPECT_EQ(-2, connection->readBin(&none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(5, connection->readInt());
}

TEST_F(ConnectionReadTest, BinIntoAGivenBlobReplacesItsContent) {
    std::unique_ptr<SocketConnection> connection = serve(bytes({0, 0, 0, 2, 0xAA, 0xAA, 0xAA, 0xA8}) + "hi");
    util::Bin given("previous content", 16);
    util::Bin* target = &given;
    // readBin refills the blob it is given and the pointer still points at it; length and capacity
    // both become 2.
    EXPECT_EQ(2, connection->readBin(&target));
    EXPECT_EQ(&given, target);
    EXPECT_EQ(2u, given.getLength());
    EXPECT_EQ(2u, given.getCapacity());
    EXPECT_EQ(0, std::memcmp(given.getData(), "hi", 2));
}

// A blob whose storage cannot be had, as a huge announced length would give.
class UnallocatableBin : public util::Bin {
public:
    // Lengths up to 1000 go to util::Bin; larger ones throw std::bad_alloc without allocating
    // anything.
    void setLength(unsigned n) override {
        if (n > 1000) {
            throw std::bad_alloc();
        }
        util::Bin::setLength(n);
    }
};

TEST_F(ConnectionReadTest, BinThatCannotBeAllocatedRaisesAndCloses) {
    std::unique_ptr<SocketConnection> connection =
        serve(int32Bytes(0x7FFFFFF0u) + int32Bytes(0x7FFFFFF0u ^ 0xAAAAAAAAu) + "some of the bytes");
    UnallocatableBin blob;
    util::Bin* target = &blob;
    try {
        connection->readBin(&target);
        FAIL() << "no error";
    } catch (const util::ConnectionError& e) {
        // readBin turns std::bad_alloc into a ConnectionError with code 12 and closes the
        // connection; the blob stays empty.
        EXPECT_EQ(12, e.getCode());
        EXPECT_STREQ("readBin() ... cannot allocate blob, 12, Cannot allocate memory", e.what());
    }
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(0u, blob.getLength());
}

TEST_F(ConnectionReadTest, BitsetWithANegativeOrAbsurdCountRaisesAndCloses) {
    // As signed counts, all-ones is -1 and 0x80000000 is INT32_MIN; 0x7FFFFFFF and MAX_BITSET_BITS
    // + 1 lie above the limit.
    const std::vector<uint32_t> counts = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu,
                                          uint32_t(Connection::MAX_BITSET_BITS) + 1};
    for (uint32_t count : counts) {
        SCOPED_TRACE(count);
        std::unique_ptr<SocketConnection> connection = serve(int32Bytes(count) + "trailing bytes");
        try {
            delete connection->readBitset();
            FAIL() << "no error";
        } catch (const util::ConnectionError& e) {
            // Each is answered with code 71, Protocol error, and the connection is closed.
            EXPECT_EQ(71, e.getCode());
            EXPECT_STREQ("readBitset() ... invalid bit count, 71, Protocol error", e.what());
        }
        EXPECT_FALSE(connection->isConnected());
    }
}

TEST_F(ConnectionReadTest, BitsetOfTheLargestAcceptedCountReadsEveryByte) {
    const int32_t count = Connection::MAX_BITSET_BITS;
    // The body is count / 8 bytes, with bit 0 and the highest bit set.
    std::string body(static_cast<size_t>(count / 8), '\0');
    body[0] = 1;
    body[body.size() - 1] = static_cast<char>(0x80);
    std::unique_ptr<SocketConnection> connection = serve(int32Bytes(static_cast<uint32_t>(count)) + body + "tail");
    std::unique_ptr<Bitset> bits(connection->readBitset());
    EXPECT_EQ(count, bits->getSize());
    EXPECT_EQ(2, bits->countSetBits());
    EXPECT_TRUE(bits->isSet(count - 1));
    // The next byte is the 't' of "tail", so readBitset took exactly count / 8 body bytes.
    EXPECT_EQ('t', connection->readByte());
}

TEST_F(ConnectionReadTest, ReadingPastThePeersEndRaisesEndOfFile) {
    // No readToEnd: the server sends two bytes and ends, so a 4-byte readInt runs out.
    server_.reset(new bxtest::TcpServer(bxtest::Script().send(bytes({0, 1}))));
    std::unique_ptr<SocketConnection> connection = connectTo(*server_);
    try {
        connection->readInt();
        FAIL() << "no error";
    } catch (const util::ConnectionError& e) {
        // APR_EOF is 70014, with APR's text "End of file found", raised from receiveExact; the
        // connection is closed too.
        EXPECT_EQ(APR_EOF, e.getCode());
        EXPECT_STREQ("receiveExact() ... error reading, 70014, End of file found", e.what());
    }
    EXPECT_FALSE(connection->isConnected());
}

}  // namespace
