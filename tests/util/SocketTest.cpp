/*
 * Exercises the util::AprSocket and util::AprPollset wrappers over APR against real peers from the
 * test support code: a scripted loopback TCP server that expects, sends, holds or reads to the
 * end, a UDP server, and a port that refuses connections. Each test makes its sockets and
 * addresses in the fixture's pool_, usually connects through connectedTo, and then checks the APR
 * statuses, byte counts and addresses the wrappers hand back. Blocking is tested with time-outs, a
 * time-out of zero, a SIGPIPE death test in a child process, and a poll thread woken from the test
 * thread.
 */
#include <apr_network_io.h>
#include <apr_poll.h>
#include <apr_strings.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/AprAddress.h"
#include "support/LoopbackServer.h"
#include "support/SigPipe.h"
#include "support/SocketReads.h"
#include "support/ThreadState.h"
#include "support/UdpServer.h"
#include "util/AprPollset.h"
#include "util/AprPool.h"
#include "util/AprSocket.h"
#include "util/Exceptions.h"

namespace {

using bxtest::receiveExact;
using bxtest::Script;
using bxtest::TcpServer;

// apr_strerror writes into the local buffer and returns it, so the std::string copies the text
// before the buffer goes out of scope.
std::string aprText(apr_status_t status) {
    char text[256];
    return apr_strerror(status, text, sizeof(text));
}

// Fixture with one pool that every socket and address in a test is allocated from; the sockets
// live in locals of the test body and are gone before the fixture's pool is.
class AprSocketTest : public ::testing::Test {
protected:
    util::AprPool pool_{static_cast<apr_pool_t*>(nullptr), "AprSocketTest"};

    // Returns an owning raw pointer; each caller wraps it at once in std::unique_ptr so the socket
    // is destroyed when the test ends.
    util::AprSocket* tcp() { return new util::AprSocket(APR_INET, SOCK_STREAM, APR_PROTO_TCP, pool_); }

    // A TCP socket connected to the loopback server; a failed connect fails the test.
    std::unique_ptr<util::AprSocket> connectedTo(const TcpServer& server) {
        std::unique_ptr<util::AprSocket> socket(tcp());
        apr_status_t status = socket->connect(bxtest::loopbackAddress(pool_, server.port()));
        if (status != APR_SUCCESS) {
            // A helper that returns a value cannot use ASSERT_*, so it throws, and gtest reports
            // the uncaught exception as a test failure.
            throw std::runtime_error("connect to the loopback server failed: " + aprText(status));
        }
        return socket;
    }
};

TEST_F(AprSocketTest, ExchangesBytesWithAScriptedPeer) {
    TcpServer server(Script().expect("hello").send("world"));
    std::unique_ptr<util::AprSocket> socket = connectedTo(server);

    apr_size_t length = 5;
    // send takes the byte count in and writes back how many bytes went out, here all 5.
    ASSERT_EQ(APR_SUCCESS, socket->send("hello", &length));
    EXPECT_EQ(5u, length);
    apr_status_t status;
    // receiveExact gathers exactly 5 bytes and reports the last receive status through status.
    EXPECT_EQ("world", receiveExact(*socket, 5, &status));
    EXPECT_EQ(APR_SUCCESS, status);

    ASSERT_TRUE(server.waitForFinished(1));
    // The text after << is only evaluated when the assertion fails, so failures()[0] is read only
    // when the list is not empty.
    EXPECT_TRUE(server.failures().empty()) << server.failures()[0];
    EXPECT_EQ("hello", server.received(0));
}

TEST_F(AprSocketTest, ReportsTheAddressesOfBothEnds) {
    TcpServer server(Script().hold());
    std::unique_ptr<util::AprSocket> socket = connectedTo(server);

    apr_sockaddr_t* local = nullptr;
    apr_sockaddr_t* remote = nullptr;
    // Index 0 gives the local end and 1 the remote end, as the port checks confirm: the remote
    // port is the server's, the local one is a non-zero port distinct from it.
    ASSERT_EQ(APR_SUCCESS, socket->getAddress(&local, 0));
    ASSERT_EQ(APR_SUCCESS, socket->getAddress(&remote, 1));
    EXPECT_EQ(server.port(), bxtest::portOf(remote));
    EXPECT_NE(0, bxtest::portOf(local));
    EXPECT_NE(server.port(), bxtest::portOf(local));
    char* text = nullptr;
    apr_sockaddr_ip_get(&text, remote);
    EXPECT_STREQ("127.0.0.1", text);
}

TEST_F(AprSocketTest, RefusedConnectAnswersConnectionRefused) {
    bxtest::RefusingPort refusing;
    std::unique_ptr<util::AprSocket> socket(tcp());
    apr_status_t status = socket->connect(bxtest::loopbackAddress(pool_, refusing.port()));
    // The raw number pins the exact status, while the macro and the message text check its meaning
    // through APR.
    EXPECT_EQ(111, status);
    EXPECT_TRUE(APR_STATUS_IS_ECONNREFUSED(status));
    EXPECT_EQ("Connection refused", aprText(status));
}

TEST_F(AprSocketTest, ReceiveFromASilentPeerEndsAtTheTimeOut) {
    TcpServer server(Script().hold());
    std::unique_ptr<util::AprSocket> socket = connectedTo(server);
    // A time-out makes receive give up on a peer that never writes instead of blocking for ever.
    ASSERT_EQ(APR_SUCCESS, socket->setTimeout(20000));

    char buffer[16];
    apr_size_t length = sizeof(buffer);
    apr_status_t status = socket->receive(buffer, &length);
    // The same raw status is expected in the send and poll time-out tests below; only here is it
    // tied to APR_STATUS_IS_TIMEUP.
    EXPECT_EQ(70007, status);
    EXPECT_TRUE(APR_STATUS_IS_TIMEUP(status));
    // Nothing was read, and receive writes 0 back into length.
    EXPECT_EQ(0u, length);
}

TEST_F(AprSocketTest, NonBlockingReceiveWithNothingThereAnswersTryAgain) {
    TcpServer server(Script().hold());
    std::unique_ptr<util::AprSocket> socket = connectedTo(server);
    // A time-out of 0 makes the socket non-blocking, so receive returns at once when no byte is
    // waiting.
    ASSERT_EQ(APR_SUCCESS, socket->setTimeout(0));

    char buffer[16];
    apr_size_t length = sizeof(buffer);
    EXPECT_EQ(11, socket->receive(buffer, &length));
}

TEST_F(AprSocketTest, ReceiveAfterThePeerClosedGivesEndOfFile) {
    TcpServer server(Script().send("bye"));
    std::unique_ptr<util::AprSocket> socket = connectedTo(server);
    apr_status_t status;
    // The three scripted bytes are consumed first, so the next receive meets only the close.
    EXPECT_EQ("bye", receiveExact(*socket, 3, &status));
    char buffer[16];
    apr_size_t length = sizeof(buffer);
    // Once the peer has closed, receive answers APR_EOF with length 0 rather than blocking.
    EXPECT_EQ(APR_EOF, socket->receive(buffer, &length));
    EXPECT_EQ(0u, length);
}

TEST_F(AprSocketTest, ShutdownOfTheWriteSideEndsThePeersStream) {
    // The server reads until the client's stream ends and only then sends "done", so the test can
    // only finish if shutdown(1) really ends the stream.
    TcpServer server(Script().readToEnd().send("done"));
    std::unique_ptr<util::AprSocket> socket = connectedTo(server);
    apr_size_t length = 3;
    ASSERT_EQ(APR_SUCCESS, socket->send("abc", &length));
    // shutdown(1) closes only the writing direction; the server records "eof" as the way its
    // reading ended.
    ASSERT_EQ(APR_SUCCESS, socket->shutdown(1));
    apr_status_t status;
    EXPECT_EQ("done", receiveExact(*socket, 4, &status));  // the read side still works
    ASSERT_TRUE(server.waitForFinished(1));
    EXPECT_EQ("abc", server.received(0));
    EXPECT_EQ("eof", server.record(0).end);
}

// The host may leave SIGPIPE at its default action, which ends the process: a send on a
// connection that cannot carry it any more must come back as EPIPE instead.
TEST_F(AprSocketTest, SendsOnAShutConnectionFailWithoutSigPipe) {
    // The threadsafe style starts the child as a fresh run of the test binary instead of a bare
    // fork, which gtest advises when the process may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The lambda runs in the child; each non-zero return names the first step that went wrong, and
    // only a normal exit with code 0 passes, so a child killed by SIGPIPE fails the test.
    EXPECT_EXIT(bxtest::exitAfterWithDefaultSigPipe([this] {
                    TcpServer server(Script().hold());
                    std::unique_ptr<util::AprSocket> socket(tcp());
                    apr_sockaddr_t* peer = bxtest::loopbackAddress(pool_, server.port());
                    // After shutdown(1) the socket is still connected but cannot write, so each
                    // send below must fail.
                    if (socket->connect(peer) != APR_SUCCESS || socket->shutdown(1) != APR_SUCCESS) {
                        return 1;
                    }
                    apr_size_t length = 3;
                    // The failed send also reports that 0 bytes went out.
                    if (socket->send("abc", &length) != EPIPE || length != 0) {
                        return 2;
                    }
                    length = 3;
                    // sendTo with an explicit peer on the connected TCP socket must end in EPIPE
                    // too.
                    if (socket->sendTo(peer, 0, "abc", &length) != EPIPE) {
                        return 3;
                    }
                    socket->setTimeout(1000000);  // the waiting path of send
                    length = 3;
                    return socket->send("abc", &length) == EPIPE ? 0 : 4;
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(AprSocketTest, SendWithATimeOutWaitsForRoomAndEndsAtTheTimeOut) {
    TcpServer server(Script().hold());  // reads nothing: the buffers fill up
    std::unique_ptr<util::AprSocket> socket = connectedTo(server);
    ASSERT_EQ(APR_SUCCESS, socket->setTimeout(20000));
    std::string block(1 << 16, 'x');
    apr_status_t status = APR_SUCCESS;
    apr_size_t total = 0;
    // The peer reads nothing, so sends of 64 KiB blocks go on until the buffers are full and one
    // send runs out of time; the cap of 10000 blocks keeps the loop finite.
    for (int i = 0; i < 10000 && status == APR_SUCCESS; ++i) {
        apr_size_t length = block.size();
        status = socket->send(block.data(), &length);
        // A send may report fewer bytes than asked, never more.
        EXPECT_LE(length, block.size());
        total += length;
    }
    EXPECT_EQ(70007, status);
    // Some data went out before the buffers filled, so the time-out came from waiting for room.
    EXPECT_GT(total, 0u);
}

TEST_F(AprSocketTest, OptionsAreAprsSocketOptions) {
    std::unique_ptr<util::AprSocket> socket(tcp());
    apr_int32_t on = -1;
    ASSERT_EQ(APR_SUCCESS, socket->setOption(APR_TCP_NODELAY, 1));
    ASSERT_EQ(APR_SUCCESS, socket->getOption(APR_TCP_NODELAY, &on));
    EXPECT_EQ(1, on);
    ASSERT_EQ(APR_SUCCESS, socket->setOption(APR_SO_NONBLOCK, 1));
    ASSERT_EQ(APR_SUCCESS, socket->getOption(APR_SO_NONBLOCK, &on));
    EXPECT_EQ(1, on);
    int descriptor = -1;
    ASSERT_EQ(APR_SUCCESS, socket->getOsSocket(&descriptor));
    // The flag is read from the kernel through the OS descriptor, showing APR_SO_NONBLOCK reached
    // the real socket.
    EXPECT_NE(0, fcntl(descriptor, F_GETFL) & O_NONBLOCK);
}

TEST_F(AprSocketTest, ClosesOnceAndTheSecondCloseMakesNoCall) {
    std::unique_ptr<util::AprSocket> socket(tcp());
    int descriptor = -1;
    ASSERT_EQ(APR_SUCCESS, socket->getOsSocket(&descriptor));
    EXPECT_FALSE(socket->isClosed());
    // The first close releases the socket and marks the object closed.
    EXPECT_EQ(APR_SUCCESS, socket->close());
    EXPECT_TRUE(socket->isClosed());
    // A second call to APR on the closed socket would fail; the object does not make it.
    EXPECT_EQ(APR_SUCCESS, socket->close());
}

TEST_F(AprSocketTest, DestructorClosesAnOpenSocket) {
    std::unique_ptr<util::AprSocket> socket(tcp());
    int descriptor = -1;
    ASSERT_EQ(APR_SUCCESS, socket->getOsSocket(&descriptor));
    ASSERT_NE(-1, fcntl(descriptor, F_GETFD));
    // Destroying the wrapper without a close must release the descriptor, so fcntl on it
    // afterwards fails with EBADF.
    socket.reset();
    EXPECT_EQ(-1, fcntl(descriptor, F_GETFD));
    EXPECT_EQ(EBADF, errno);
}

TEST_F(AprSocketTest, WrapsAnExistingSocketAndKnowsOnlyThatHandle) {
    apr_socket_t* raw = nullptr;
    ASSERT_EQ(APR_SUCCESS, apr_socket_create(&raw, APR_INET, SOCK_STREAM, APR_PROTO_TCP, pool_));
    apr_socket_t* other = nullptr;
    ASSERT_EQ(APR_SUCCESS, apr_socket_create(&other, APR_INET, SOCK_STREAM, APR_PROTO_TCP, pool_));
    {
        util::AprSocket wrapper(raw);
        // isAprSocket compares against the one wrapped handle, so another socket and nullptr both
        // answer false.
        EXPECT_TRUE(wrapper.isAprSocket(raw));
        EXPECT_FALSE(wrapper.isAprSocket(other));
        EXPECT_FALSE(wrapper.isAprSocket(nullptr));
        EXPECT_EQ(raw, wrapper.getAprSocket());
    }
    // other was never wrapped, so the test closes it itself.
    apr_socket_close(other);
}

TEST_F(AprSocketTest, CreationFailureRaisesTheAprStatus) {
    try {
        // 12345 is no address family the system knows, so socket creation fails and the
        // constructor throws.
        util::AprSocket socket(12345, SOCK_STREAM, APR_PROTO_TCP, pool_);  // no such family
        FAIL() << "created a socket of an unknown family";
    } catch (const util::AprException& error) {
        // The exception carries the status of the failed creation, here EAFNOSUPPORT.
        EXPECT_EQ(EAFNOSUPPORT, error.getStatus());
    }
}

TEST_F(AprSocketTest, DatagramGoesOutWithoutAConnectAndTheReplyNamesItsSender) {
    bxtest::UdpServer peer;
    util::AprSocket socket(APR_INET, SOCK_DGRAM, APR_PROTO_UDP, pool_);
    apr_size_t length = 7;
    // A datagram socket needs no connect: sendTo names the destination of this one datagram.
    ASSERT_EQ(APR_SUCCESS, socket.sendTo(bxtest::loopbackAddress(pool_, peer.port()), 0, "report1", &length));
    EXPECT_EQ(7u, length);

    bxtest::Datagram datagram;
    ASSERT_TRUE(peer.receive(datagram));
    EXPECT_EQ("report1", datagram.bytes);
    bxtest::Datagram none;
    EXPECT_FALSE(peer.receive(none, 20));  // exactly one datagram

    // The reply goes to the port the datagram came from, which must be this socket's local port.
    ASSERT_TRUE(peer.sendTo(datagram.fromPort, "ack"));
    apr_sockaddr_t* from = nullptr;
    // A blank IPv4 address, no host and port 0, for receiveFrom to fill in with the sender.
    apr_sockaddr_info_get(&from, nullptr, APR_INET, 0, 0, pool_);
    char buffer[64];
    length = sizeof(buffer);
    // A bound on the wait, so a lost reply fails the test instead of hanging it.
    ASSERT_EQ(APR_SUCCESS, socket.setTimeout(5000000));
    ASSERT_EQ(APR_SUCCESS, socket.receiveFrom(from, 0, buffer, &length));
    EXPECT_EQ("ack", std::string(buffer, length));
    EXPECT_EQ(peer.port(), bxtest::portOf(from));
}

// ---- poll set ----

class AprPollsetTest : public AprSocketTest {};

TEST_F(AprPollsetTest, RemovingADescriptorThatWasNeverAddedAnswersFalse) {
    util::AprPollset pollset(1, pool_);
    std::unique_ptr<util::AprSocket> socket(tcp());
    // The initialiser follows apr_pollfd_t's field order: pool, descriptor kind, requested events,
    // returned events, descriptor union, client data; the union's socket member is set on the next
    // line.
    apr_pollfd_t descriptor = {pool_, APR_POLL_SOCKET, APR_POLLIN, 0, {nullptr}, nullptr};
    descriptor.desc.s = socket->getAprSocket();
    // remove answers whether the descriptor was in the set: false before add, true once after it,
    // false again on a second removal.
    EXPECT_FALSE(pollset.remove(&descriptor));
    pollset.add(&descriptor);
    EXPECT_TRUE(pollset.remove(&descriptor));
    EXPECT_FALSE(pollset.remove(&descriptor));
}

TEST_F(AprPollsetTest, AnExpiredTimeOutRaisesTheTimeUpStatus) {
    TcpServer server(Script().hold());
    std::unique_ptr<util::AprSocket> socket = connectedTo(server);
    util::AprPollset pollset(1, pool_);
    apr_pollfd_t descriptor = {pool_, APR_POLL_SOCKET, APR_POLLIN, 0, {nullptr}, nullptr};
    descriptor.desc.s = socket->getAprSocket();
    pollset.add(&descriptor);
    try {
        // The held connection never becomes readable, so the poll runs out of time, and the
        // wrapper raises that as an AprException instead of returning an empty list.
        pollset.poll(10000);
        FAIL() << "poll returned without a readable descriptor";
    } catch (const util::AprException& error) {
        EXPECT_EQ(70007, error.getStatus());
    }
}

TEST_F(AprPollsetTest, ReportsTheReadyDescriptor) {
    // One byte arrives and the connection stays open, so the socket is readable without being at
    // end of stream.
    TcpServer server(Script().send("x").hold());
    std::unique_ptr<util::AprSocket> socket = connectedTo(server);
    util::AprPollset pollset(1, pool_);
    apr_pollfd_t descriptor = {pool_, APR_POLL_SOCKET, APR_POLLIN, 0, {nullptr}, nullptr};
    descriptor.desc.s = socket->getAprSocket();
    pollset.add(&descriptor);

    // poll returns pointers to the ready descriptors with their returned events filled in.
    util::ArrayList<const apr_pollfd_t*> ready = pollset.poll(5000000);
    ASSERT_EQ(1u, ready.size());
    EXPECT_EQ(socket->getAprSocket(), ready[0]->desc.s);
    EXPECT_NE(0, ready[0]->rtnevents & APR_POLLIN);
}

TEST_F(AprPollsetTest, AnUnlimitedPollEndsOnlyByAWakeUpFromAnotherThread) {
    TcpServer server(Script().hold());
    std::unique_ptr<util::AprSocket> socket = connectedTo(server);
    util::AprPollset pollset(1, pool_);
    apr_pollfd_t descriptor = {pool_, APR_POLL_SOCKET, APR_POLLIN, 0, {nullptr}, nullptr};
    descriptor.desc.s = socket->getAprSocket();
    pollset.add(&descriptor);

    // The poller publishes its thread id so the test can wait until that thread is really blocked
    // in poll.
    std::atomic<pid_t> pollerId(0);
    std::atomic<int> outcome(0);  // 1 interrupted, 2 other exception, 3 returned
    std::thread poller([&] {
        pollerId = bxtest::currentThreadId();
        try {
            pollset.poll(-1);
            outcome = 3;
        } catch (const util::InterruptedException&) {
            outcome = 1;
        } catch (...) {
            outcome = 2;
        }
    });
    while (pollerId == 0) {
        std::this_thread::yield();
    }
    // Waking only once the poller is blocked makes this test cover a wake-up that ends a wait in
    // progress; the next test covers one sent before the poll.
    ASSERT_TRUE(bxtest::waitUntilBlockedInPoll(pollerId));
    // Still 0: the unlimited poll has not returned on its own.
    EXPECT_EQ(0, outcome.load());
    pollset.wakeup();
    poller.join();
    // The wake-up ends poll(-1) with InterruptedException, not a normal return or another
    // exception.
    EXPECT_EQ(1, outcome.load());
}

TEST_F(AprPollsetTest, AWakeUpBeforeThePollIsNotLost) {
    util::AprPollset pollset(1, pool_);
    // The wake-up is sent before any poll and must be kept, so poll(-1) throws at once; if it were
    // lost the test would block for ever.
    pollset.wakeup();
    EXPECT_THROW(pollset.poll(-1), util::InterruptedException);
}

}  // namespace
