// The HTTP tunnelling socket against a scripted HTTP server: the POST and GET exchanges byte
// for byte, and the responses that must not pass for stream data.
#include <apr_network_io.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/HttpServer.h"
#include "support/LoopbackServer.h"
#include "support/SigPipe.h"
#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/HttpTunnelingSocket.h"
#include "util/SocketConnection.h"

namespace {

using bxtest::HttpServer;
using util::HttpTunnelingSocket;

// The exact request the socket sends to poll for data when no response body is left to read; tests
// compare it byte for byte.
const char kPoll[] = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";

std::string postOf(const std::string& body) {
    // The exact POST that a send of body produces; for "hello" it ends with a Content-Length of 5,
    // the blank line and hello.
    return "POST / HTTP/1.1\r\nHost: a\r\nContent-Type: application/bin\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

std::string rawOk(const std::string& headers, const std::string& body) {
    // The status line, the caller's header lines (each ending in CR LF), the blank line and the
    // body; empty headers give a head with no header at all.
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}

class HttpTunnelingSocketTest : public ::testing::Test {
protected:
    HttpTunnelingSocketTest() : pool_(static_cast<apr_pool_t*>(nullptr), "HttpTunnelingSocketTest") {}

    // A tunnelling socket connected to the port, with a time-out so that no test can hang.
    std::unique_ptr<HttpTunnelingSocket> connectTo(uint16_t port) {
        apr_sockaddr_t* address = nullptr;
        // Resolves the loopback address in the fixture's pool, so it lives as long as the test.
        EXPECT_EQ(0, apr_sockaddr_info_get(&address, "127.0.0.1", APR_INET, port, 0, pool_.getPool()));
        std::unique_ptr<HttpTunnelingSocket> socket(new HttpTunnelingSocket(APR_INET, pool_.getPool()));
        EXPECT_EQ(0, socket->connect(address));
        EXPECT_EQ(0, socket->setTimeout(5000000));
        return socket;
    }

    static apr_status_t sendText(HttpTunnelingSocket& socket, const std::string& data) {
        apr_size_t length = data.size();
        const apr_status_t status = socket.send(data.data(), &length);
        // A send either reports every byte sent or, on failure, none.
        EXPECT_EQ(status == 0 ? data.size() : 0u, length);
        return status;
    }

    // Receives until n bytes have come or a read fails; every read asks for `ask` bytes.
    static std::string receiveText(HttpTunnelingSocket& socket, size_t n, apr_size_t ask = 100,
                                   apr_status_t* failure = nullptr) {
        std::string out;
        while (out.size() < n) {
            // ask must stay at or below 256, the size of this buffer.
            char buffer[256];
            apr_size_t length = ask;
            const apr_status_t status = socket.receive(buffer, &length);
            // The socket may answer fewer bytes than asked, never more.
            EXPECT_LE(length, ask);
            // Bytes from a failing read are kept before the loop stops.
            out.append(buffer, length);
            if (status != 0) {
                if (failure != nullptr) {
                    *failure = status;
                }
                break;
            }
        }
        return out;
    }

    util::AprPool pool_;
};

TEST_F(HttpTunnelingSocketTest, PostCarriesTheBytesAndItsResponseBodyIsTheReply) {
    HttpServer server({HttpServer::ok("hello world!")});
    std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
    EXPECT_EQ(0, sendText(*socket, "hello"));
    // send has already read the response head: the 12-byte body is waiting, and the request stays
    // open until it is drained.
    EXPECT_TRUE(socket->isRequestOpen());
    EXPECT_EQ(12, socket->getRemainingLength());
    EXPECT_EQ(200, socket->getLastHttpStatus());

    // Never more than the body holds, and no poll request while it is not drained.
    EXPECT_EQ("hello world!", receiveText(*socket, 12));
    EXPECT_FALSE(socket->isRequestOpen());
    socket->close();
    // received(0) is compared with the whole byte stream expected from the client, here the POST
    // alone; the parsed request is then checked field by field.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(postOf("hello"), server.received(0));
    const bxtest::HttpRequest request = server.requests()[0];
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("application/bin", request.header("Content-Type"));
    EXPECT_EQ("a", request.header("Host"));
    EXPECT_EQ("hello", request.body);
}

TEST_F(HttpTunnelingSocketTest, ReceiveAsksForAtMostTheRemainingBody) {
    HttpServer server({HttpServer::ok("0123456789AB"), HttpServer::ok("next")});
    std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
    ASSERT_EQ(0, sendText(*socket, "12345"));
    // Reads four bytes at a time, so a single read of 4 leaves 8 of the 12.
    EXPECT_EQ("0123", receiveText(*socket, 4, 4));
    EXPECT_EQ(8, socket->getRemainingLength());
    EXPECT_TRUE(socket->isRequestOpen());
    // Asking for more than remains stops at the body's end: "next" is not touched.
    std::string rest = receiveText(*socket, 8, 100);
    EXPECT_EQ("456789AB", rest);
    EXPECT_FALSE(socket->isRequestOpen());
}

TEST_F(HttpTunnelingSocketTest, EmptyPostResponseMakesTheNextReceivePoll) {
    HttpServer server({HttpServer::ok(""), HttpServer::ok("abc")});
    std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
    ASSERT_EQ(0, sendText(*socket, "x"));
    // An empty body closes the request at once, so the following receive sends kPoll and gets the
    // second response.
    EXPECT_FALSE(socket->isRequestOpen());
    EXPECT_EQ("abc", receiveText(*socket, 3));
    socket->close();
    ASSERT_TRUE(server.waitForRequests(2));
    // The server saw the POST and then the GET, one after the other.
    EXPECT_EQ(postOf("x") + kPoll, server.received(0));
}

TEST_F(HttpTunnelingSocketTest, EmptyPollResponseEndsTheRead) {
    HttpServer server({HttpServer::ok("")});
    std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
    char buffer[8];
    apr_size_t length = sizeof(buffer);
    // A poll whose response has no body ends the read with APR_EOF and no bytes.
    EXPECT_EQ(APR_EOF, socket->receive(buffer, &length));
    EXPECT_EQ(0u, length);
    EXPECT_FALSE(socket->isRequestOpen());
}

struct StatusLineCase {
    const char* statusLine;
    apr_status_t expected;
    int httpStatus;
};

TEST_F(HttpTunnelingSocketTest, OnlyA2xxStatusLineCarriesData) {
    // Only a status line of HTTP/x.y followed by three digits from 200 to 299 lets the body
    // through. A well-formed line with another code still records that code, while a line that
    // cannot be parsed records 0, as "2000", "20", "2x0" and "ICY" show.
    const StatusLineCase cases[] = {
        // The whole line is read, whatever the reason phrase.
        {"HTTP/1.1 200 Everything is fine", 0, 200},
        {"HTTP/1.1 200", 0, 200},
        {"HTTP/1.0 204 No Content", 0, 204},
        {"HTTP/1.1 299 Whatever", 0, 299},
        {"HTTP/1.1 503 Service Unavailable", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 503},
        {"HTTP/1.1 404 Not Found", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 404},
        {"HTTP/1.1 302 Found", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 302},
        {"HTTP/1.1 100 Continue", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 100},
        {"HTTP/1.1 2000 OK", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"HTTP/1.1 20 OK", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"HTTP/1.1 2x0 OK", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"ICY 200 OK", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"\x00\x00\x00\x05hello", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
    };
    for (const StatusLineCase& c : cases) {
        SCOPED_TRACE(c.statusLine);
        // Every case sends the same 5-byte body, which is read back only where the line passes.
        HttpServer server({std::string(c.statusLine) + "\r\nContent-Length: 5\r\n\r\nbytes"});
        std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
        EXPECT_EQ(c.expected, sendText(*socket, "ping"));
        EXPECT_EQ(c.httpStatus, socket->getLastHttpStatus());
        if (c.expected == 0) {
            EXPECT_EQ("bytes", receiveText(*socket, 5));
        }
    }
}

TEST_F(HttpTunnelingSocketTest, ErrorStatusOnAPollIsAFailureNotData) {
    // The 503's body must not be handed out as poll data.
    HttpServer server({HttpServer::response(503, "Service Unavailable", "error page")});
    std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
    char buffer[32];
    apr_size_t length = sizeof(buffer);
    EXPECT_EQ(HttpTunnelingSocket::STATUS_BAD_RESPONSE, socket->receive(buffer, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(503, socket->getLastHttpStatus());
}

struct LengthCase {
    const char* headers;
    apr_status_t expected;
    int64_t length;
};

TEST_F(HttpTunnelingSocketTest, ContentLengthMustBeANonNegativeNumberThatFits) {
    // The length must be plain decimal digits, optionally surrounded by blanks, and repeated
    // headers must agree in value: 4 and 04 agree, 3 and 4 do not. 9223372036854775807 is
    // INT64_MAX and fits, while one more, a sign or trailing text fails. A Transfer-Encoding other
    // than identity fails even beside a valid length, and with no length at all the body counts as
    // 0.
    const LengthCase cases[] = {
        {"Content-Length: 4\r\n", 0, 4},
        {"content-length: 4\r\n", 0, 4},  // header names match regardless of case
        {"CONTENT-LENGTH: 4\r\n", 0, 4},
        {"Content-Length:4\r\n", 0, 4},
        {"Content-Length: \t4 \r\n", 0, 4},
        {"Content-Length: 4\r\ncontent-length: 4\r\n", 0, 4},  // repeated, the same number
        // Two different lengths leave the body's end unknown.
        {"Content-Length: 3\r\nContent-Length: 4\r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"Content-Length: 4\r\nContent-Length: 04\r\n", 0, 4},
        // Only the identity coding keeps the body framed by its length.
        {"Transfer-Encoding: identity\r\nContent-Length: 4\r\n", 0, 4},
        {"Transfer-Encoding: chunked\r\nContent-Length: 4\r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"transfer-encoding: gzip, chunked\r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"X-Other: 1\r\n", 0, 0},
        {"Content-Length: 9223372036854775807\r\n", 0, INT64_MAX},
        {"Content-Length: -1\r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"Content-Length: abc\r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"Content-Length: 12abc\r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"Content-Length: +4\r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"Content-Length: 1 2\r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"Content-Length: \r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"Content-Length: 9223372036854775808\r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
        {"Content-Length: 99999999999999999999\r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE, 0},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.headers);
        HttpServer server({rawOk(c.headers, "data")});
        std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
        EXPECT_EQ(c.expected, sendText(*socket, "ping"));
        if (c.expected == 0) {
            EXPECT_EQ(c.length, socket->getRemainingLength());
            // Only a length of 4 matches the 4-byte body actually sent.
            if (c.length == 4) {
                EXPECT_EQ("data", receiveText(*socket, 4));
            }
        }
    }
}

struct HeadCase {
    const char* name;
    std::string response;
    apr_status_t expected;
};

TEST_F(HttpTunnelingSocketTest, MalformedHeadsFailTheExchange) {
    // The X-Long line holds 8 + 1090 bytes of text before its CR LF, past the 1024-byte line
    // buffer. The filler lines are 10 + 988 + 2 = 1000 bytes each, so 70 of them make 70000 bytes,
    // over 65536, while no single line is too long.
    const HeadCase cases[] = {
        {"header line without a colon", rawOk("NoColonHere\r\n", ""), HttpTunnelingSocket::STATUS_BAD_HEADER},
        {"header line of 1100 bytes", rawOk("X-Long: " + std::string(1090, 'v') + "\r\n", ""),
         HttpTunnelingSocket::STATUS_LINE_TOO_LONG},
        {"status line of 1100 bytes", "HTTP/1.1 200 " + std::string(1090, 'K') + "\r\n\r\n",
         HttpTunnelingSocket::STATUS_LINE_TOO_LONG},
        // Lines of their own length each, but more than 64 KiB of head in all.
        {"head of 70 lines of 1000 bytes", rawOk(repeated("X-Filler: " + std::string(988, 'f') + "\r\n", 70), ""),
         HttpTunnelingSocket::STATUS_LINE_TOO_LONG},
        // A CR must end its line together with an LF.
        {"CR inside a header line", rawOk("X-A: 1\rContent-Length: 4\r\n", "data"),
         HttpTunnelingSocket::STATUS_BAD_RESPONSE},
        {"CR before the end of the head", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\rdata",
         HttpTunnelingSocket::STATUS_BAD_RESPONSE},
        {"CR inside the status line", "HTTP/1.1 200 OK\rX\r\n\r\n", HttpTunnelingSocket::STATUS_BAD_RESPONSE},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server({c.response});
        std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
        EXPECT_EQ(c.expected, sendText(*socket, "ping"));
    }
}

// A head line and its CR LF share the 1024-byte line buffer: 1022 bytes of text leave the CR the
// last but one place and the LF the last; one byte more is too long, never a write past the end.
TEST_F(HttpTunnelingSocketTest, AHeadLineFillsTheLineBufferToItsLastByte) {
    // The header line is Content-Length: 4 (17 bytes) padded with blanks to textLength, and the
    // status line is HTTP/1.1 200 (13 bytes) padded with K to the same length. At 1022 each line
    // with its CR LF is exactly 1024 bytes; at 1023 it is 1025.
    const struct {
        size_t textLength;  // the line without its CR LF
        apr_status_t expected;
    } cases[] = {
        {1021, 0},
        {1022, 0},
        {1023, HttpTunnelingSocket::STATUS_LINE_TOO_LONG},
        {1024, HttpTunnelingSocket::STATUS_LINE_TOO_LONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.textLength);
        // Trailing blanks are no part of the value: a line read whole still says 4.
        const std::string header = "Content-Length: 4";
        const std::string line = header + std::string(c.textLength - header.size(), ' ') + "\r\n";
        const std::string statusLine = "HTTP/1.1 200 " + std::string(c.textLength - 13, 'K') + "\r\n";
        // Each length is tried once as a header line and once as the status line.
        for (const std::string& response : {rawOk(line, "data"), statusLine + "Content-Length: 4\r\n\r\ndata"}) {
            HttpServer server({response});
            std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
            EXPECT_EQ(c.expected, sendText(*socket, "ping"));
            if (c.expected == 0) {
                EXPECT_EQ(4, socket->getRemainingLength());
                EXPECT_EQ("data", receiveText(*socket, 4));
            }
        }
    }
}

TEST_F(HttpTunnelingSocketTest, PeerClosingInsideTheHeadEndsTheExchange) {
    // The server expects exactly the POST for ping, then sends a head cut off in the middle of a
    // header name and closes.
    bxtest::TcpServer server(bxtest::Script().expect(postOf("ping")).send("HTTP/1.1 200 OK\r\nContent-Le"));
    std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
    EXPECT_EQ(APR_EOF, sendText(*socket, "ping"));
    // No script failures, so the POST the server received was the expected one.
    EXPECT_TRUE(server.failures().empty());
}

TEST_F(HttpTunnelingSocketTest, APostOnAShutConnectionFailsWithoutSigPipe) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in a death-test child process, so its result travels as the exit code; a
    // SIGPIPE kill there would not match ExitedWithCode(0).
    EXPECT_EXIT(bxtest::exitAfterWithDefaultSigPipe([this] {
                    HttpServer server({HttpServer::ok("")});
                    std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
                    // Shuts the writing side, so the next send writes to a shut connection.
                    if (socket->shutdown(1) != 0) {
                        return 1;
                    }
                    apr_size_t length = 5;
                    // Exit 0 only if send failed with EPIPE and reported no bytes sent.
                    return socket->send("hello", &length) == EPIPE && length == 0 ? 0 : 2;
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(HttpTunnelingSocketTest, DatagramOperationsAndOptionsReachTheInnerSocket) {
    HttpServer server({HttpServer::ok("")});
    std::unique_ptr<HttpTunnelingSocket> socket = connectTo(server.port());
    EXPECT_EQ(0, socket->setOption(APR_TCP_NODELAY, 1));
    apr_int32_t on = 0;
    EXPECT_EQ(0, socket->getOption(APR_TCP_NODELAY, &on));
    EXPECT_EQ(1, on);
    int fd = -1;
    EXPECT_EQ(0, socket->getOsSocket(&fd));
    EXPECT_GE(fd, 0);
    apr_sockaddr_t* remote = nullptr;
    EXPECT_EQ(0, socket->getAddress(&remote, APR_REMOTE));
    // The remote address is the server's, read through the tunnelling socket.
    EXPECT_EQ(server.port(), remote->port);
    EXPECT_FALSE(socket->isAprSocket(nullptr));
    EXPECT_EQ(0, socket->close());
    // Closing an already closed socket also answers 0.
    EXPECT_EQ(0, socket->close());
}

// ---- through a framed connection ----

TEST(HttpTunnelledConnectionTest, FramesTravelAsPostBodiesAndRepliesAsResponseBodies) {
    // Three responses in order: 42 as a big-endian int for the first POST, an empty body for the
    // second, and a big-endian short 7 for the poll that follows it.
    HttpServer server({HttpServer::ok(bxtest::bigEndian32(42)), HttpServer::ok(""),
                       HttpServer::ok(bxtest::bigEndian16(7))});
    util::SocketConnection connection(nullptr, "127.0.0.1", server.port(), 5000000, 5000000, 65536);
    connection.connect(util::SocketConnection::KIND_HTTP_TUNNEL, nullptr, util::SocketConnection::TYPE_TCP);
    connection.writeInt(7);
    connection.writeShort(1);
    // flush sends the int and the short written so far as one POST body.
    connection.flush();
    EXPECT_EQ(42, connection.readInt());
    // A message whose reply is empty; the reply then comes to a poll.
    connection.writeByte(9);
    connection.flush();
    EXPECT_EQ(7, connection.readShort());
    connection.close();
    ASSERT_TRUE(server.waitForRequests(3));
    // Two POSTs, one per flush, then the poll, all on one connection in that order.
    EXPECT_EQ(postOf(bxtest::bigEndian32(7) + bxtest::bigEndian16(1)) + postOf("\x09") + kPoll, server.received(0));
}

TEST(HttpTunnelledConnectionTest, ErrorResponsesRaiseAndClose) {
    {
        HttpServer server({HttpServer::response(503, "Service Unavailable", "busy")});
        util::SocketConnection connection(nullptr, "127.0.0.1", server.port(), 5000000, 5000000, 65536);
        connection.connect(util::SocketConnection::KIND_HTTP_TUNNEL, nullptr, util::SocketConnection::TYPE_TCP);
        connection.writeInt(1);
        try {
            // The 503 answers the POST made by flush, which raises instead of leaving the error
            // page to be read.
            connection.flush();
            FAIL() << "no error";
        } catch (const util::ConnectionError& e) {
            EXPECT_EQ(71, e.getCode());
            EXPECT_STREQ("sendExactOnce(), 71, Protocol error", e.what());
        }
        // An error response also closes the connection.
        EXPECT_FALSE(connection.isConnected());
    }
    {
        HttpServer server({HttpServer::response(404, "Not Found", "\x00\x00\x00\x01")});
        util::SocketConnection connection(nullptr, "127.0.0.1", server.port(), 5000000, 5000000, 65536);
        connection.connect(util::SocketConnection::KIND_HTTP_TUNNEL, nullptr, util::SocketConnection::TYPE_TCP);
        try {
            // Nothing was written, so readInt polls; the 404's four body bytes must not be read as
            // the int.
            connection.readInt();
            FAIL() << "no error";
        } catch (const util::ConnectionError& e) {
            EXPECT_STREQ("receiveExact() ... error reading, 71, Protocol error", e.what());
        }
        EXPECT_FALSE(connection.isConnected());
    }
}

}  // namespace
