// Connecting, time-outs, error texts, datagrams and closing of util::SocketConnection.
#include <apr_network_io.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/Bytes.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/TestCertificateAuthority.h"
#include "support/TlsServer.h"
#include "support/UdpServer.h"
#include "util/AprPool.h"
#include "util/AprSocket.h"
#include "util/Exceptions.h"
#include "util/SSLSocket.h"
#include "util/SocketConnection.h"

namespace {

using util::SocketConnection;

// A port nothing listens on: a server's port after it stopped.
uint16_t closedPort() {
    // Starts a server on a free port and stops it at once, so that right afterwards the port has
    // no listener.
    bxtest::TcpServer server{bxtest::Script()};
    const uint16_t port = server.port();
    server.stop();
    return port;
}

// Runs the action and returns the ConnectionError it throws; when nothing is thrown it records a
// failure and returns an error with code 0, so the caller's checks fail plainly instead of
// crashing.
template <typename Action>
util::ConnectionError expectConnectionError(Action action) {
    try {
        action();
    } catch (const util::ConnectionError& e) {
        return e;
    }
    ADD_FAILURE() << "no ConnectionError";
    return util::ConnectionError("none", 0);
}

TEST(SocketConnectionTest, RefusedConnectNamesTheCallTheStatusAndItsMeaning) {
    SocketConnection connection(nullptr, "127.0.0.1", closedPort(), 0, 0, 65536);
    util::ConnectionError e = expectConnectionError(
        [&] { connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP); });
    // The error text joins the failing call, the status and its meaning, separated by commas.
    EXPECT_EQ(111, e.getCode());
    EXPECT_STREQ("connect()/apr_socket_connect(), 111, Connection refused", e.what());
    EXPECT_FALSE(connection.isConnected());
    // Resolution of the peer survives the failed connect.
    EXPECT_TRUE(connection.isPeerResolved());
}

TEST(SocketConnectionTest, UseWithoutASocketFailsWithStatus88) {
    SocketConnection connection(nullptr, "127.0.0.1", 9, 0, 0, 65536);
    util::ConnectionError read = expectConnectionError([&] { connection.readInt(); });
    EXPECT_EQ(88, read.getCode());
    EXPECT_STREQ("receiveExact() ... not connected, 88, Socket not available or already closed", read.what());
    // writeInt alone does not raise, because the value is only buffered; the missing socket
    // surfaces at flush.
    connection.writeInt(1);
    util::ConnectionError send = expectConnectionError([&] { connection.flush(); });
    EXPECT_STREQ("sendExact() ... not connected, 88, Socket not available or already closed", send.what());
    util::ConnectionError fd = expectConnectionError([&] { connection.getOsSocketFD(); });
    EXPECT_STREQ("getOsSocketFD(), 88, Socket not available or already closed", fd.what());

    int32_t on = 0;
    util::String local;
    size_t length = 1;
    // The option, address and datagram calls report status 88 as a return value instead of
    // throwing, unlike the reads, the flush and getOsSocketFD above.
    EXPECT_EQ(88, connection.setSoTimeout(1000));
    EXPECT_EQ(88, connection.applySoTimeout(1000));
    EXPECT_EQ(88, connection.setOption(APR_TCP_NODELAY, 1));
    EXPECT_EQ(88, connection.getOption(APR_TCP_NODELAY, &on));
    EXPECT_EQ(88, connection.getLocalAddress(local));
    EXPECT_EQ(88, connection.sendTo("x", &length));
    EXPECT_EQ(88, connection.receiveFrom(&on, &length));
    EXPECT_EQ(nullptr, connection.getSslCipherName());
    EXPECT_FALSE(connection.isAprSocket(nullptr));
    connection.close();  // nothing to close: no effect, no error
}

TEST(SocketConnectionTest, RaiseErrorPassesTryAgainAndFallsBackToAprTexts) {
    bxtest::TcpServer server(bxtest::Script().readToEnd());
    SocketConnection connection(nullptr, "127.0.0.1", server.port(), 0, 0, 65536);
    connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP);
    // Status 11 neither raises nor closes, even with the last argument true.
    connection.raiseError(11, "ignored", true);
    EXPECT_TRUE(connection.isConnected());

    util::ConnectionError kept = expectConnectionError([&] { connection.raiseError(110, "op", false); });
    EXPECT_EQ(110, kept.getCode());
    EXPECT_STREQ("op, 110, Connection timed out", kept.what());  // APR's text: not in the table
    EXPECT_TRUE(connection.isConnected());

    // With the last argument true the error also closes the connection; with false, as for 110
    // above, it stays connected.
    util::ConnectionError closing = expectConnectionError([&] { connection.raiseError(104, "op", true); });
    EXPECT_STREQ("op, 104, Connection reset by peer", closing.what());
    EXPECT_FALSE(connection.isConnected());
}

struct TimeoutCase {
    const char* name;
    int64_t socketTimeout;
    int64_t connectTimeout;
};

TEST(SocketConnectionTest, ReadsTimeOutWithTheSocketOrTheConnectTimeOut) {
    // With no socket time-out, the connect time-out stays in force after connecting.
    const TimeoutCase cases[] = {{"socket time-out", 150000, 0}, {"connect time-out kept", 0, 150000}};
    // The server never answers, so each readInt can only end in a time-out: either a socket
    // time-out or a connect time-out of 150000 limits the read, and the timed-out read closes the
    // connection.
    bxtest::TcpServer server(bxtest::Script().hold());
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        SocketConnection connection(nullptr, "127.0.0.1", server.port(), c.socketTimeout, c.connectTimeout, 65536);
        connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP);
        util::ConnectionError e = expectConnectionError([&] { connection.readInt(); });
        EXPECT_EQ(70007, e.getCode());
        EXPECT_STREQ("receiveExact() ... error reading, 70007, Connection timed out", e.what());
        EXPECT_FALSE(connection.isConnected());
    }
}

TEST(SocketConnectionTest, ReceiveThatKeepsTheConnectionOpenOnError) {
    bxtest::TcpServer server(bxtest::Script().hold());
    SocketConnection connection(nullptr, "127.0.0.1", server.port(), 100000, 0, 65536);
    connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP);
    char buffer[4];
    // The third argument true keeps the connection open after the time-out error, unlike readInt
    // above.
    util::ConnectionError e = expectConnectionError([&] { connection.receiveExact(buffer, 4, true); });
    EXPECT_EQ(70007, e.getCode());
    EXPECT_TRUE(connection.isConnected());
}

TEST(SocketConnectionTest, ReceiveOnceTakesWhatOneReadGivesAndNeverRaises) {
    bxtest::TcpServer server(bxtest::Script().send("abcdef").hold());
    SocketConnection connection(nullptr, "127.0.0.1", server.port(), 100000, 0, 65536);
    size_t length = 4;
    char buffer[16] = {};
    // Before connect, receiveOnce returns status 88 and sets length to 0 instead of throwing.
    EXPECT_EQ(88, connection.receiveOnce(buffer, &length));
    EXPECT_EQ(0u, length);

    connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP);
    length = 4;
    // One call returns at most length bytes: 4 of the 6 sent here, then the remaining 2 into the
    // 16-byte buffer.
    EXPECT_EQ(APR_SUCCESS, connection.receiveOnce(buffer, &length));
    EXPECT_EQ(4u, length);
    EXPECT_EQ("abcd", std::string(buffer, length));
    length = sizeof(buffer);
    EXPECT_EQ(APR_SUCCESS, connection.receiveOnce(buffer, &length));
    EXPECT_EQ("ef", std::string(buffer, length));
    // Nothing more comes: the socket's time-out, and the connection stays.
    length = sizeof(buffer);
    EXPECT_EQ(70007, connection.receiveOnce(buffer, &length));
    EXPECT_EQ(0u, length);
    EXPECT_TRUE(connection.isConnected());
}

TEST(SocketConnectionTest, SoTimeoutZeroMeansBlockingAndIsStoredAsMinusOne) {
    bxtest::TcpServer server(bxtest::Script().readToEnd());
    SocketConnection connection(nullptr, "127.0.0.1", server.port(), 0, 0, 65536);
    connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP);
    // 0 is stored as -1, a blocking socket, while a positive value is stored as given;
    // applySoTimeout(10) afterwards leaves the stored 250000 in place.
    EXPECT_EQ(0, connection.setSoTimeout(0));
    EXPECT_EQ(-1, connection.getSocketTimeout());
    EXPECT_EQ(0, connection.setSoTimeout(250000));
    EXPECT_EQ(250000, connection.getSocketTimeout());
    EXPECT_EQ(0, connection.applySoTimeout(10));
    EXPECT_EQ(250000, connection.getSocketTimeout());
}

TEST(SocketConnectionTest, ConnectSetsNoDelayAndReportsTheLocalEnd) {
    bxtest::TcpServer server(bxtest::Script().readToEnd());
    SocketConnection connection(nullptr, "127.0.0.1", server.port(), 0, 0, 65536);
    EXPECT_EQ(0, connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP));
    int32_t on = 0;
    EXPECT_EQ(0, connection.getOption(APR_TCP_NODELAY, &on));
    EXPECT_EQ(1, on);
    util::String local;
    EXPECT_EQ(0, connection.getLocalAddress(local));
    EXPECT_EQ(util::String("127.0.0.1"), local);
    // getOsSocketDescriptor gives the descriptor, while getOsSocketFD yields 0 on this plain
    // connection.
    EXPECT_GE(connection.getOsSocketDescriptor(), 0);
    EXPECT_EQ(0, connection.getOsSocketFD());
    EXPECT_EQ(nullptr, connection.getSslCipherName());
}

TEST(SocketConnectionTest, ConnectOnAConnectedConnectionDoesNothing) {
    bxtest::TcpServer server(bxtest::Script().readToEnd());
    SocketConnection connection(nullptr, "127.0.0.1", server.port(), 0, 0, 65536);
    connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP);
    connection.writeInt(5);
    // A second connect, even one asking for UDP, returns 0 at once and leaves the 4 buffered bytes
    // of writeInt(5) unsent.
    EXPECT_EQ(0, connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_UDP));
    EXPECT_EQ(4u, connection.getBufferedLength());  // not even the output is touched
    connection.flush();
    connection.close();
    ASSERT_TRUE(server.waitForFinished(1));
    // One connection on the server side shows that no reconnect happened.
    EXPECT_EQ(1u, server.connectionCount());
    EXPECT_EQ(bxtest::bigEndian32(5), server.received(0));
}

TEST(SocketConnectionTest, ReconnectAfterCloseKeepsTheFirstType) {
    bxtest::TcpServer server(bxtest::Script().readToEnd());
    SocketConnection connection(nullptr, "127.0.0.1", server.port(), 0, 0, 65536);
    connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP);
    connection.close();
    EXPECT_FALSE(connection.isConnected());
    // After close, a connect asking for TYPE_UDP still makes a TCP connection: the type taken at
    // the first connect stays while the peer stays resolved.
    connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_UDP);
    EXPECT_EQ(SocketConnection::TYPE_TCP, connection.getType());
    connection.writeInt(9);
    connection.flush();
    connection.close();
    ASSERT_TRUE(server.waitForFinished(2));
    // received(1) holds the second connection's bytes, the 9 written after reconnecting.
    EXPECT_EQ(bxtest::bigEndian32(9), server.received(1));

    // A new port forgets the peer, so the next connect takes its type again.
    bxtest::UdpServer udp;
    connection.setPort(udp.port());
    EXPECT_FALSE(connection.isPeerResolved());
    connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_UDP);
    EXPECT_EQ(SocketConnection::TYPE_UDP, connection.getType());
}

TEST(SocketConnectionTest, UdpConnectionDeliversOneDatagramWithoutConnecting) {
    bxtest::UdpServer udp;
    SocketConnection connection(nullptr, "127.0.0.1", udp.port(), 0, 0, 65536);
    EXPECT_EQ(0, connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_UDP));
    EXPECT_TRUE(connection.isConnected());
    // Never connected: the socket has no remote end of its own.
    int fd = connection.getOsSocketDescriptor();
    sockaddr_storage remote{};
    socklen_t remoteLength = sizeof(remote);
    EXPECT_NE(0, getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength));
    EXPECT_EQ(ENOTCONN, errno);
    int32_t on = 1;
    EXPECT_EQ(0, connection.getOption(APR_TCP_NODELAY, &on));
    EXPECT_EQ(0, on);  // no TCP_NODELAY on a datagram socket

    const std::string report = "report: one datagram";
    size_t length = report.size();
    // sendTo goes to the resolved peer and writes the count of bytes sent back into length.
    EXPECT_EQ(0, connection.sendTo(report.data(), &length));
    EXPECT_EQ(report.size(), length);
    bxtest::Datagram datagram;
    ASSERT_TRUE(udp.receive(datagram));
    EXPECT_EQ(report, datagram.bytes);

    // And one back: the reply goes to the connection's local port.
    ASSERT_TRUE(udp.sendTo(datagram.fromPort, "ack"));
    char reply[16];
    size_t replyLength = sizeof(reply);
    EXPECT_EQ(0, connection.receiveFrom(reply, &replyLength));
    EXPECT_EQ("ack", std::string(reply, replyLength));
    // No second datagram reaches the server within 50, so the connection sent just the one report.
    EXPECT_FALSE(udp.receive(datagram, 50));
}

// A socket that counts what happens to it; the counters outlive it.
struct SocketCounters {
    std::atomic<int> closes{0};
    std::atomic<int> deletes{0};
};

// Socket stub: each operation succeeds or reports not implemented without touching the network,
// while close and the destructor bump the shared counters.
class CountingSocket : public util::Socket {
public:
    explicit CountingSocket(SocketCounters* counters) : counters_(counters) {}
    ~CountingSocket() override { counters_->deletes++; }
    apr_status_t bind(apr_sockaddr_t*) override { return 0; }
    apr_status_t close() override {
        counters_->closes++;
        // Widen the window in which a second closer could slip in.
        for (int i = 0; i < 50; ++i) {
            std::this_thread::yield();
        }
        return 0;
    }
    apr_status_t connect(apr_sockaddr_t*) override { return 0; }
    apr_status_t getAddress(apr_sockaddr_t**, apr_int32_t) override { return APR_ENOTIMPL; }
    apr_status_t getOption(apr_int32_t, apr_int32_t*) override { return 0; }
    bool isAprSocket(apr_socket_t*) override { return false; }
    // Reports end of stream with zero bytes.
    apr_status_t receive(void*, apr_size_t* length) override {
        *length = 0;
        return APR_EOF;
    }
    apr_status_t receiveFrom(apr_sockaddr_t*, apr_int32_t, void*, apr_size_t*) override { return APR_ENOTIMPL; }
    apr_status_t send(const void*, apr_size_t*) override { return 0; }
    apr_status_t sendTo(apr_sockaddr_t*, apr_int32_t, const void*, apr_size_t*) override { return APR_ENOTIMPL; }
    apr_status_t setOption(apr_int32_t, apr_int32_t) override { return 0; }
    apr_status_t setTimeout(apr_interval_time_t) override { return 0; }
    apr_status_t shutdown(apr_int32_t) override { return 0; }
    // No OS descriptor: -1 with a success status.
    apr_status_t getOsSocket(int* descriptor) override {
        *descriptor = -1;
        return 0;
    }

private:
    SocketCounters* counters_;
};

TEST(SocketConnectionTest, TwoThreadsClosingAtOnceDeleteTheSocketOnce) {
    // Repeated 100 times, because a double close only shows up when the two threads happen to
    // interleave.
    for (int round = 0; round < 100; ++round) {
        SocketCounters counters;
        {
            // The connection takes ownership of the new socket with no pool and counts as
            // connected at once.
            SocketConnection connection(nullptr, new CountingSocket(&counters), nullptr, 0, 0, 64);
            ASSERT_TRUE(connection.isConnected());
            std::atomic<int> ready{0};
            // Each thread spins until both have started, so their close calls overlap as closely
            // as possible.
            auto closer = [&] {
                ready++;
                while (ready.load() < 2) {
                }
                connection.close();
            };
            std::thread first(closer);
            std::thread second(closer);
            first.join();
            second.join();
            EXPECT_FALSE(connection.isConnected());
            // Exactly one close and one delete despite two closers; the same count after the block
            // shows the connection's destructor does not delete again.
            ASSERT_EQ(1, counters.deletes.load()) << "round " << round;
            ASSERT_EQ(1, counters.closes.load()) << "round " << round;
        }
        ASSERT_EQ(1, counters.deletes.load());
    }
}

TEST(SocketConnectionTest, ShutdownClosesTheConnection) {
    bxtest::TcpServer server(bxtest::Script().readToEnd());
    SocketConnection connection(nullptr, "127.0.0.1", server.port(), 0, 0, 65536);
    connection.connect(SocketConnection::KIND_PLAIN, nullptr, SocketConnection::TYPE_TCP);
    connection.shutdown();
    EXPECT_FALSE(connection.isConnected());
    ASSERT_TRUE(server.waitForFinished(1));
    // After shutdown the server's record of the connection ends with "eof".
    EXPECT_EQ("eof", server.record(0).end);
}

TEST(SocketConnectionTest, WrapsAConnectedSocketAndTakesItsPeer) {
    bxtest::TcpServer server(bxtest::Script().readToEnd());
    apr_pool_t* pool = nullptr;
    ASSERT_EQ(0, apr_pool_create(&pool, nullptr));
    apr_sockaddr_t* address = nullptr;
    ASSERT_EQ(0, apr_sockaddr_info_get(&address, "127.0.0.1", APR_INET, server.port(), 0, pool));
    // The socket is created and connected through APR directly, then handed over below.
    std::unique_ptr<util::AprSocket> socket(new util::AprSocket(APR_INET, SOCK_STREAM, APR_PROTO_TCP, pool));
    ASSERT_EQ(0, socket->connect(address));
    apr_socket_t* handle = socket->getAprSocket();

    // Socket and pool now belong to the connection.
    SocketConnection connection(nullptr, socket.release(), pool, 0, 0, 65536);
    // Host and port are taken from the wrapped socket's peer, and that peer counts as resolved.
    EXPECT_STREQ("127.0.0.1", connection.getHost());
    EXPECT_EQ(server.port(), connection.getPort());
    EXPECT_TRUE(connection.isPeerResolved());
    EXPECT_TRUE(connection.isConnected());
    // isAprSocket is true for the APR handle it wraps and false for null.
    EXPECT_TRUE(connection.isAprSocket(handle));
    EXPECT_FALSE(connection.isAprSocket(nullptr));
    connection.writeShort(0x1234);
    connection.flush();
    connection.close();
    ASSERT_TRUE(server.waitForFinished(1));
    EXPECT_EQ(bxtest::bigEndian16(0x1234), server.received(0));
}

TEST(SocketConnectionTest, HostIsCutAt255Characters) {
    const std::string longHost(300, 'h');
    SocketConnection connection(nullptr, longHost.c_str(), 1, 0, 0, 64);
    // A 300-character host keeps only its first 255 characters; setHost then replaces it.
    EXPECT_EQ(longHost.substr(0, 255), connection.getHost());
    connection.setHost("127.0.0.1");
    EXPECT_STREQ("127.0.0.1", connection.getHost());
}

TEST(SocketConnectionTest, FindPortAnswersTheFirstFreePortOfTheRange) {
    // A range whose start lies above its end, or that starts at 0, gives 0; so does a range
    // holding only a port in use, while a single free port is returned as it is.
    EXPECT_EQ(0, SocketConnection::findPort(5, 4));
    EXPECT_EQ(0, SocketConnection::findPort(0, 10));
    bxtest::TcpServer busy(bxtest::Script().hold());
    EXPECT_EQ(0, SocketConnection::findPort(busy.port(), busy.port()));
    const uint16_t free = closedPort();
    EXPECT_EQ(free, SocketConnection::findPort(free, free));
}

TEST(SocketConnectionTest, TlsConnectionCarriesFramesAndNamesItsCipher) {
    bxtest::TestCertificateAuthority authority;
    bxtest::TempDir dir;
    const std::string caFile = authority.writeCertificate(dir.file("ca.pem"));
    // The server, holding a certificate for localhost from the test authority, expects the int 77
    // and answers with the short 0x0102.
    bxtest::TlsServer server(authority.issueLocalhost(), bxtest::Script().expect(bxtest::bigEndian32(77)).send(
                                                             bxtest::bigEndian16(0x0102)));
    SSL_CTX* context = nullptr;
    // The client context is loaded with the authority's certificate written to caFile, so the
    // server's certificate can be verified.
    util::initSSLContext(&context, caFile.c_str());
    ASSERT_NE(nullptr, context);
    {
        SocketConnection connection(nullptr, "127.0.0.1", server.port(), 5000000, 5000000, 65536);
        connection.connect(SocketConnection::KIND_TLS, context, SocketConnection::TYPE_TCP);
        ASSERT_NE(nullptr, connection.getSslCipherName());
        // A cipher name other than "(NONE)" shows that a TLS session was set up.
        EXPECT_STRNE("(NONE)", connection.getSslCipherName());
        connection.writeInt(77);
        connection.flush();
        EXPECT_EQ(0x0102, connection.readShort());
        connection.close();
    }
    // Freed only after the block, so the connection is gone before its context.
    util::freeSSLContext(&context);
    ASSERT_TRUE(server.waitForFinished(1));
    // An empty failure list means every expectation of the server's script was met.
    EXPECT_TRUE(server.failures().empty());
}

}  // namespace
