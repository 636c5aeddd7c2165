#ifndef BX_TESTS_SUPPORT_HTTPSERVER_H
#define BX_TESTS_SUPPORT_HTTPSERVER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackServer.h"

namespace bxtest {

struct HttpRequest {
    std::string method;   // "POST"
    std::string target;   // "/"
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;     // Content-Length bytes
    std::string head;     // the raw request head, through the empty line
    size_t connection = 0;

    // The first header of that name, compared without regard to letter case; "" when none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// A scripted HTTP/1.1 server on 127.0.0.1: it reads requests (request line, headers, a body
// of Content-Length bytes) on any number of keep-alive connections and answers them, across
// all connections, with the canned raw responses in order. A request that comes after the
// last canned response is recorded and its connection closed without an answer. Responses are
// sent byte for byte, so malformed ones can be served too.
class HttpServer {
public:
    explicit HttpServer(const std::vector<std::string>& responses);
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "HTTP/1.1 <status> <reason>\r\n", the extra headers, "Content-Length: <n>\r\n", "\r\n",
    // then the body.
    static std::string response(int status, const std::string& reason, const std::string& body,
                                const std::vector<std::pair<std::string, std::string>>& headers = {});
    static std::string ok(const std::string& body) { return response(200, "OK", body); }

    uint16_t port() const { return server_->port(); }
    std::vector<HttpRequest> requests() const;
    bool waitForRequests(size_t n, int timeoutMs = 5000) const;
    // Malformed requests and failed sends.
    std::vector<std::string> failures() const { return server_->failures(); }
    // The raw bytes of connection i, requests and bodies.
    std::string received(size_t i = 0) const { return server_->received(i); }
    TcpServer& tcp() { return *server_; }
    void stop() { server_->stop(); }

private:
    void serve(ServerStream& stream);

    std::vector<std::string> responses_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    size_t nextResponse_ = 0;
    std::vector<HttpRequest> requests_;
    std::unique_ptr<TcpServer> server_;  // last: its threads use everything above
};

}  // namespace bxtest

#endif
