/*
 * Tests ReportProtocol as a writer and as a reader. As a writer, built with a log and a
 * CapturingSink, it sends each finished report as one datagram. The tests compare those datagrams
 * byte for byte with expectations built by the header, report, utf8, terminated and item helpers
 * from big-endian pieces. As a reader, receive() copies bytes into its receive buffer, and parse()
 * passes reports to a RecordingVisitor and gives the count of bytes left. Malformed input must
 * throw ConnectionError, BufferUnderflowException or UTFDataFormatException and deliver no report.
 * One test checks the static isValidUTF8 on its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/LogCapture.h"
#include "support/RecordingVisitor.h"
#include "technology/ws/ReportProtocol.h"
#include "technology/ws/SubAgentProperties.h"
#include "util/Blob.h"
#include "util/Exceptions.h"

namespace {

using agent::communication::Buffer;
using bxtest::bigEndian16;
using bxtest::bigEndian32;
using bxtest::bigEndian64;
using technology::ws::ReportProtocol;

// The header is 10 bytes: the 4-byte version the reader names in its wrong-version message, a
// 4-byte total size that counts the header, and a 2-byte report id.
std::string header(int32_t size, int16_t id) {
    return bigEndian32(20130703) + bigEndian32(static_cast<uint32_t>(size)) + bigEndian16(static_cast<uint16_t>(id));
}

// A whole report: header with the right size, then the body.
std::string report(int16_t id, const std::string& body) {
    // The size counts the header too: a body of "abc" gives 13.
    return header(static_cast<int32_t>(10 + body.size()), id) + body;
}

std::string utf8(const std::string& text) {
    // Length-prefixed text: the 2-byte tag 1209, a 4-byte byte count, then the bytes with no NUL.
    // Another tag is rejected with "CCSID_UTF8 mismatch".
    return bigEndian16(1209) + bigEndian32(static_cast<uint32_t>(text.size())) + text;
}

// The NUL-terminated form of attribute items.
std::string terminated(const std::string& text) {
    // The count includes the NUL, so "x" is sent with count 2.
    return bigEndian16(1209) + bigEndian32(static_cast<uint32_t>(text.size() + 1)) + text + std::string(1, '\0');
}

std::string item(uint8_t type, int16_t key, const std::string& value) {
    // An attribute item is a type byte, then a 2-byte key, then the value. The write tests use
    // type 1 for int, 2 for long, 3 for string, 4 for string pair and 5 for blob.
    return std::string(1, static_cast<char>(type)) + bigEndian16(static_cast<uint16_t>(key)) + value;
}

// Loads the bytes as a received datagram into the reader.
void receive(ReportProtocol& reader, const std::string& bytes) {
    uint32_t capacity = 0;
    // receiveBuffer gives the writable area and its capacity, and setReceivedLength tells the
    // reader how many bytes are valid. The ASSERT only returns from this helper, so the test goes
    // on after it fails.
    apr_byte_t* target = reader.receiveBuffer(&capacity);
    ASSERT_LE(bytes.size(), capacity);
    std::memcpy(target, bytes.data(), bytes.size());
    reader.setReceivedLength(static_cast<uint32_t>(bytes.size()));
}

struct Fixture : ::testing::Test {
    bxtest::CapturingSink sink;
    bxtest::LogCapture log;
    // The writer sends to sink. The parse tests build separate readers with a null sink.
    ReportProtocol writer{log.get(), &sink};
};

using ReportProtocolWriteTest = Fixture;

// The datagram must match this table byte for byte. Afterwards no report is open, and
// getFinishedSize gives the full 22 bytes.
TEST_F(ReportProtocolWriteTest, SubAgentStateIsTheTwentyTwoBytesOfTheWire) {
    const int32_t state = 3;
    writer.writeSubAgentState(1, &state);
    ASSERT_EQ(1u, sink.datagrams.size());
    const unsigned char expected[] = {0x01, 0x33, 0x2B, 0x8F, 0, 0, 0, 0x16, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), sizeof(expected)), sink.datagrams[0]);
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(22u, writer.getFinishedSize());
}

// A type-5 report is 94 bytes: the 10-byte header and an 84-byte body. longs1[0] = -1 appears as
// all-one bytes at offset 10, and ints2[5] fills the last 4 bytes from offset 90. A type-9 report
// is 62 bytes: 48 zero bytes, then ints[6] as the final int.
TEST_F(ReportProtocolWriteTest, FixedReportsHaveTheirSizes) {
    technology::ws::ReportType5Record five;
    five.longs1[0] = -1;
    five.ints2[5] = 0x7fffffff;
    writer.writeReportType5(five);
    technology::ws::ReportType9Record nine;
    nine.ints[6] = 9;
    writer.writeReportType9(nine);
    ASSERT_EQ(2u, sink.datagrams.size());
    EXPECT_EQ(94u, sink.datagrams[0].size());
    EXPECT_EQ(header(94, 5), sink.datagrams[0].substr(0, 10));
    EXPECT_EQ(bigEndian64(~0ull), sink.datagrams[0].substr(10, 8));
    EXPECT_EQ(bigEndian32(0x7fffffff), sink.datagrams[0].substr(90));
    EXPECT_EQ(62u, sink.datagrams[1].size());
    EXPECT_EQ(header(62, 9) + std::string(24 + 24, '\0') + bigEndian32(9), sink.datagrams[1]);
}

// beginLiadk opens a report with id 4. Ending it with no events sends only the header, and ending
// it again sends nothing.
TEST_F(ReportProtocolWriteTest, EmptyRawEventReportIsTheHeaderAlone) {
    writer.beginLiadk();
    writer.endReport();
    ASSERT_EQ(1u, sink.datagrams.size());
    EXPECT_EQ(header(10, 4), sink.datagrams[0]);
    // Ended reports are not sent twice.
    writer.endReport();
    EXPECT_EQ(1u, sink.datagrams.size());
}

// The filler leaves exactly 1000 bytes free. flushLiadkIfFull sends only when fewer than 1000
// remain, so at 1000 it does nothing. After one more byte, 999 remain, and it sends a datagram of
// BUFFER_SIZE - 999 bytes. It then reopens an id-4 report, whose position 10 is just past the new
// header.
TEST_F(ReportProtocolWriteTest, FlushKeepsAThousandBytesFree) {
    agent::communication::AbstractByteBuffer* events = writer.beginLiadk();
    const std::string first(ReportProtocol::BUFFER_SIZE - 10 - 1000, 'a');
    events->put(reinterpret_cast<const apr_byte_t*>(first.data()), static_cast<apr_uint32_t>(first.size()));
    ASSERT_EQ(1000u, events->remaining());
    writer.flushLiadkIfFull();
    EXPECT_TRUE(sink.datagrams.empty());
    EXPECT_EQ(1000u, events->remaining());

    events->put(static_cast<apr_byte_t>('b'));
    ASSERT_EQ(999u, events->remaining());
    writer.flushLiadkIfFull();
    ASSERT_EQ(1u, sink.datagrams.size());
    EXPECT_EQ(ReportProtocol::BUFFER_SIZE - 999, sink.datagrams[0].size());
    EXPECT_EQ(header(static_cast<int32_t>(ReportProtocol::BUFFER_SIZE - 999), 4) + first + "b", sink.datagrams[0]);
    // A new raw report is open behind it.
    EXPECT_TRUE(writer.isOpen());
    EXPECT_EQ(10u, events->position());
    events->put(static_cast<apr_byte_t>('c'));
    writer.endReport();
    ASSERT_EQ(2u, sink.datagrams.size());
    EXPECT_EQ(header(11, 4) + "c", sink.datagrams[1]);
}

// Attributes count only while a type-2 report is open, so the calls before begin and after end are
// dropped. The body starts with the 8-byte value given to begin (7). A blob item carries a 4-byte
// length before its bytes, and the second endReportType2 sends nothing.
TEST_F(ReportProtocolWriteTest, AttributesOutsideAReportAreIgnored) {
    writer.addIntAttribute(1, 2);
    writer.addStringAttribute(1, "x");
    writer.beginReportType2(7);
    writer.addIntAttribute(12, -5);
    writer.addLongAttribute(13, 1ll << 40);
    writer.addBlobAttribute(14, util::Blob("\x00\x01", 2));
    writer.endReportType2();
    writer.addIntAttribute(1, 2);
    writer.endReportType2();
    ASSERT_EQ(1u, sink.datagrams.size());
    const std::string body = bigEndian64(7) + item(1, 12, bigEndian32(static_cast<uint32_t>(-5))) +
                             item(2, 13, bigEndian64(1ull << 40)) + item(5, 14, bigEndian32(2) + std::string("\x00\x01", 2));
    EXPECT_EQ(report(2, body), sink.datagrams[0]);
}

// The failed string starts at position 21: a 10-byte header, the 8-byte begin value and a 3-byte
// item head. The overflow is logged as severe and closes the report, so the later attribute and
// the end call have no effect. The next begin starts a whole report again.
TEST_F(ReportProtocolWriteTest, AnAttributeThatDoesNotFitDropsTheReport) {
    writer.beginReportType0(1);
    const std::string big(ReportProtocol::BUFFER_SIZE, 'x');
    writer.addStringAttribute(12, big.c_str());
    EXPECT_FALSE(writer.isOpen());
    writer.addIntAttribute(13, 1);
    writer.endReportType0();
    EXPECT_TRUE(sink.datagrams.empty());
    EXPECT_TRUE(log.has("ReportProtocol: BufferOverflowException. Position: 21, Limit: 65500, Tried to write 65503 bytes"))
        << log.text();
    EXPECT_EQ("severe", log.levelOf("ReportProtocol: BufferOverflowException. Position: 21, Limit: 65500, Tried to write 65503 bytes"));

    // The next report is whole again.
    writer.beginReportType0(2);
    writer.addIntAttribute(13, 1);
    writer.endReportType0();
    ASSERT_EQ(1u, sink.datagrams.size());
    EXPECT_EQ(report(0, bigEndian64(2) + item(1, 13, bigEndian32(1))), sink.datagrams[0]);
}

TEST_F(ReportProtocolWriteTest, LenientAndCheckedStrings) {
    const char* valid = "caf\xc3\xa9";
    const char* invalid = "bad\xff!";
    writer.beginReportType1(0);
    writer.addStringAttribute(12, valid);
    writer.addCheckedStringAttribute(13, valid);
    writer.addCheckedStringAttribute(14, invalid);
    writer.addStringPairAttribute(15, valid, "plain");
    writer.endReportType1();
    ASSERT_EQ(1u, sink.datagrams.size());
    const std::string body = bigEndian64(0) + item(3, 12, terminated("caf??")) + item(3, 13, terminated(valid)) +
                             item(3, 14, terminated("bad?!")) + item(4, 15, terminated("caf??") + terminated("plain"));
    EXPECT_EQ(report(1, body), sink.datagrams[0]);
    EXPECT_EQ("warning", log.levelOf("Unexpected invalid UTF-8 'bad\xff!' => discarding non-ASCII chars"));
    EXPECT_EQ(1, log.count("Unexpected invalid UTF-8"));
}

// A registration is report 7. Its body is the 8-byte id, the name, a 4-byte pair count, the pairs
// in the properties map's iteration order, then four 8-byte values with values[3] last. These
// texts carry no NUL.
TEST_F(ReportProtocolWriteTest, RegistrationCarriesThePropertiesInMapOrder) {
    technology::ws::SubAgentProperties properties;
    properties.slaveAgentId = 0x0000000c00000001ll;
    properties.name = "/tmp/segment";
    properties.properties.put("agent.version", "7.2.0.1697");
    properties.properties.put("subagent.pid", "42");
    properties.values[3] = 5;
    writer.writeSubAgentProperties(properties);
    ASSERT_EQ(1u, sink.datagrams.size());
    std::string pairs;
    for (const auto& entry : properties.properties) {
        pairs += utf8(entry.first.c_str()) + utf8(entry.second.c_str());
    }
    const std::string body = bigEndian64(0x0000000c00000001ull) + utf8("/tmp/segment") + bigEndian32(2) + pairs +
                             bigEndian64(0) + bigEndian64(0) + bigEndian64(0) + bigEndian64(5);
    EXPECT_EQ(report(7, body), sink.datagrams[0]);
    EXPECT_TRUE(log.has("sending sub agent properties: property count = 2"));
    EXPECT_TRUE(log.has("new property: subagent.pid - 42"));
}

// A name longer than the buffer makes writeSubAgentProperties throw and leaves no report open, so
// a later endReport has nothing to send.
TEST_F(ReportProtocolWriteTest, ATypedReportThatDoesNotFitIsNeverSent) {
    technology::ws::SubAgentProperties properties;
    properties.name = util::String(std::string(ReportProtocol::BUFFER_SIZE, 'n').c_str());
    EXPECT_THROW(writer.writeSubAgentProperties(properties), Buffer::BufferOverflowException);
    EXPECT_FALSE(writer.isOpen());
    // A stray end operation does not send the half-written report.
    writer.endReport();
    EXPECT_TRUE(sink.datagrams.empty());
}

// isValidUTF8 checks only the byte structure: allowed lead bytes and the right number of
// continuation bytes. Surrogates and overlong three-byte forms pass. C0 and C1 leads, leads from
// F5 up, a stray continuation, a missing continuation at the end and a non-continuation byte all
// fail.
TEST(ReportProtocolUtf8Test, ByteStructure) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xed\xa0\x80", true},       // a surrogate: not tested
        {"\xe0\x80\x80", true},       // overlong three-byte form: not tested
        {"\xc0\xaf", false},          // C0 and C1 never lead
        {"\xc1\xbf", false},
        {"\xf5\x80\x80\x80", false},  // beyond the range
        {"\xff", false},
        {"\x80", false},              // continuation without a lead
        {"\xc3", false},              // pending at the end
        {"\xe2\x82", false},
        {"\xe2\x41\x82", false},      // an announced byte that is not a continuation
        {"\xf0\x9f\x98", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(bxtest::escapeBytes(c.text));
        EXPECT_EQ(c.valid, ReportProtocol::isValidUTF8(c.text));
    }
    // A null pointer counts as valid. The length overload reads past an embedded NUL, so the 0xff
    // after it is still caught.
    EXPECT_TRUE(ReportProtocol::isValidUTF8(nullptr));
    EXPECT_FALSE(ReportProtocol::isValidUTF8("a\0\xff", 3));
}

using ReportProtocolParseTest = Fixture;

// Each case uses a fresh reader, with remaining preset to 99; after the throw it must be 0 and the
// visitor must have recorded nothing. Offset 18 in the messages is the first item after the
// 10-byte header and the 8-byte value. Sizes below 10 and ids outside the accepted set fail as
// ConnectionError. A size larger than the received bytes, or fields cut short by the size, fail as
// underflow. A string attribute must hold its NUL inside the counted length, so even an empty one
// is "unterminated". Blob lengths and property counts are checked against what remains before
// anything is read.
TEST_F(ReportProtocolParseTest, MalformedDatagramsAreRejected) {
    enum Expect { Connection, Underflow, Utf };
    struct Case {
        const char* name;
        std::string bytes;
        Expect expect;
        const char* message;
    };
    const std::string state = bigEndian64(1) + bigEndian32(3);
    const Case cases[] = {
        {"bad version", bigEndian32(20130702) + bigEndian32(22) + bigEndian16(8) + state, Connection,
         "Wrong protocol version number: 20130702 received (20130703 expected)"},
        {"shorter than a version", std::string("\x01\x33", 2), Underflow, nullptr},
        {"size 7", header(7, 8) + state, Connection, "Invalid package size: 7"},
        {"size 9", header(9, 8) + state, Connection, "Invalid package size: 9"},
        {"negative size", header(-1, 8) + state, Connection, "Invalid package size: -1"},
        {"size larger than received", header(23, 8) + state, Underflow, "Buffer does not contain complete message"},
        {"id 6", report(6, state), Connection, "Received package with invalid header report id 6 and size 22"},
        {"id 11", report(11, state), Connection, "Received package with invalid header report id 11 and size 22"},
        {"negative id", report(-2, state), Connection, "Received package with invalid header report id -2 and size 22"},
        {"state cut by its size", header(18, 8) + state, Underflow, nullptr},
        {"unknown item type", report(0, bigEndian64(0) + item(9, 1, bigEndian32(0))), Connection, "Invalid data type: 9"},
        {"int item crossing the end", report(0, bigEndian64(0) + item(1, 1, bigEndian16(0))), Connection,
         "Attribute item at offset 18 crosses the end of the report"},
        {"item header crossing the end", report(0, bigEndian64(0) + std::string(2, '\x01')), Connection,
         "Attribute item at offset 18 crosses the end of the report"},
        {"item crossing into the next report", header(10 + 8 + 3 + 2, 0) + bigEndian64(0) + item(2, 1, bigEndian16(0)) +
                                                   bigEndian32(0) + bigEndian16(0),
         Connection, "Attribute item at offset 18 crosses the end of the report"},
        {"unterminated string", report(0, bigEndian64(0) + item(3, 1, utf8("abc"))), Connection,
         "Unterminated string in attribute item"},
        {"empty attribute string", report(0, bigEndian64(0) + item(3, 1, utf8(""))), Connection,
         "Unterminated string in attribute item"},
        {"string length beyond the report", report(0, bigEndian64(0) + item(3, 1, bigEndian16(1209) + bigEndian32(0x7fffffff) + "a")),
         Connection, "Attribute item at offset 18 crosses the end of the report"},
        {"string with another tag", report(0, bigEndian64(0) + item(3, 1, bigEndian16(367) + bigEndian32(1) + std::string(1, '\0'))),
         Utf, "CCSID_UTF8 mismatch"},
        {"negative blob", report(0, bigEndian64(0) + item(5, 1, bigEndian32(0xffffffffu))), Connection, "Inconsistent blob"},
        {"hostile blob length", report(0, bigEndian64(0) + item(5, 1, bigEndian32(0x7fffffffu) + "ab")), Connection,
         "Inconsistent blob"},
        {"hostile property count", report(7, bigEndian64(1) + utf8("n") + bigEndian32(0x7fffffffu) + utf8("k")), Connection,
         "Invalid property count: 2147483647"},
        {"negative property count", report(7, bigEndian64(1) + utf8("n") + bigEndian32(0xffffffffu)), Connection,
         "Invalid property count: -1"},
        {"hostile name length", report(7, bigEndian64(1) + bigEndian16(1209) + bigEndian32(0x7ffffff0u) + "n"), Underflow,
         nullptr},
        {"hostile proxy text length", report(10, std::string(36, '\0') + bigEndian16(1209) + bigEndian32(60000) + "u"),
         Underflow, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bxtest::RecordingVisitor visitor;
        ReportProtocol reader(log.get(), nullptr);
        receive(reader, c.bytes);
        // The value 99 shows that parse resets remaining even when it throws.
        uint32_t remaining = 99;
        try {
            reader.parse(&visitor, &remaining);
            ADD_FAILURE() << "accepted";
        } catch (const util::ConnectionError& e) {
            EXPECT_EQ(Connection, c.expect) << e.what();
            if (c.message != nullptr) {
                EXPECT_STREQ(c.message, e.what());
            }
        } catch (const Buffer::BufferUnderflowException& e) {
            EXPECT_EQ(Underflow, c.expect) << e.what();
            if (c.message != nullptr) {
                EXPECT_STREQ(c.message, e.what());
            }
        } catch (const Buffer::UTFDataFormatException& e) {
            EXPECT_EQ(Utf, c.expect) << e.what();
            EXPECT_STREQ(c.message, e.what());
        }
        EXPECT_EQ(0u, remaining);
        EXPECT_TRUE(visitor.reports.empty());
    }
}

// Only 8 bytes arrive, yet the version error with code 70024 comes first, so the version is
// checked before the size field is read.
TEST_F(ReportProtocolParseTest, VersionIsCheckedBeforeTheSize) {
    ReportProtocol reader(log.get(), nullptr);
    receive(reader, bigEndian32(1) + bigEndian32(3));
    bxtest::RecordingVisitor visitor;
    try {
        reader.parse(&visitor, nullptr);
        FAIL();
    } catch (const util::ConnectionError& e) {
        EXPECT_EQ(70024, e.getCode());
        EXPECT_STREQ("Wrong protocol version number: 1 received (20130703 expected)", e.what());
    }
}

// parse handles one report per call and returns its size (13, then 14), setting remaining to the
// bytes that follow it. The visitor gets only the raw bytes inside each report's size.
TEST_F(ReportProtocolParseTest, RawEventsEndWithTheReport) {
    // Two reports in one buffer: the first one's raw bytes stop at its size.
    const std::string bytes = report(4, "abc") + report(4, "defg");
    ReportProtocol reader(log.get(), nullptr);
    receive(reader, bytes);
    bxtest::RecordingVisitor visitor;
    uint32_t remaining = 0;
    EXPECT_EQ(13, reader.parse(&visitor, &remaining));
    EXPECT_EQ(14u, remaining);
    EXPECT_EQ(14, reader.parse(&visitor, &remaining));
    EXPECT_EQ(0u, remaining);
    EXPECT_EQ((std::vector<std::string>{"report 4 raw:616263", "report 4 raw:64656667"}), visitor.reports);
}

// The key "a" arrives twice, so the map keeps two entries and the later value "3". The 32 zero
// bytes are the four 8-byte values. The log still shows the received count of 3.
TEST_F(ReportProtocolParseTest, RepeatedPropertyKeyKeepsTheLaterValue) {
    const std::string body = bigEndian64(2) + utf8("seg") + bigEndian32(3) + utf8("a") + utf8("1") + utf8("b") + utf8("2") +
                             utf8("a") + utf8("3") + std::string(32, '\0');
    ReportProtocol reader(log.get(), nullptr);
    receive(reader, report(7, body));
    bxtest::RecordingVisitor visitor;
    reader.parse(&visitor, nullptr);
    ASSERT_EQ(1u, visitor.properties.size());
    const technology::ws::SubAgentProperties& got = visitor.properties[0];
    EXPECT_EQ(2u, got.properties.size());
    ASSERT_NE(nullptr, got.properties.get("a"));
    EXPECT_STREQ("3", got.properties.get("a")->c_str());
    EXPECT_TRUE(log.has("receiving sub agent properties: : slaveAgentId = 2, property count = 3"));
    EXPECT_TRUE(log.has("received new property: a - 3"));
}

// Report 10 starts with 36 zero bytes, which the visitor shows as three i64 and three i32 fields.
// The URI "/p\xff" is invalid, so its non-ASCII byte becomes '?', and the warning shows the
// original bytes in hex. The valid UTF-8 query text is kept as it is, and the third text reaches
// the visitor unchanged despite its 0xff byte.
TEST_F(ReportProtocolParseTest, ProxyExitTextsThatAreNotUtf8BecomeAscii) {
    const std::string body = std::string(36, '\0') + utf8("/p\xff") + utf8("q=\xc3\xa9") + utf8("t\xff") + bigEndian32(1);
    ReportProtocol reader(log.get(), nullptr);
    receive(reader, report(10, body));
    bxtest::RecordingVisitor visitor;
    reader.parse(&visitor, nullptr);
    ASSERT_EQ(1u, visitor.reports.size());
    EXPECT_EQ("report 10 i64:0 i64:0 i64:0 i32:0 i32:0 i32:0 str:" + bxtest::RecordingVisitor::hex("/p?") + " str:" +
                  bxtest::RecordingVisitor::hex("q=\xc3\xa9") + " str:" + bxtest::RecordingVisitor::hex("t\xff") + " i32:1",
              visitor.reports[0]);
    EXPECT_EQ("warning",
              log.levelOf("ReportProtocol::parse: URI in proxy exit contains invalid UTF-8 => discarding non-ASCII chars: 2f 70 ff "));
}

// With no visitor, the report is skipped and parse still returns its 22 bytes and sets remaining
// to 0, logging at fine level.
TEST_F(ReportProtocolParseTest, WithoutVisitorTheReportIsSkipped) {
    ReportProtocol reader(log.get(), nullptr);
    receive(reader, report(8, bigEndian64(1) + bigEndian32(3)));
    uint32_t remaining = 5;
    EXPECT_EQ(22, reader.parse(nullptr, &remaining));
    EXPECT_EQ(0u, remaining);
    EXPECT_EQ("fine", log.levelOf("Skipping event for inactive sink"));
}

// The visitor's raw-event buffer holds only 2 bytes, while the report carries 3, so parse throws a
// ConnectionError instead of cutting the data.
TEST_F(ReportProtocolParseTest, OversizeRawReportForASmallTarget) {
    struct Small : bxtest::RecordingVisitor {
        agent::communication::ByteBuffer tiny{2};
        agent::communication::AbstractByteBuffer* beginLiadk() override { return &tiny; }
    } visitor;
    ReportProtocol reader(log.get(), nullptr);
    receive(reader, report(4, "abc"));
    try {
        reader.parse(&visitor, nullptr);
        FAIL();
    } catch (const util::ConnectionError& e) {
        EXPECT_STREQ("Oversize REPORT_LIADK, not enough buffer space to process it", e.what());
    }
}

}  // namespace
