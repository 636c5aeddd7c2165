// The loopback servers other suites build on: what they record and answer.
#include <apr_network_io.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/AprAddress.h"
#include "support/Bytes.h"
#include "support/HttpServer.h"
#include "support/LoopbackServer.h"
#include "util/AprPool.h"
#include "util/AprSocket.h"

namespace {

using bxtest::HttpServer;
using bxtest::Script;
using bxtest::TcpServer;

// Fixture that gives each test a pool and helpers for talking to a server over a real TCP
// connection on the loopback address.
class LoopbackServerTest : public ::testing::Test {
protected:
    // The 5000000 microsecond (5 s) timeout makes a silent server end the read loop with an error
    // instead of blocking the test. Connection problems are recorded with EXPECT, so the socket is
    // still returned.
    std::unique_ptr<util::AprSocket> connectTo(uint16_t port) {
        std::unique_ptr<util::AprSocket> socket(
            new util::AprSocket(APR_INET, SOCK_STREAM, APR_PROTO_TCP, pool_));
        EXPECT_EQ(APR_SUCCESS, socket->setTimeout(5000000));
        EXPECT_EQ(APR_SUCCESS, socket->connect(bxtest::loopbackAddress(pool_, port)));
        return socket;
    }

    // send reports in length how many bytes actually went out, so the second check catches a
    // partial send; since ASSERT sits in a void helper, a failure returns only from the helper,
    // not from the test.
    static void sendAll(util::Socket& socket, const std::string& bytes) {
        apr_size_t length = bytes.size();
        ASSERT_EQ(APR_SUCCESS, socket.send(bytes.data(), &length));
        ASSERT_EQ(bytes.size(), length);
    }

    // Everything until the server closes.
    static std::string receiveAll(util::Socket& socket) {
        std::string out;
        for (;;) {
            char buffer[512];
            apr_size_t length = sizeof(buffer);
            apr_status_t status = socket.receive(buffer, &length);
            // Bytes are appended before the status is looked at, because the last receive can
            // deliver data together with end of stream; any non-success status, end of stream or
            // timeout alike, ends the loop.
            out.append(buffer, length);
            if (status != APR_SUCCESS) {
                return out;
            }
        }
    }

    // A null parent makes this a top-level pool that lives as long as the fixture.
    util::AprPool pool_{static_cast<apr_pool_t*>(nullptr), "LoopbackServerTest"};
};

TEST_F(LoopbackServerTest, ScriptRecordsWhatDifferedFromTheExpectation) {
    // The server still runs the rest of the script after a mismatch, so "bye" arrives anyway; the
    // failure is recorded with the step index and both texts escaped, the 0x01 byte shown as \x01.
    TcpServer server(Script().expect("HELLO").send("bye"));
    auto socket = connectTo(server.port());
    sendAll(*socket, std::string("HELl\x01", 5));
    EXPECT_EQ("bye", receiveAll(*socket));
    ASSERT_TRUE(server.waitForFinished(1));
    ASSERT_EQ(1u, server.failures().size());
    EXPECT_EQ("#0: expected \"HELLO\", got \"HELl\\x01\"", server.failures()[0]);
}

TEST_F(LoopbackServerTest, EachConnectionRunsItsOwnScript) {
    // Connections take the scripts in order, and the last one is reused once the list runs out, as
    // the third connection shows.
    TcpServer server(std::vector<Script>{Script().send("first"), Script().send("later")});
    for (const char* expected : {"first", "later", "later"}) {
        auto socket = connectTo(server.port());
        EXPECT_EQ(expected, receiveAll(*socket));
    }
    EXPECT_TRUE(server.waitForFinished(3));
    EXPECT_EQ(3u, server.connectionCount());
}

TEST_F(LoopbackServerTest, AbortEndsTheConnectionWithAReset) {
    // read(1) waits for the single byte sent below before aborting, so the reset reaches the
    // pending receive.
    TcpServer server(Script().read(1).abort());
    auto socket = connectTo(server.port());
    sendAll(*socket, "x");
    char buffer[8];
    apr_size_t length = sizeof(buffer);
    EXPECT_EQ(104, socket->receive(buffer, &length));  // ECONNRESET
}

TEST_F(LoopbackServerTest, HttpServerAnswersRequestsInOrderAndRecordsThem) {
    HttpServer server({HttpServer::ok("twelve bytes"), HttpServer::response(204, "No Content", "")});
    auto socket = connectTo(server.port());
    sendAll(*socket, "POST / HTTP/1.1\r\nHost: a\r\nContent-Type: application/bin\r\nContent-Length: 5\r\n\r\nhello");
    sendAll(*socket, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    // This request gets no answer, and the stream ends after the two canned responses, yet it is
    // still recorded as the third request.
    sendAll(*socket, "GET /more HTTP/1.1\r\nHost: a\r\n\r\n");  // after the last canned answer

    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\ntwelve bytes"
              "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n",
              receiveAll(*socket));
    ASSERT_TRUE(server.waitForRequests(3));
    std::vector<bxtest::HttpRequest> requests = server.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/", requests[0].target);
    EXPECT_EQ("HTTP/1.1", requests[0].version);
    // The header name matches regardless of case: the request sent Content-Type.
    EXPECT_EQ("application/bin", requests[0].header("content-type"));
    EXPECT_EQ("hello", requests[0].body);
    EXPECT_EQ("GET", requests[1].method);
    EXPECT_FALSE(requests[1].hasHeader("Content-Length"));
    EXPECT_EQ("/more", requests[2].target);
    EXPECT_TRUE(server.failures().empty());
}

TEST_F(LoopbackServerTest, BytesHelpersEncodeBigEndianAndEscape) {
    EXPECT_EQ(std::string("\x00\x00\x00\x03", 4), bxtest::bigEndian32(3));
    // No length is passed here because these bytes contain no zero; the other literals hold NULs
    // and need an explicit length.
    EXPECT_EQ(std::string("\xAA\xAA\xAA\xA9"), bxtest::bigEndian32(0xAAAAAAA9u));
    EXPECT_EQ(std::string("\x04\xB9", 2), bxtest::bigEndian16(1209));
    EXPECT_EQ(std::string("\x00\x00\x00\x00\x00\x00\x01\x00", 8), bxtest::bigEndian64(256));
    // Carriage return, line feed and NUL are written as escapes and the double quote gets a
    // backslash, the same form seen in the failure text above.
    EXPECT_EQ("a\\r\\n\\x00\\\"", bxtest::escapeBytes(std::string("a\r\n\0\"", 5)));
}

}  // namespace
