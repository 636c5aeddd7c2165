/*
 * A scripted HTTP server built on `TcpServer`: each connection thread runs `serve`, which parses
 * requests one after another on a keep-alive connection. Every request is recorded under `mutex_`,
 * and the next canned response is taken from a counter shared by all connections, so answers
 * follow arrival order. `changed_` wakes `waitForRequests` after each recorded request.
 */
#include "HttpServer.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>

namespace bxtest {

namespace {

// A linear scan that returns the first header whose name matches, ignoring letter case.
const std::pair<std::string, std::string>* findHeader(const HttpRequest& request, const std::string& name) {
    for (const auto& entry : request.headers) {
        if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::string HttpRequest::header(const std::string& name) const {
    const auto* entry = findHeader(*this, name);
    return entry != nullptr ? entry->second : std::string();
}

bool HttpRequest::hasHeader(const std::string& name) const { return findHeader(*this, name) != nullptr; }

HttpServer::HttpServer(const std::vector<std::string>& responses)
    : responses_(responses),
      server_(new TcpServer(TcpServer::Handler([this](ServerStream& stream) { serve(stream); }))) {}

HttpServer::~HttpServer() {
    // Stops the server before any member is destroyed.
    server_->stop();
}

std::string HttpServer::response(int status, const std::string& reason, const std::string& body,
                                 const std::vector<std::pair<std::string, std::string>>& headers) {
    // Example: `response(200, "OK", "hi")` gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi".
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& header : headers) {
        out += header.first + ": " + header.second + "\r\n";
    }
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

namespace {

std::string trim(const std::string& text) {
    // Only spaces and tabs are stripped; a value made only of those becomes empty.
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Parses a request head; false (with a reason) when it is not one.
bool parseHead(const std::string& head, HttpRequest& request, std::string& reason) {
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t first = line.find(' ');
    // The request line is split at its first two spaces, and everything after the second is the
    // version: "GET / HTTP/1.1" gives GET, "/" and "HTTP/1.1".
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) {
        reason = "bad request line";
        return false;
    }
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    request.version = line.substr(second + 1);
    size_t position = lineEnd + 2;
    while (position < head.size()) {
        size_t end = head.find("\r\n", position);
        // Parsing stops at the empty line that ends the head, or when no further CRLF is found.
        if (end == std::string::npos || end == position) {
            break;
        }
        std::string header = head.substr(position, end - position);
        size_t colon = header.find(':');
        if (colon == std::string::npos) {
            reason = "header line without a colon";
            return false;
        }
        // The header name is kept exactly as sent; only the value is trimmed.
        request.headers.emplace_back(header.substr(0, colon), trim(header.substr(colon + 1)));
        position = end + 2;
    }
    return true;
}

}  // namespace

void HttpServer::serve(ServerStream& stream) {
    for (;;) {
        HttpRequest request;
        request.connection = stream.index();
        // The head may be at most 65536 bytes. A connection that closes before any byte of a new
        // request is a normal end, not a failure.
        if (!stream.readUntil("\r\n\r\n", request.head, 65536)) {
            if (!request.head.empty()) {
                stream.fail("incomplete request head");
            }
            return;
        }
        std::string reason;
        if (!parseHead(request.head, request, reason)) {
            stream.fail(reason);
            return;
        }
        // Any Transfer-Encoding header is refused, whatever its value.
        if (request.hasHeader("Transfer-Encoding")) {
            stream.fail("chunked request bodies are not supported");
            return;
        }
        std::string length = request.header("Content-Length");
        if (!length.empty()) {
            // A value that has no leading digits parses as 0.
            size_t count = static_cast<size_t>(std::strtoull(length.c_str(), nullptr, 10));
            if (!stream.readExact(count, request.body)) {
                stream.fail("request body ended early");
                return;
            }
        }
        std::string answer;
        bool answered;
        {
            // The request is recorded and its response picked under one lock, so responses are
            // handed out in arrival order across all connections.
            std::lock_guard<std::mutex> guard(mutex_);
            requests_.push_back(request);
            answered = nextResponse_ < responses_.size();
            if (answered) {
                answer = responses_[nextResponse_++];
            }
        }
        changed_.notify_all();
        // With no canned response left, the request stays recorded and `serve` returns without
        // writing anything.
        if (!answered) {
            return;
        }
        if (!stream.write(answer)) {
            stream.fail("could not send the response");
            return;
        }
    }
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

bool HttpServer::waitForRequests(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false if the time runs out with fewer than n requests; unanswered requests count
    // too.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= n; });
}

}  // namespace bxtest
