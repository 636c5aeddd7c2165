/*
 * Carries the byte conversation inside HTTP/1.1 over an inner stream. Each request body from the
 * peer becomes the bytes read. Bytes written are queued and sent as the body of the response to
 * the peer's next POST or GET. readSome() consumes request heads until some body is left. write()
 * answers a GET that found nothing queued.
 */
#include "HttpTunnelStream.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

namespace collector {

HttpTunnelStream::HttpTunnelStream(std::unique_ptr<Stream> inner)
    : Stream(inner->descriptor()), inner_(std::move(inner)), bodyLeft_(0), getPending_(false) {}

void HttpTunnelStream::setReadTimeoutMs(int milliseconds) {
    Stream::setReadTimeoutMs(milliseconds);
    inner_->setReadTimeoutMs(milliseconds);
}

void HttpTunnelStream::closeWrite() { inner_->closeWrite(); }

bool HttpTunnelStream::respond(const std::string& body) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/bin\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    // An empty body still makes a complete response, with Content-Length 0.
    return inner_->write((head + body).data(), head.size() + body.size());
}

bool HttpTunnelStream::write(const void* data, size_t n) {
    queued_.append(static_cast<const char*>(data), n);
    // Without a pending GET the bytes wait for the next request. A pending GET is answered by the
    // first write, with everything queued so far.
    if (!getPending_) {
        return true;
    }
    getPending_ = false;
    std::string body;
    body.swap(queued_);
    return respond(body);
}

void HttpTunnelStream::readHead(std::string& method, size_t& length) {
    std::string head;
    // Reading one byte at a time stops exactly at the blank line, so no body byte is taken from
    // the inner stream.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (head.size() >= MAX_HEAD_SIZE) {
            throw StreamEnd("error: request head too long");
        }
        char c;
        inner_->readExact(&c, 1);
        head.push_back(c);
    }
    method = head.substr(0, head.find(' '));
    length = 0;
    size_t at = 0;
    // Each line after a CRLF is checked without regard to case. A later Content-Length overrides
    // an earlier one, and none means 0, so "Content-Length: 12" gives 12.
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        static const char name[] = "content-length:";
        if (strncasecmp(head.c_str() + at, name, sizeof(name) - 1) == 0) {
            length = static_cast<size_t>(std::strtoull(head.c_str() + at + sizeof(name) - 1, nullptr, 10));
        }
    }
}

size_t HttpTunnelStream::readSome(void* buffer, size_t n) {
    while (bodyLeft_ == 0) {
        std::string method;
        size_t length = 0;
        readHead(method, length);
        // A POST is answered at once, even with an empty queue, before its body is read. A POST of
        // length 0 leaves bodyLeft_ at 0 and the loop reads the next head.
        if (method == "POST") {
            std::string body;
            body.swap(queued_);
            if (!respond(body)) {
                throw StreamEnd("error: response not sent");
            }
            bodyLeft_ = length;
        } else if (method == "GET") {
            if (!queued_.empty()) {
                std::string body;
                body.swap(queued_);
                if (!respond(body)) {
                    throw StreamEnd("error: response not sent");
                }
            } else {
                // A GET with nothing queued yields no body bytes, so the loop goes on to read the
                // peer's next request.
                getPending_ = true;
            }
        } else {
            throw StreamEnd("error: unexpected method " + method);
        }
    }
    // With n 100 and 12 body bytes left, 12 are returned. The next call then reads a new request
    // head.
    const size_t take = std::min(n, bodyLeft_);
    inner_->readExact(buffer, take);
    bodyLeft_ -= take;
    return take;
}

}  // namespace collector
