#ifndef BX_UTIL_SOCKET_H
#define BX_UTIL_SOCKET_H

#include <apr.h>
#include <apr_errno.h>
#include <apr_network_io.h>

#include <cstddef>

namespace util {

// The one socket interface of the system: the framed connection drives every transport
// through it (plain APR socket, TLS, HTTP tunnelling). Nothing here throws after
// construction: every operation answers an APR status (0 success) and the connection layer
// decides what is an error.
//
// Conventions shared by all implementations:
// - which in getAddress: 0 local address, 1 remote address (APR_LOCAL, APR_REMOTE).
// - options are APR socket options: 8 non-blocking, 16 address reuse, 64 send buffer size,
//   512 TCP_NODELAY, ...
// - setTimeout: below 0 blocking, 0 non-blocking, above 0 a time-out in microseconds; an
//   expired time-out answers 70007 (APR_TIMEUP).
// - shutdown how: 0 read side, 1 write side, 2 both.
// - send and receive move up to *length bytes in one call and return the count in *length;
//   callers loop.
class Socket {
public:
    virtual ~Socket() {}

    virtual apr_status_t bind(apr_sockaddr_t* address) = 0;
    virtual apr_status_t close() = 0;
    virtual apr_status_t connect(apr_sockaddr_t* address) = 0;
    virtual apr_status_t getAddress(apr_sockaddr_t** out, apr_int32_t which) = 0;
    virtual apr_status_t getOption(apr_int32_t option, apr_int32_t* on) = 0;
    // True when this object wraps exactly that APR socket.
    virtual bool isAprSocket(apr_socket_t* socket) = 0;
    virtual apr_status_t receive(void* buffer, apr_size_t* length) = 0;
    // A datagram and its sender.
    virtual apr_status_t receiveFrom(apr_sockaddr_t* from, apr_int32_t flags, void* buffer,
                                     apr_size_t* length) = 0;
    virtual apr_status_t send(const void* data, apr_size_t* length) = 0;
    virtual apr_status_t sendTo(apr_sockaddr_t* to, apr_int32_t flags, const void* data,
                                apr_size_t* length) = 0;
    virtual apr_status_t setOption(apr_int32_t option, apr_int32_t on) = 0;
    virtual apr_status_t setTimeout(apr_interval_time_t microseconds) = 0;
    virtual apr_status_t shutdown(apr_int32_t how) = 0;
    virtual apr_status_t getOsSocket(int* descriptor) = 0;

protected:
    Socket() {}

private:
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

}  // namespace util

#endif
