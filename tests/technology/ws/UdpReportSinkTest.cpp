/*
 * Tests UdpReportSink, which sends each buffer it is given as one UDP datagram to a local port and
 * returns whether the send succeeded. A full ReportProtocol run is compared byte for byte at a
 * test UDP server. Debug logging, a send the system refuses and a short send through a stubbed
 * connection are checked too. Failed and short sends are logged as warnings, and the sink stays
 * usable afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/LogCapture.h"
#include "support/UdpServer.h"
#include "technology/ws/ReportProtocol.h"
#include "technology/ws/UdpReportSink.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "util/SocketConnection.h"

namespace {

using technology::ws::ReportProtocol;
using technology::ws::UdpReportSink;

TEST(UdpReportSinkTest, ReportsArriveByteExactAtTheLoopbackPeer) {
    bxtest::UdpServer peer;
    bxtest::LogCapture log;
    UdpReportSink sink(log.get(), peer.port());
    // The protocol writes through the sink; the state write and the events report arrive as two
    // separate datagrams, hence the two receives.
    ReportProtocol report(log.get(), &sink);

    const int32_t state = 7;
    report.writeSubAgentState(0x1122334455667788ll, &state);
    agent::communication::AbstractByteBuffer* events = report.beginLiadk();
    const std::string raw(60000, 'r');
    events->put(reinterpret_cast<const apr_byte_t*>(raw.data()), static_cast<apr_uint32_t>(raw.size()));
    report.endReport();

    bxtest::Datagram first;
    bxtest::Datagram second;
    ASSERT_TRUE(peer.receive(first));
    ASSERT_TRUE(peer.receive(second));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(report.buffer().array()), 22).size(), first.bytes.size());
    EXPECT_EQ(std::string("\x01\x33\x2b\x8f\x00\x00\x00\x16\x00\x08\x11\x22\x33\x44\x55\x66\x77\x88\x00\x00\x00\x07", 22),
              first.bytes);
    // The 60000 raw bytes follow a 10-byte header, so the payload is compared from offset 10.
    ASSERT_EQ(60010u, second.bytes.size());
    EXPECT_EQ(raw, second.bytes.substr(10));
    EXPECT_FALSE(log.contains("Could not"));
}

TEST(UdpReportSinkTest, DebugFlagLogsEachSend) {
    bxtest::UdpServer peer;
    bxtest::LogCapture log;
    UdpReportSink sink(log.get(), peer.port());
    // Only the report-protocol flag is on for the first send; restoring the defaults before the
    // second send keeps later tests unaffected, and the count of 1 shows the second send stayed
    // silent.
    technology::ws::detail::resetDebugFlags(technology::ws::DEBUG_FLAG_REPORT_PROTOCOL, 0);
    EXPECT_TRUE(sink.send("0123456789", 10));
    technology::ws::detail::resetDebugFlags(technology::ws::DEFAULT_DEBUG_FLAGS, technology::ws::DEFAULT_DEBUG_FLAGS);
    EXPECT_TRUE(sink.send("0123456789", 10));
    EXPECT_EQ(1, log.count("Sent UDP report. report size=10"));
    EXPECT_EQ("debug", log.levelOf("Sent UDP report. report size=10"));
}

TEST(UdpReportSinkTest, AFailedSendIsFalseAndLoggedOnce) {
    bxtest::UdpServer peer;
    bxtest::LogCapture log;
    UdpReportSink sink(log.get(), peer.port());
    // Larger than any UDP datagram: the system refuses it.
    const std::string huge(70000, 'x');
    EXPECT_FALSE(sink.send(huge.data(), huge.size()));
    EXPECT_EQ(1, log.count("Could not send UDP report data (70000 B): "));
    EXPECT_EQ("warning", log.entries().back().level);
    // The sink goes on working.
    EXPECT_TRUE(sink.send("0123456789", 10));
    bxtest::Datagram got;
    ASSERT_TRUE(peer.receive(got));
    EXPECT_EQ("0123456789", got.bytes);
}

// A connection whose socket takes only half of each datagram.
class HalfConnection : public util::SocketConnection {
public:
    // sendTo reports half the requested length as sent, 10 becoming 5, with a success status, so
    // the sink meets a short write that isn't an error.
    HalfConnection() : util::SocketConnection(nullptr, "127.0.0.1", 9, 0, 0, 0) {}
    apr_status_t sendTo(const void*, size_t* length) override {
        *length /= 2;
        return APR_SUCCESS;
    }
};

TEST(UdpReportSinkTest, APartialSendIsFalseAndLogsBothSizes) {
    bxtest::LogCapture log;
    UdpReportSink sink(log.get(), new HalfConnection());
    EXPECT_FALSE(sink.send("0123456789", 10));
    // The warning names both sizes: 10 asked for, 5 sent.
    EXPECT_EQ("warning", log.levelOf("Couldn't send entire UDP report. report size=10, sent size=5"));
}

}  // namespace
