#ifndef BX_UTIL_HTTPTUNNELINGSOCKET_H
#define BX_UTIL_HTTPTUNNELINGSOCKET_H

#include <apr_network_io.h>
#include <apr_pools.h>

#include <cstdint>
#include <memory>

#include "util/Socket.h"
#include "util/String.h"

namespace util {

class AprSocket;

// A Socket that carries a byte stream inside plain HTTP/1.1 requests over one TCP connection,
// for collectors that can only be reached through HTTP. What is sent goes out as the body of a
// POST; what is read is the body of the server's response to that POST or, when no response is
// pending, to a GET the socket sends by itself. Only a 2xx response carries data: any other
// answer is a failure, never bytes of the stream.
//
// Wire form (lines end with CR LF, host "a", resource "/"):
//   POST / HTTP/1.1, Host: a, Content-Type: application/bin, Content-Length: <n>, empty line, body
//   GET / HTTP/1.1, Host: a, empty line
//   response: status line, header lines, empty line, Content-Length bytes of body
//
// One reader and one writer at a time; the connection's owner serialises them.
class HttpTunnelingSocket : public Socket {
public:
    // A line (status or header) longer than 1023 bytes, or a response head (status line, header
    // lines and the empty line) longer than MAX_HEAD_SIZE bytes.
    static constexpr apr_status_t STATUS_LINE_TOO_LONG = 20022;
    // A header line without ':'.
    static constexpr apr_status_t STATUS_BAD_HEADER = 22;
    // A status line that is not HTTP or not 2xx, a CR not followed by LF, a Content-Length that
    // is not a non-negative number that fits or that differs from an earlier one, or a
    // Transfer-Encoding other than identity (Linux's "Protocol error").
    static constexpr apr_status_t STATUS_BAD_RESPONSE = 71;
    static constexpr size_t REQUEST_BUFFER_SIZE = 1024;
    static constexpr size_t LINE_BUFFER_SIZE = 1024;
    static constexpr size_t MAX_HEAD_SIZE = 65536;

    // A TCP stream socket of the family in the pool; failure raises util::AprException.
    HttpTunnelingSocket(apr_int32_t family, apr_pool_t* pool);
    ~HttpTunnelingSocket() override;

    apr_status_t bind(apr_sockaddr_t* address) override;
    apr_status_t close() override;
    apr_status_t connect(apr_sockaddr_t* address) override;
    apr_status_t getAddress(apr_sockaddr_t** out, apr_int32_t which) override;
    apr_status_t getOption(apr_int32_t option, apr_int32_t* on) override;
    bool isAprSocket(apr_socket_t* socket) override;
    // Reads the body of the pending response, sending the GET poll first when none is pending.
    apr_status_t receive(void* buffer, apr_size_t* length) override;
    apr_status_t receiveFrom(apr_sockaddr_t* from, apr_int32_t flags, void* buffer,
                             apr_size_t* length) override;
    // POSTs the bytes and reads the response head; its body is what receive returns next.
    apr_status_t send(const void* data, apr_size_t* length) override;
    apr_status_t sendTo(apr_sockaddr_t* to, apr_int32_t flags, const void* data,
                        apr_size_t* length) override;
    apr_status_t setOption(apr_int32_t option, apr_int32_t on) override;
    apr_status_t setTimeout(apr_interval_time_t microseconds) override;
    apr_status_t shutdown(apr_int32_t how) override;
    apr_status_t getOsSocket(int* descriptor) override;

    bool isRequestOpen() const noexcept { return requestOpen_; }
    int64_t getRemainingLength() const noexcept { return remaining_; }
    // The code of the last status line read; 0 before any.
    int getLastHttpStatus() const noexcept { return lastHttpStatus_; }

private:
    // Internal: the empty line that ends a response head.
    static constexpr apr_status_t END_OF_HEAD = 2;

    apr_status_t sendAll(const void* data, apr_size_t* length);
    // One byte of the inner socket; the end of its stream is APR_EOF.
    apr_status_t readByte(char* out);
    // One line up to and including CR LF into line; *lineLength counts CR LF. Counts towards
    // the head's bytes (headRead_).
    apr_status_t readLine(char* line, size_t* lineLength);
    apr_status_t readStatusLine();
    apr_status_t readHeaderLine(String& name, String& value);
    apr_status_t readResponseHead(int64_t* bodyLength);

    std::unique_ptr<AprSocket> inner_;
    char request_[REQUEST_BUFFER_SIZE];
    int64_t remaining_;
    bool requestOpen_;
    int lastHttpStatus_;
    // Bytes of the response head read so far.
    size_t headRead_;
};

}  // namespace util

#endif
