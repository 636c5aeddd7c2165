/*
 * Frames a byte stream as HTTP/1.1 exchanges over one TCP connection held in inner_. send writes a
 * POST head and body, then reads the response head at once and leaves its body length in
 * remaining_. receive hands out that body; when no request is open, it first sends a fixed GET
 * poll and reads that response's head. requestOpen_ and remaining_ tie the two together: a request
 * stays open until its response body has been read in full, and after that the next receive polls
 * again. Response heads are read one byte at a time so that no body byte is consumed early, and
 * headRead_ caps each head's total size.
 */
#include "util/HttpTunnelingSocket.h"

#include <apr_strings.h>

#include <cstring>
#include <memory>

#include "util/AprSocket.h"

namespace util {

namespace {

const char kPollRequest[] = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A Content-Length value: decimal digits only, at least one, and no more than fits.
bool parseContentLength(const String& text, int64_t* out) {
    const char* p = text.c_str();
    const int n = text.length();
    if (n == 0) {
        return false;
    }
    int64_t value = 0;
    for (int i = 0; i < n; ++i) {
        if (!isDigit(p[i])) {
            return false;
        }
        const int digit = p[i] - '0';
        // The check comes before multiplying, so value * 10 + digit never passes INT64_MAX. With
        // value 922337203685477580, digit 7 meets a limit of 922337203685477580 and is accepted,
        // giving INT64_MAX itself; digit 8 meets 922337203685477579 and is rejected.
        if (value > (INT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

}  // namespace

// No request is open and nothing remains, so the first receive sends a GET poll before it reads.
HttpTunnelingSocket::HttpTunnelingSocket(apr_int32_t family, apr_pool_t* pool)
    : inner_(std::make_unique<AprSocket>(family, SOCK_STREAM, APR_PROTO_TCP, pool)),
      request_(),
      remaining_(0),
      requestOpen_(false),
      lastHttpStatus_(0),
      headRead_(0) {}

HttpTunnelingSocket::~HttpTunnelingSocket() = default;

// Every Socket call other than send and receive goes straight to the TCP socket, with no HTTP
// framing.
apr_status_t HttpTunnelingSocket::bind(apr_sockaddr_t* address) { return inner_->bind(address); }

apr_status_t HttpTunnelingSocket::close() { return inner_->close(); }

apr_status_t HttpTunnelingSocket::connect(apr_sockaddr_t* address) { return inner_->connect(address); }

apr_status_t HttpTunnelingSocket::getAddress(apr_sockaddr_t** out, apr_int32_t which) {
    return inner_->getAddress(out, which);
}

apr_status_t HttpTunnelingSocket::getOption(apr_int32_t option, apr_int32_t* on) {
    return inner_->getOption(option, on);
}

bool HttpTunnelingSocket::isAprSocket(apr_socket_t* socket) { return inner_->isAprSocket(socket); }

apr_status_t HttpTunnelingSocket::receiveFrom(apr_sockaddr_t* from, apr_int32_t flags, void* buffer,
                                              apr_size_t* length) {
    return inner_->receiveFrom(from, flags, buffer, length);
}

apr_status_t HttpTunnelingSocket::sendTo(apr_sockaddr_t* to, apr_int32_t flags, const void* data,
                                         apr_size_t* length) {
    return inner_->sendTo(to, flags, data, length);
}

apr_status_t HttpTunnelingSocket::setOption(apr_int32_t option, apr_int32_t on) {
    return inner_->setOption(option, on);
}

apr_status_t HttpTunnelingSocket::setTimeout(apr_interval_time_t microseconds) {
    return inner_->setTimeout(microseconds);
}

apr_status_t HttpTunnelingSocket::shutdown(apr_int32_t how) { return inner_->shutdown(how); }

apr_status_t HttpTunnelingSocket::getOsSocket(int* descriptor) { return inner_->getOsSocket(descriptor); }

apr_status_t HttpTunnelingSocket::sendAll(const void* data, apr_size_t* length) {
    // This loops because one inner send may write only part of the data. *length ends as the count
    // actually written, including a failing call's partial chunk.
    const apr_size_t wanted = *length;
    const char* next = static_cast<const char*>(data);
    *length = 0;
    while (*length < wanted) {
        apr_size_t chunk = wanted - *length;
        const apr_status_t status = inner_->send(next + *length, &chunk);
        *length += chunk;
        if (status != APR_SUCCESS) {
            return status;
        }
    }
    return APR_SUCCESS;
}

apr_status_t HttpTunnelingSocket::readByte(char* out) {
    apr_size_t one = 1;
    const apr_status_t status = inner_->receive(out, &one);
    // A successful read of zero bytes means the peer closed, reported as APR_EOF so the head
    // readers stop.
    return status == APR_SUCCESS && one == 0 ? APR_EOF : status;
}

apr_status_t HttpTunnelingSocket::readLine(char* line, size_t* lineLength) {
    size_t& used = *lineLength;
    used = 0;
    // Byte by byte: nothing past the head may be taken from the stream, it is the body.
    do {
        // The head check fails once 65535 bytes of this response's head have been consumed,
        // counted across all of its lines.
        if (used >= LINE_BUFFER_SIZE - 1 || headRead_ >= MAX_HEAD_SIZE - 1) {
            return STATUS_LINE_TOO_LONG;
        }
        const apr_status_t status = readByte(line + used);
        if (status != APR_SUCCESS) {
            return status;
        }
        ++headRead_;
    } while (line[used++] != '\r');
    // The LF; it has room even after a CR in the buffer's last but one place. A CR followed by
    // anything else ends no line: the head is malformed.
    const apr_status_t status = readByte(line + used);
    if (status != APR_SUCCESS) {
        return status;
    }
    ++headRead_;
    if (line[used++] != '\n') {
        return STATUS_BAD_RESPONSE;
    }
    return APR_SUCCESS;
}

apr_status_t HttpTunnelingSocket::readStatusLine() {
    char line[LINE_BUFFER_SIZE];
    size_t length = 0;
    const apr_status_t status = readLine(line, &length);
    if (status != APR_SUCCESS) {
        return status;
    }
    // "HTTP/<version> <three digits>[ <reason>]" CR LF. The whole line is consumed, whatever
    // the reason phrase, so no part of it is taken for a header.
    lastHttpStatus_ = 0;
    // Because readLine succeeded, length is at least 2 and end cannot wrap. For "HTTP/1.1
    // 200\r\n", length is 14 and end is 12; the space is at i = 8 and the digits are at 9 to 11.
    // Since i + 4 equals end, no reason phrase is needed.
    const size_t end = length - 2;
    if (end < 5 || std::strncmp(line, "HTTP/", 5) != 0) {
        return STATUS_BAD_RESPONSE;
    }
    size_t i = 5;
    // This skips the version, whatever it holds, up to the first space.
    while (i < end && line[i] != ' ') {
        ++i;
    }
    if (i + 4 > end || !isDigit(line[i + 1]) || !isDigit(line[i + 2]) || !isDigit(line[i + 3]) ||
        (i + 4 < end && line[i + 4] != ' ')) {
        return STATUS_BAD_RESPONSE;
    }
    // The code stays in lastHttpStatus_ even when it is rejected below, so a caller can see which
    // non-2xx answer ended the exchange.
    lastHttpStatus_ = (line[i + 1] - '0') * 100 + (line[i + 2] - '0') * 10 + (line[i + 3] - '0');
    // Only a success carries stream bytes; an error page is not collector data.
    if (lastHttpStatus_ < 200 || lastHttpStatus_ > 299) {
        return STATUS_BAD_RESPONSE;
    }
    return APR_SUCCESS;
}

apr_status_t HttpTunnelingSocket::readHeaderLine(String& name, String& value) {
    char line[LINE_BUFFER_SIZE];
    size_t length = 0;
    const apr_status_t status = readLine(line, &length);
    if (status != APR_SUCCESS) {
        return status;
    }
    // Only CR LF was read: the empty line that ends the head.
    if (length <= 2) {
        return END_OF_HEAD;
    }
    const size_t end = length - 2;  // CR LF cut
    // The first ':' splits name from value, so a value may itself contain ':'.
    const char* colon = static_cast<const char*>(std::memchr(line, ':', end));
    if (colon == nullptr) {
        return STATUS_BAD_HEADER;
    }
    const size_t nameLength = static_cast<size_t>(colon - line);
    // Optional blanks around the value are not part of it ("Content-Length:12" is 12).
    size_t from = nameLength + 1;
    while (from < end && isBlank(line[from])) {
        ++from;
    }
    size_t to = end;
    while (to > from && isBlank(line[to - 1])) {
        --to;
    }
    // The name is kept untrimmed and as sent; the caller compares it ignoring case.
    name = String(line, static_cast<int>(nameLength));
    value = String(line + from, static_cast<int>(to - from));
    return APR_SUCCESS;
}

apr_status_t HttpTunnelingSocket::readResponseHead(int64_t* bodyLength) {
    *bodyLength = 0;
    // Each response head gets its own MAX_HEAD_SIZE budget.
    headRead_ = 0;
    apr_status_t status = readStatusLine();
    if (status != APR_SUCCESS) {
        return status;
    }
    // Without any Content-Length the body length stays 0, which the callers treat as an empty
    // body.
    int64_t contentLength = 0;
    bool contentLengthSeen = false;
    for (;;) {
        String name;
        String value;
        status = readHeaderLine(name, value);
        if (status == END_OF_HEAD) {
            break;
        }
        if (status != APR_SUCCESS) {
            return status;
        }
        // Header names are case-insensitive. A body length must be one number: two different
        // ones, or a coding that frames the body otherwise, leave the body's end unknown.
        if (name.equalsIgnoreCase("Content-Length")) {
            int64_t length = 0;
            // A repeated Content-Length with the same value is accepted.
            if (!parseContentLength(value, &length) || (contentLengthSeen && length != contentLength)) {
                return STATUS_BAD_RESPONSE;
            }
            contentLength = length;
            contentLengthSeen = true;
        } else if (name.equalsIgnoreCase("Transfer-Encoding") && !value.equalsIgnoreCase("identity")) {
            return STATUS_BAD_RESPONSE;
        }
    }
    *bodyLength = contentLength;
    return APR_SUCCESS;
}

apr_status_t HttpTunnelingSocket::send(const void* data, apr_size_t* length) {
    const apr_size_t bodyLength = *length;
    // The head is formatted into request_, and only the returned character count is sent.
    const int headLength = apr_snprintf(request_, sizeof(request_),
                                        "POST / HTTP/1.1\r\nHost: a\r\nContent-Type: application/bin\r\n"
                                        "Content-Length: %" APR_SIZE_T_FMT "\r\n\r\n",
                                        bodyLength);
    apr_size_t headSent = static_cast<apr_size_t>(headLength);
    apr_status_t status = sendAll(request_, &headSent);
    if (status != APR_SUCCESS) {
        *length = 0;
        return status;
    }
    // The request is marked open as soon as the head is out, so a later receive does not send a
    // poll over this unfinished request.
    requestOpen_ = true;
    *length = bodyLength;
    // On failure, *length is left at the number of body bytes written.
    status = sendAll(data, length);
    if (status != APR_SUCCESS) {
        return status;
    }
    int64_t responseLength = 0;
    status = readResponseHead(&responseLength);
    // The body went out, but a bad response head reports *length as 0.
    if (status != APR_SUCCESS) {
        *length = 0;
        return status;
    }
    remaining_ = responseLength;
    // An empty response body closes the exchange at once, so the next receive sends a GET poll.
    if (remaining_ == 0) {
        requestOpen_ = false;
    }
    *length = bodyLength;
    return APR_SUCCESS;
}

apr_status_t HttpTunnelingSocket::receive(void* buffer, apr_size_t* length) {
    // A zero-length read neither polls nor reads a head.
    if (*length == 0) {
        return APR_SUCCESS;
    }
    const apr_size_t wanted = *length;
    *length = 0;
    if (!requestOpen_) {
        // sizeof counts the terminating NUL, which is not sent.
        apr_size_t pollLength = sizeof(kPollRequest) - 1;
        const apr_status_t status = sendAll(kPollRequest, &pollLength);
        if (status != APR_SUCCESS) {
            return status;
        }
        requestOpen_ = true;
    }
    // This is reached right after a poll, or with a request open whose head is unread. While
    // remaining_ is above 0, the head has already been consumed.
    if (remaining_ == 0) {
        int64_t responseLength = 0;
        const apr_status_t status = readResponseHead(&responseLength);
        if (status != APR_SUCCESS) {
            return status;
        }
        remaining_ = responseLength;
        if (remaining_ == 0) {
            // A poll answered with an empty body has nothing for the reader: the stream ended
            // (what a zero-length read of the inner socket reports).
            requestOpen_ = false;
            return APR_EOF;
        }
    }
    apr_size_t ask = wanted;
    // The read never goes past this response's body. With 10 bytes remaining and 4096 wanted, it
    // asks for 10, so the next response's head stays in the stream.
    if (static_cast<uint64_t>(remaining_) < ask) {
        ask = static_cast<apr_size_t>(remaining_);
    }
    const apr_status_t status = inner_->receive(buffer, &ask);
    // ask now holds what the inner socket delivered, possibly fewer than asked. When the body is
    // used up, the request closes and the next receive polls again.
    remaining_ -= static_cast<int64_t>(ask);
    if (remaining_ == 0) {
        requestOpen_ = false;
    }
    *length = ask;
    // Bytes read together with a failing status are still reported in *length and counted off
    // remaining_.
    return status;
}

}  // namespace util
