#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "masteragent/ReportDecoder.h"
#include "masteragent/ReportReceiver.h"
#include "support/Bytes.h"
#include "support/RecordingVisitor.h"
#include "technology/ws/ReportProtocol.h"
#include "technology/ws/SubAgentProperties.h"
#include "technology/ws/UdpReportSink.h"
#include "util/Blob.h"

namespace {

using bxtest::bigEndian16;
using bxtest::bigEndian32;
using bxtest::bigEndian64;
using masteragent::DecodedReport;
using masteragent::ReportDecoder;
using technology::ws::ReportProtocol;

// Writes one report of every id the protocol knows.
void writeEveryReport(ReportProtocol& writer) {
    writer.beginReportType0(-5);
    writer.addIntAttribute(12, -1);
    writer.addLongAttribute(13, 0x123456789all);
    writer.addStringAttribute(14, "text \xc3\xa9");
    writer.addCheckedStringAttribute(15, "caf\xc3\xa9");
    writer.addStringPairAttribute(16, "key", "");
    // The blob holds a NUL and 0xff, so the decoder must keep all 3 raw bytes rather than stop at
    // the NUL; fields[6] checks this after the loop.
    writer.addBlobAttribute(25, util::Blob("\x00\xff\x10", 3));
    writer.endReportType0();
    writer.beginReportType1(1);
    writer.endReportType1();
    writer.beginReportType2(2);
    writer.addIntAttribute(112, 2);
    writer.endReportType2();
    writer.beginReportType3(3);
    writer.addCheckedStringAttribute(112, "");
    writer.endReportType3();

    // This report has no typed begin/end pair: its body is put straight into the returned buffer
    // and closed with the generic endReport, and it decodes as id 4.
    agent::communication::AbstractByteBuffer* events = writer.beginLiadk();
    events->putInt(17);
    events->putLong(0x0102030405060708ll);
    writer.endReport();

    technology::ws::ReportType5Record five;
    for (int i = 0; i < 3; ++i) {
        five.longs1[i] = i + 1;
        five.ints1[i] = -(i + 1);
        five.longs2[i] = (1ll << 40) + i;
    }
    for (int i = 0; i < 6; ++i) five.ints2[i] = 100 + i;
    writer.writeReportType5(five);

    technology::ws::SubAgentProperties properties;
    properties.slaveAgentId = 0x0000000c12345678ll;
    properties.name = "/var/run/segment";
    // Twenty generated pairs plus the fixed entry below make 21 properties in the id 7 report.
    for (int i = 0; i < 20; ++i) {
        properties.properties.put(util::String().format("key.%d", i), util::String().format("value %d", i * 7));
    }
    properties.properties.put("agent.bootstrap", "not bootstrapped");
    properties.values[0] = -1;
    properties.values[3] = 4;
    writer.writeSubAgentProperties(properties);

    const int32_t state = 6;
    // The state report (id 8) carries the 64-bit agent id and the 32-bit state, which become the
    // "i64:... i32:6" text checked after the loop.
    writer.writeSubAgentState(0x0000000c12345678ll, &state);

    technology::ws::ReportType9Record nine;
    for (int i = 0; i < 3; ++i) nine.longs[i] = -i;
    for (int i = 0; i < 7; ++i) nine.ints[i] = i * 1000;
    writer.writeReportType9(nine);

    technology::ws::ProxyExitRecord proxy;
    proxy.longs[2] = 9;
    proxy.ints[0] = 200;
    proxy.uri = "/index.php";
    proxy.query = "a=1&b=%C3%A9";
    // Nine bytes with an embedded NUL; the decoder must keep all nine, checked as fields[8] of the
    // id 10 datagram.
    proxy.text = util::String("with\0zero", 9);
    proxy.last = -7;
    writer.writeProxyExit(proxy);
}

TEST(ReportDecoderTest, EveryReportReadsTheSameInTheAgentAndInTheStandIn) {
    bxtest::CapturingSink sink;
    ReportProtocol writer(nullptr, &sink);
    writeEveryReport(writer);
    // Ids in the order they are written; 6 is not among them and the decoder refuses it. The sink
    // holds one datagram per report, so both counts must match.
    const std::vector<int> ids = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10};
    ASSERT_EQ(ids.size(), sink.datagrams.size());

    for (size_t i = 0; i < sink.datagrams.size(); ++i) {
        const std::string& datagram = sink.datagrams[i];
        SCOPED_TRACE(ids[i]);
        DecodedReport decoded;
        std::string error;
        ASSERT_TRUE(ReportDecoder::decode(datagram, decoded, error)) << error;
        EXPECT_EQ(ids[i], decoded.id);
        // The size word in the header counts the whole datagram, header included.
        EXPECT_EQ(static_cast<int32_t>(datagram.size()), decoded.size);

        ReportProtocol reader(nullptr, nullptr);
        uint32_t capacity = 0;
        // The reader parses from its own receive buffer, so the datagram is copied there and its
        // length set before parse is called.
        std::memcpy(reader.receiveBuffer(&capacity), datagram.data(), datagram.size());
        reader.setReceivedLength(static_cast<uint32_t>(datagram.size()));
        bxtest::RecordingVisitor visitor;
        // Starts at 1 so that the expected 0 shows parse wrote it; parse returns the bytes it
        // consumed, which must be the whole datagram.
        uint32_t remaining = 1;
        EXPECT_EQ(static_cast<int32_t>(datagram.size()), reader.parse(&visitor, &remaining));
        EXPECT_EQ(0u, remaining);
        ASSERT_EQ(1u, visitor.reports.size());
        EXPECT_EQ(ReportDecoder::describe(decoded), visitor.reports[0]);
    }
    // Spot checks of what both sides agree on, against the values written.
    DecodedReport state;
    std::string error;
    ASSERT_TRUE(ReportDecoder::decode(sink.datagrams[7], state, error));
    EXPECT_EQ("report 8 i64:" + std::to_string(0x0000000c12345678ll) + " i32:6", ReportDecoder::describe(state));
    DecodedReport first;
    ASSERT_TRUE(ReportDecoder::decode(sink.datagrams[0], first, error));
    ASSERT_EQ(7u, first.fields.size());
    EXPECT_EQ("text ??", first.fields[3].text);
    EXPECT_EQ("caf\xc3\xa9", first.fields[4].text);
    EXPECT_EQ(std::string("\x00\xff\x10", 3), first.fields[6].text);
    DecodedReport proxy;
    ASSERT_TRUE(ReportDecoder::decode(sink.datagrams[9], proxy, error));
    EXPECT_EQ(std::string("with\0zero", 9), proxy.fields[8].text);
}

// Ten bytes: the 32-bit version word, the 32-bit total size and the 16-bit id, all big-endian.
std::string header(int32_t size, int16_t id) {
    return bigEndian32(20130703) + bigEndian32(static_cast<uint32_t>(size)) + bigEndian16(static_cast<uint16_t>(id));
}

// Sets the size to header plus body; a 12-byte state body gives 22, the value the bad-version case
// writes by hand.
std::string report(int16_t id, const std::string& body) {
    return header(static_cast<int32_t>(10 + body.size()), id) + body;
}

TEST(ReportDecoderTest, MalformedDatagramsAreRefused) {
    // A well-formed id 8 body: an 8-byte agent id then a 4-byte state, 12 bytes.
    const std::string state = bigEndian64(1) + bigEndian32(3);
    // An attribute item prefix: 8 zero bytes, the type byte 3 and the 16-bit key 1; the string
    // cases follow it with the 16-bit 1209 and a 32-bit length.
    const std::string attr = bigEndian64(0) + std::string(1, '\x03') + bigEndian16(1);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case breaks one rule: the size word must cover the 10-byte header and equal the
    // received length, the id must be known, the body must be used up exactly, and lengths and
    // counts must fit the bytes present, so values near 2^31 or 2^32 are refused rather than read
    // past the end.
    const Case cases[] = {
        {"empty", std::string()},
        {"bad version", bigEndian32(20130704) + bigEndian32(22) + bigEndian16(8) + state},
        {"size 7", header(7, 8) + state},
        {"size larger than received", header(23, 8) + state},
        {"size smaller than received", header(21, 8) + state},
        {"id 6", report(6, state)},
        {"id 11", report(11, state)},
        {"state cut short", report(8, bigEndian64(1))},
        {"bytes after the body", report(8, state + "x")},
        {"item crossing the end", report(0, bigEndian64(0) + std::string(1, '\x01') + bigEndian16(1) + bigEndian16(0))},
        {"unterminated string", report(0, attr + bigEndian16(1209) + bigEndian32(2) + "ab")},
        {"hostile string length", report(0, attr + bigEndian16(1209) + bigEndian32(0x7fffffff) + "ab")},
        {"hostile blob length", report(0, bigEndian64(0) + std::string(1, '\x05') + bigEndian16(1) + bigEndian32(0xfffffff0u))},
        {"hostile property count", report(7, bigEndian64(1) + bigEndian16(1209) + bigEndian32(0) + bigEndian32(0x40000000))},
        {"unknown item type", report(0, bigEndian64(0) + std::string(1, '\x07') + bigEndian16(1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedReport out;
        std::string error;
        EXPECT_FALSE(ReportDecoder::decode(c.bytes, out, error));
        // A refusal must always come with a message.
        EXPECT_FALSE(error.empty());
    }
}

TEST(ReportReceiverTest, TakesReportsFromTheAgentsSinkAndCountsTheRest) {
    masteragent::ReportReceiver receiver;
    // The agent's UDP sink sends straight to the port the receiver bound.
    technology::ws::UdpReportSink sink(nullptr, receiver.port());
    ReportProtocol writer(nullptr, &sink);
    const int32_t state = 1;
    writer.writeSubAgentState(5, &state);
    // A header claiming 30 bytes but sent with only its own 10; it is counted as received and as a
    // failure and is never returned.
    const std::string broken = header(30, 8);
    EXPECT_TRUE(sink.send(broken.data(), broken.size()));
    writer.writeSubAgentState(6, &state);

    DecodedReport got;
    // receive skips the broken datagram and hands back the next valid one, so both reports arrive
    // in sending order.
    ASSERT_TRUE(receiver.receive(got, 5000));
    EXPECT_EQ("report 8 i64:5 i32:1", ReportDecoder::describe(got));
    ASSERT_TRUE(receiver.receive(got, 5000));
    EXPECT_EQ("report 8 i64:6 i32:1", ReportDecoder::describe(got));
    // Three datagrams arrived: the two reports and the broken header.
    EXPECT_EQ(3u, receiver.received());
    EXPECT_EQ(1u, receiver.failures());
    // Nothing is left, so a short wait ends with false.
    EXPECT_FALSE(receiver.receive(got, 10));

    // Only the loopback address may report.
    const std::string good = report(8, bigEndian64(1) + bigEndian32(3));
    const auto* bytes = reinterpret_cast<const unsigned char*>(good.data());
    EXPECT_FALSE(receiver.accept(0x0a000001u, bytes, good.size(), got));
    EXPECT_EQ(1u, receiver.foreign());
    EXPECT_TRUE(receiver.accept(0x7f000001u, bytes, good.size(), got));
}

// A report that already waits is taken without waiting, whatever time is left (none at all, or
// less than it takes to begin).
TEST(ReportReceiverTest, AReportThatWaitsIsTakenWithoutWaiting) {
    masteragent::ReportReceiver receiver;
    technology::ws::UdpReportSink sink(nullptr, receiver.port());
    ReportProtocol writer(nullptr, &sink);
    const int32_t state = 1;
    // Zero and a negative timeout both still return the report already queued, and then false once
    // nothing is left.
    for (int timeout : {0, -5}) {
        SCOPED_TRACE(timeout);
        writer.writeSubAgentState(7, &state);
        DecodedReport got;
        EXPECT_TRUE(receiver.receive(got, timeout));
        EXPECT_EQ("report 8 i64:7 i32:1", ReportDecoder::describe(got));
        EXPECT_FALSE(receiver.receive(got, timeout));
    }
}

}  // namespace
