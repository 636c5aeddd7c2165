/*
 * Runs util::SSLSocket and its context helpers against in-process TLS and plain TCP servers, each
 * driven by a Script and keeping a record per connection. A test certificate authority, built once
 * for the suite, writes its certificate to a temporary file. Every test gets its own context
 * trusting that file from initSSLContext and releases it with freeSSLContext; the user-count tests
 * rely on that pairing. The cases cover certificate and peer-name checks, the protocol floor,
 * statuses for refused, silent and closed connections, a receive woken by a close from another
 * thread, and a send that must not end the process.
 */
#include <apr_network_io.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "support/AprAddress.h"
#include "support/LoopbackServer.h"
#include "support/SigPipe.h"
#include "support/SocketReads.h"
#include "support/TempDir.h"
#include "support/TestCertificateAuthority.h"
#include "support/ThreadState.h"
#include "support/TlsServer.h"
#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/SSLSocket.h"

namespace {

using bxtest::receiveExact;
using bxtest::Script;
using bxtest::TcpServer;
using bxtest::TlsServer;

class SSLSocketTest : public ::testing::Test {
protected:
    // The authority and directory are made once for the suite and held in raw statics; the path in
    // caFile_ feeds every test's context.
    static void SetUpTestSuite() {
        authority_ = new bxtest::TestCertificateAuthority();
        directory_ = new bxtest::TempDir();
        caFile_ = authority_->writeCertificate(directory_->file("authority.pem"));
    }
    static void TearDownTestSuite() {
        delete directory_;
        delete authority_;
    }

    void SetUp() override {
        // With a null context every socket constructor would throw, so the test stops here.
        util::initSSLContext(&context_, caFile_.c_str());
        ASSERT_NE(nullptr, context_);
    }
    // Runs even after a failed assertion, so this test's use of the library never outlives it.
    void TearDown() override { util::freeSSLContext(&context_); }

    // The peer name is the one the server's certificate must carry; sockets are allocated from the
    // fixture's pool.
    std::unique_ptr<util::SSLSocket> tlsSocket(const char* peerName = "localhost") {
        return std::unique_ptr<util::SSLSocket>(new util::SSLSocket(context_, APR_INET, pool_, peerName));
    }

    apr_sockaddr_t* address(uint16_t port) { return bxtest::loopbackAddress(pool_, port); }

    // Runs receive on another thread, waits until it is blocked in its wait for readiness,
    // closes the socket from this thread and gives the receive's outcome.
    static void receiveReleasedByClose(util::SSLSocket& socket, apr_status_t* status, apr_size_t* length) {
        std::atomic<pid_t> receiverId(0);
        std::atomic<bool> returned(false);
        std::thread receiver([&] {
            receiverId = bxtest::currentThreadId();
            char buffer[64];
            *length = sizeof(buffer);
            *status = socket.receive(buffer, length);
            returned = true;
        });
        // waitUntilBlockedInPoll needs the receiver's thread id, and zero means the thread has not
        // stored it yet.
        while (receiverId == 0) {
            std::this_thread::yield();
        }
        bool blocked = bxtest::waitUntilBlockedInPoll(receiverId);
        EXPECT_TRUE(blocked);
        // The receive must still be pending, so the close that follows is what releases it.
        EXPECT_FALSE(returned.load());
        socket.close();
        receiver.join();
    }

    static bxtest::TestCertificateAuthority* authority_;
    static bxtest::TempDir* directory_;
    static std::string caFile_;

    // The cast picks the constructor taking a parent pool, here none.
    util::AprPool pool_{static_cast<apr_pool_t*>(nullptr), "SSLSocketTest"};
    SSL_CTX* context_ = nullptr;
};

bxtest::TestCertificateAuthority* SSLSocketTest::authority_ = nullptr;
bxtest::TempDir* SSLSocketTest::directory_ = nullptr;
std::string SSLSocketTest::caFile_;

TEST_F(SSLSocketTest, HandshakesWithTheConfiguredAuthorityAndCarriesBytes) {
    TlsServer server(authority_->issueLocalhost(), Script().expect("ping").send("pong").readToEnd());
    auto socket = tlsSocket("localhost");
    // Before any handshake no cipher is reported, shown as "(NONE)"; connect sets one.
    EXPECT_STREQ("(NONE)", socket->getCipherName());
    ASSERT_EQ(APR_SUCCESS, socket->connect(address(server.port())));
    EXPECT_STRNE("(NONE)", socket->getCipherName());

    apr_size_t length = 4;
    ASSERT_EQ(APR_SUCCESS, socket->send("ping", &length));
    EXPECT_EQ(4u, length);
    apr_status_t status;
    EXPECT_EQ("pong", receiveExact(*socket, 4, &status));
    EXPECT_EQ(APR_SUCCESS, status);
    // The owner's close shuts the TLS connection down before the TCP connection goes.
    EXPECT_EQ(APR_SUCCESS, socket->close());

    ASSERT_TRUE(server.waitForFinished(1));
    bxtest::ConnectionRecord record = server.record(0);
    // The streamed message indexes failures[0] only when the list is not empty, because gtest
    // evaluates it just on failure.
    EXPECT_TRUE(record.failures.empty()) << record.failures[0];
    EXPECT_EQ("ping", record.received);
    EXPECT_EQ("localhost", record.serverName);  // the name went out for the server to pick by
    EXPECT_EQ("close_notify", record.end);
}

TEST_F(SSLSocketTest, AnIpAddressIsCheckedAgainstTheCertificateAndSentNoServerName) {
    TlsServer server(authority_->issue({"127.0.0.1"}), Script().send("ok"));
    auto socket = tlsSocket("127.0.0.1");
    ASSERT_EQ(APR_SUCCESS, socket->connect(address(server.port())));
    apr_status_t status;
    EXPECT_EQ("ok", receiveExact(*socket, 2, &status));
    ASSERT_TRUE(server.waitForFinished(1));
    // For an IP literal no server name reaches the server, yet the handshake succeeds against a
    // certificate naming that address.
    EXPECT_EQ("", server.record(0).serverName);
}

// Each row: the names in the server's certificate, the name the client was asked to reach.
struct PeerCase {
    // label names the generated test and is printed for the row, so it must be unique and hold
    // only letters, digits and underscores.
    const char* label;
    std::vector<std::string> certificateNames;
    const char* peerName;
    // Whether the handshake must succeed.
    bool accepted;
};

// Makes gtest print the row's label instead of a byte dump of the struct.
void PrintTo(const PeerCase& row, std::ostream* out) {
    *out << row.label;
}

class SSLSocketPeerNameTest : public SSLSocketTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(SSLSocketPeerNameTest, TheCertificateMustNameThePeer) {
    const PeerCase& row = GetParam();
    TlsServer server(authority_->issue(row.certificateNames), Script().send("ok"));
    auto socket = tlsSocket(row.peerName);
    if (row.accepted) {
        EXPECT_EQ(APR_SUCCESS, socket->connect(address(server.port())));
        return;
    }
    try {
        socket->connect(address(server.port()));
        FAIL() << "handshake with a certificate for the wrong peer succeeded";
    } catch (const util::ConnectionError& error) {
        // A rejected peer makes connect throw instead of returning a status; the code is 20014,
        // and the message puts the verification reason after a fixed prefix.
        EXPECT_EQ(20014, error.getCode());
        std::string text = error.what();
        EXPECT_EQ(0u, text.find("SSL_connect failed: ")) << text;
        EXPECT_NE(std::string::npos, text.find("certificate verify failed")) << text;
    }
    ASSERT_TRUE(server.waitForFinished(1));
    EXPECT_NE("", server.record(0).handshakeError);  // the client told the server why
}

// The rows show that letter case does not matter, that any listed name may match, that a wildcard
// covers exactly one label, and that a name and an address never stand in for each other.
INSTANTIATE_TEST_SUITE_P(
    Names, SSLSocketPeerNameTest,
    ::testing::Values(PeerCase{"SameName", {"localhost"}, "localhost", true},
                      PeerCase{"NameInLetterCase", {"localhost"}, "LocalHost", true},
                      PeerCase{"SecondName", {"collector.test", "localhost"}, "localhost", true},
                      PeerCase{"OtherName", {"collector.test"}, "localhost", false},
                      PeerCase{"NameWhereAnAddressIsNamed", {"127.0.0.1"}, "localhost", false},
                      PeerCase{"AddressWhereOnlyANameIsNamed", {"localhost"}, "127.0.0.1", false},
                      PeerCase{"WildcardForOneLabelOnly", {"*.test"}, "a.b.test", false}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.label); });

TEST_F(SSLSocketTest, RefusesACertificateFromAnUntrustedAuthority) {
    bxtest::TestCertificateAuthority stranger("stranger authority");
    TlsServer server(stranger.issueLocalhost(), Script().send("secret"));
    auto socket = tlsSocket("localhost");
    try {
        socket->connect(address(server.port()));
        FAIL() << "handshake with an untrusted certificate succeeded";
    } catch (const util::ConnectionError& error) {
        EXPECT_EQ(20014, error.getCode());
        std::string text = error.what();
        EXPECT_EQ(0u, text.find("SSL_connect failed: ")) << text;
        EXPECT_NE(std::string::npos, text.find("certificate verify failed")) << text;
        // The message also ends with a closing parenthesis.
        EXPECT_EQ(')', text.back());
    }
    ASSERT_TRUE(server.waitForFinished(1));
    EXPECT_NE("", server.record(0).handshakeError);
}

// Nothing below TLS 1.2 is spoken, even where the system's own TLS settings (here: the
// weakest security level) would still let an old server through.
TEST_F(SSLSocketTest, RefusesServersBelowTls12) {
    EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(context_));
    // Security level 0 lifts OpenSSL's own limits on this context, so only the minimum version set
    // by initSSLContext can turn the old servers away.
    SSL_CTX_set_security_level(context_, 0);
    struct Case {
        const char* name;
        int maxVersion;
        bool accepted;
    };
    const Case cases[] = {
        {"TLS 1.0", TLS1_VERSION, false},
        {"TLS 1.1", TLS1_1_VERSION, false},
        {"TLS 1.2", TLS1_2_VERSION, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own server and socket; ADD_FAILURE rather than FAIL lets the loop go
        // on to the next version.
        SCOPED_TRACE(c.name);
        TlsServer server(authority_->issueLocalhost(), Script().send("ok"), c.maxVersion);
        auto socket = tlsSocket("localhost");
        if (c.accepted) {
            ASSERT_EQ(APR_SUCCESS, socket->connect(address(server.port())));
            apr_status_t status;
            EXPECT_EQ("ok", receiveExact(*socket, 2, &status));
        } else {
            try {
                socket->connect(address(server.port()));
                ADD_FAILURE() << "handshake with an old protocol version succeeded";
            } catch (const util::ConnectionError& error) {
                EXPECT_EQ(0u, std::string(error.what()).find("SSL_connect failed: ")) << error.what();
            }
        }
    }
}

TEST_F(SSLSocketTest, RefusesAnExpiredCertificate) {
    TlsServer server(authority_->issue({"localhost"}, -1), Script().send("ok"));
    auto socket = tlsSocket("localhost");
    EXPECT_THROW(socket->connect(address(server.port())), util::ConnectionError);
}

TEST_F(SSLSocketTest, WithoutTheConfiguredFileTheTestAuthorityIsNotTrusted) {
    SSL_CTX* systemOnly = nullptr;
    // Without a file argument the test authority is not among the trusted ones, so its certificate
    // is refused.
    util::initSSLContext(&systemOnly);
    ASSERT_NE(nullptr, systemOnly);
    TlsServer server(authority_->issueLocalhost(), Script().send("ok"));
    {
        // The socket has its own scope so it is destroyed before its context is freed.
        util::SSLSocket socket(systemOnly, APR_INET, pool_, "localhost");
        EXPECT_THROW(socket.connect(address(server.port())), util::ConnectionError);
    }
    util::freeSSLContext(&systemOnly);
}

TEST_F(SSLSocketTest, AnUnreadableAuthorityFileGivesNoContext) {
    int before = util::getSSLUserCount();
    SSL_CTX* context = nullptr;
    // A file that cannot be read yields no context, yet the call still counts as a use, and
    // freeing the null context takes that use back.
    util::initSSLContext(&context, directory_->file("missing.pem").c_str());
    EXPECT_EQ(nullptr, context);
    EXPECT_EQ(before + 1, util::getSSLUserCount());  // the use counts until it is freed
    util::freeSSLContext(&context);
    EXPECT_EQ(before, util::getSSLUserCount());
}

TEST_F(SSLSocketTest, AConnectToAClosedPortReturnsTheTcpStatus) {
    bxtest::RefusingPort refusing;
    auto socket = tlsSocket();
    // A refusal at the TCP level comes back as connect's return status, not as a thrown error.
    EXPECT_EQ(111, socket->connect(address(refusing.port())));
}

TEST_F(SSLSocketTest, AHandshakeThePeerNeverAnswersEndsAtTheTimeOut) {
    TcpServer silent(Script().hold());
    auto socket = tlsSocket();
    // The time-out is set before connect so it also bounds the handshake, which the silent server
    // never answers.
    ASSERT_EQ(APR_SUCCESS, socket->setTimeout(20000));
    EXPECT_EQ(70007, socket->connect(address(silent.port())));
}

TEST_F(SSLSocketTest, AReceiveFromASilentPeerEndsAtTheTimeOut) {
    TlsServer server(authority_->issueLocalhost(), Script().hold());
    auto socket = tlsSocket();
    ASSERT_EQ(APR_SUCCESS, socket->connect(address(server.port())));
    ASSERT_EQ(APR_SUCCESS, socket->setTimeout(20000));
    char buffer[16];
    apr_size_t length = sizeof(buffer);
    EXPECT_EQ(70007, socket->receive(buffer, &length));
    EXPECT_EQ(0u, length);
    // With a time-out of 0 the socket no longer waits, so the next receive returns at once.
    socket->setTimeout(0);
    length = sizeof(buffer);
    EXPECT_EQ(11, socket->receive(buffer, &length));  // non-blocking: try again
    EXPECT_EQ(0u, length);
}

TEST_F(SSLSocketTest, ABlockedReceiveIsReleasedByACloseFromAnotherThread) {
    TlsServer server(authority_->issueLocalhost(), Script().readToEnd());
    auto socket = tlsSocket();
    ASSERT_EQ(APR_SUCCESS, socket->connect(address(server.port())));

    int descriptor = -1;
    // The descriptor is read before the close so the test can check afterwards that it really
    // went.
    ASSERT_EQ(APR_SUCCESS, socket->getOsSocket(&descriptor));
    apr_status_t status = -1;
    apr_size_t length = 99;
    receiveReleasedByClose(*socket, &status, &length);
    // Once the close wakes it, the receive returns status 4 with no bytes.
    EXPECT_EQ(4, status);
    EXPECT_EQ(0u, length);
    // The descriptor, left open while the receiver was inside, went with the receiver.
    EXPECT_EQ(-1, fcntl(descriptor, F_GETFD));

    // The closing thread left the TLS object alone: the server saw the TCP connection end
    // without a TLS close (a reset when the server's session tickets were still unread).
    ASSERT_TRUE(server.waitForFinished(1));
    std::string end = server.record(0).end;
    EXPECT_TRUE(end == "eof" || end == "reset") << end;
    // Later calls find the socket closed.
    char buffer[8];
    apr_size_t more = sizeof(buffer);
    // Later receives report status 88 with no bytes, and a second close still succeeds.
    EXPECT_EQ(88, socket->receive(buffer, &more));
    EXPECT_EQ(0u, more);
    EXPECT_EQ(APR_SUCCESS, socket->close());
}

TEST_F(SSLSocketTest, ABlockingTimeOutSetAfterConnectKeepsTheReceiveWakeable) {
    TlsServer server(authority_->issueLocalhost(), Script().readToEnd());
    auto socket = tlsSocket();
    // The first time-out covers connect; -1 then asks for blocking receives. The descriptor must
    // still be non-blocking so the receive waits in poll, where a close can wake it.
    ASSERT_EQ(APR_SUCCESS, socket->setTimeout(5000000));
    ASSERT_EQ(APR_SUCCESS, socket->connect(address(server.port())));
    ASSERT_EQ(APR_SUCCESS, socket->setTimeout(-1));
    int descriptor = -1;
    ASSERT_EQ(APR_SUCCESS, socket->getOsSocket(&descriptor));
    EXPECT_NE(0, fcntl(descriptor, F_GETFL) & O_NONBLOCK);

    apr_status_t status = -1;
    apr_size_t length = 99;
    receiveReleasedByClose(*socket, &status, &length);
    EXPECT_EQ(4, status);
    EXPECT_EQ(0u, length);
}

// OpenSSL writes with write(2); with SIGPIPE at its default action a send on a connection that
// cannot carry it any more must fail, not end the process.
TEST_F(SSLSocketTest, ASendOnAShutConnectionFailsWithoutSigPipe) {
    // The threadsafe style runs the death test in a fresh run of the test binary, which suits a
    // body that starts server threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(bxtest::exitAfterWithDefaultSigPipe([this] {
                    TlsServer server(authority_->issueLocalhost(), Script().readToEnd());
                    auto socket = tlsSocket();
                    // Each failing step exits with its own code, so a failed run shows which step
                    // went wrong; only 0 passes.
                    if (socket->connect(address(server.port())) != APR_SUCCESS) {
                        return 1;
                    }
                    if (socket->shutdown(1) != APR_SUCCESS) {
                        return 2;
                    }
                    apr_size_t length = 4;
                    // After shutdown(1) the send must fail with 20014 and report no bytes written,
                    // and the process must survive it.
                    if (socket->send("ping", &length) != 20014 || length != 0) {
                        return 3;
                    }
                    // The owner's close tries close_notify on the same connection.
                    return socket->close() == APR_SUCCESS ? 0 : 4;
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(SSLSocketTest, AnOrderlyTlsCloseByThePeerFailsTheReceive) {
    TlsServer server(authority_->issueLocalhost(), Script().send("last"));
    auto socket = tlsSocket();
    ASSERT_EQ(APR_SUCCESS, socket->connect(address(server.port())));
    apr_status_t status;
    EXPECT_EQ("last", receiveExact(*socket, 4, &status));
    char buffer[8];
    apr_size_t length = sizeof(buffer);
    // Once the four bytes are read, the server's orderly end makes the next receive fail with
    // 20014 and no bytes.
    EXPECT_EQ(20014, socket->receive(buffer, &length));
    EXPECT_EQ(0u, length);
}

TEST_F(SSLSocketTest, ZeroLengthsAndDatagramsNeedNoConnection) {
    auto socket = tlsSocket();
    apr_size_t length = 0;
    // Zero-length send and receive succeed before any connection exists.
    EXPECT_EQ(APR_SUCCESS, socket->send("", &length));
    char buffer[4];
    EXPECT_EQ(APR_SUCCESS, socket->receive(buffer, &length));
    EXPECT_EQ(0u, length);
    length = 4;
    // The datagram calls are turned down with 70023 even before a connection.
    EXPECT_EQ(70023, socket->sendTo(address(9), 0, "data", &length));
    EXPECT_EQ(70023, socket->receiveFrom(address(9), 0, buffer, &length));
    // Not connected yet: the socket counts as closed.
    length = sizeof(buffer);
    EXPECT_EQ(88, socket->receive(buffer, &length));
    EXPECT_EQ(0u, length);
}

TEST_F(SSLSocketTest, TheInnerSocketServesAddressesAndOptions) {
    TlsServer server(authority_->issueLocalhost(), Script().hold());
    auto socket = tlsSocket();
    // The option is set before connect and read back from the inner socket.
    ASSERT_EQ(APR_SUCCESS, socket->setOption(APR_TCP_NODELAY, 1));
    apr_int32_t on = 0;
    ASSERT_EQ(APR_SUCCESS, socket->getOption(APR_TCP_NODELAY, &on));
    EXPECT_EQ(1, on);
    ASSERT_EQ(APR_SUCCESS, socket->connect(address(server.port())));
    apr_sockaddr_t* remote = nullptr;
    ASSERT_EQ(APR_SUCCESS, socket->getAddress(&remote, 1));
    // The remote address served is the server's end, checked by its port.
    EXPECT_EQ(server.port(), bxtest::portOf(remote));
    EXPECT_FALSE(socket->isAprSocket(nullptr));
}

TEST_F(SSLSocketTest, ANullContextMakesNoTlsObject) {
    try {
        util::SSLSocket socket(nullptr, APR_INET, pool_, "localhost");
        FAIL() << "made a TLS socket without a context";
    } catch (const util::ConnectionError& error) {
        // Without a context the constructor throws code 70022 with a fixed message.
        EXPECT_STREQ("failed to create SSL", error.what());
        EXPECT_EQ(70022, error.getCode());
    }
}

TEST_F(SSLSocketTest, UsersAreCountedUntilTheMatchingFree) {
    int before = util::getSSLUserCount();
    SSL_CTX* first = nullptr;
    SSL_CTX* second = nullptr;
    util::initSSLContext(&first);
    util::initSSLContext(&second);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // Each call makes its own context, and both uses are counted.
    EXPECT_NE(first, second);
    EXPECT_EQ(before + 2, util::getSSLUserCount());

    util::freeSSLContext(&first);
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(before + 1, util::getSSLUserCount());
    // The library stays usable for the remaining user.
    TlsServer server(authority_->issueLocalhost(), Script().send("ok"));
    // The fixture's context_ is still in use, so freeing another context must leave the library
    // working for it.
    util::SSLSocket socket(context_, APR_INET, pool_, "localhost");
    EXPECT_EQ(APR_SUCCESS, socket.connect(address(server.port())));

    util::freeSSLContext(&second);
    EXPECT_EQ(before, util::getSSLUserCount());
}

TEST_F(SSLSocketTest, TheUserCountNeverGoesBelowZero) {
    // The count can only be 0 here if no earlier use in the process is left open. TearDown later
    // frees the now-null context_, a second free that must not push the count below zero either.
    util::freeSSLContext(&context_);  // this test's own use
    int before = util::getSSLUserCount();
    ASSERT_EQ(0, before);
    SSL_CTX* none = nullptr;
    util::freeSSLContext(&none);
    EXPECT_EQ(0, util::getSSLUserCount());
}

TEST_F(SSLSocketTest, CipherListNamesWhatAContextOffers) {
    util::String list("stale");
    // A null pointer and a pointer to a null context both give an empty list, replacing the old
    // "stale" text.
    util::getSSLCipherList(list, nullptr);
    EXPECT_STREQ("", list.c_str());
    SSL_CTX* none = nullptr;
    util::getSSLCipherList(list, &none);
    EXPECT_STREQ("", list.c_str());

    util::getSSLCipherList(list, &context_);
    std::string text = list.c_str();
    // For a real context the names are joined by ", ", include a TLS 1.3 suite and leave out any
    // NULL cipher.
    EXPECT_NE(std::string::npos, text.find("TLS_AES_256_GCM_SHA384")) << text;
    EXPECT_NE(std::string::npos, text.find(", ")) << text;
    EXPECT_EQ(std::string::npos, text.find("NULL")) << text;
}

}  // namespace
