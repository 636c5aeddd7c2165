#ifndef BX_UTIL_APRSOCKET_H
#define BX_UTIL_APRSOCKET_H

#include <apr_network_io.h>
#include <apr_pools.h>

#include "util/Socket.h"

namespace util {

// A Socket directly on an APR socket: every operation is APR's call of the same meaning with
// the arguments and the status passed through. The socket's APR memory lives in the pool given
// at construction, which must outlive the object.
class AprSocket : public Socket {
public:
    // A new socket (apr_socket_create): family, type 1 stream or 2 datagram, protocol 6 TCP or
    // 17 UDP. A failure raises util::AprException with APR's status.
    AprSocket(apr_int32_t family, apr_int32_t type, apr_int32_t protocol, apr_pool_t* pool);
    // Wraps an existing, open socket and owns it from now on.
    explicit AprSocket(apr_socket_t* socket) noexcept;
    // Closes the socket when it is still open (the status is ignored).
    ~AprSocket() override;

    apr_status_t bind(apr_sockaddr_t* address) override;
    // Closes once: later calls answer 0 without a call; a failed close leaves the socket open
    // so that a later close (or the destructor) tries again.
    apr_status_t close() override;
    apr_status_t connect(apr_sockaddr_t* address) override;
    apr_status_t getAddress(apr_sockaddr_t** out, apr_int32_t which) override;
    apr_status_t getOption(apr_int32_t option, apr_int32_t* on) override;
    bool isAprSocket(apr_socket_t* socket) override { return socket == socket_; }
    apr_status_t receive(void* buffer, apr_size_t* length) override;
    apr_status_t receiveFrom(apr_sockaddr_t* from, apr_int32_t flags, void* buffer,
                             apr_size_t* length) override;
    // Sends never raise SIGPIPE: a peer that has gone answers EPIPE (32).
    apr_status_t send(const void* data, apr_size_t* length) override;
    apr_status_t sendTo(apr_sockaddr_t* to, apr_int32_t flags, const void* data,
                        apr_size_t* length) override;
    apr_status_t setOption(apr_int32_t option, apr_int32_t on) override;
    apr_status_t setTimeout(apr_interval_time_t microseconds) override;
    apr_status_t shutdown(apr_int32_t how) override;
    apr_status_t getOsSocket(int* descriptor) override;

    apr_socket_t* getAprSocket() const noexcept { return socket_; }
    bool isClosed() const noexcept { return closed_; }

private:
    apr_socket_t* socket_;
    bool closed_;
};

}  // namespace util

#endif
