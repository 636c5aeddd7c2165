/*
 * Implements the Socket interface on one APR socket, passing most calls straight to the APR
 * function of the same meaning and its status back to the caller. The send path leaves APR: it
 * takes the OS descriptor and calls send(2) with MSG_NOSIGNAL, repeating on EINTR and, when a
 * time-out is set, waiting through APR for room before each retry. The closed flag is shared by
 * close and the destructor, so a socket closed successfully is not closed a second time.
 */
#include "util/AprSocket.h"

#include <apr_portable.h>
#include <apr_support.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

#include "util/Exceptions.h"

namespace util {

AprSocket::AprSocket(apr_int32_t family, apr_int32_t type, apr_int32_t protocol, apr_pool_t* pool)
    : socket_(nullptr), closed_(false) {
    AprException::throwOnError(apr_socket_create(&socket_, family, type, protocol, pool));
}

// The wrapped socket counts as open, so the destructor closes it unless close succeeds first.
AprSocket::AprSocket(apr_socket_t* socket) noexcept : socket_(socket), closed_(false) {}

AprSocket::~AprSocket() {
    // A failed close left closed_ false, so this is the retry the header promises; its status is
    // dropped.
    if (!closed_ && socket_ != nullptr) {
        apr_socket_close(socket_);
    }
}

apr_status_t AprSocket::bind(apr_sockaddr_t* address) {
    return apr_socket_bind(socket_, address);
}

apr_status_t AprSocket::close() {
    if (closed_) {
        return APR_SUCCESS;
    }
    apr_status_t status = apr_socket_close(socket_);
    // Only success marks the socket closed; any other status leaves it open for another close.
    if (status == APR_SUCCESS) {
        closed_ = true;
    }
    return status;
}

apr_status_t AprSocket::connect(apr_sockaddr_t* address) {
    return apr_socket_connect(socket_, address);
}

apr_status_t AprSocket::getAddress(apr_sockaddr_t** out, apr_int32_t which) {
    return apr_socket_addr_get(out, static_cast<apr_interface_e>(which), socket_);
}

apr_status_t AprSocket::getOption(apr_int32_t option, apr_int32_t* on) {
    return apr_socket_opt_get(socket_, option, on);
}

apr_status_t AprSocket::receive(void* buffer, apr_size_t* length) {
    return apr_socket_recv(socket_, static_cast<char*>(buffer), length);
}

apr_status_t AprSocket::receiveFrom(apr_sockaddr_t* from, apr_int32_t flags, void* buffer,
                                    apr_size_t* length) {
    return apr_socket_recvfrom(from, socket_, flags, static_cast<char*>(buffer), length);
}

namespace {

// EINTR is retried so that a signal arriving during the call is not reported as a failure; any
// other error answers -1 with errno set.
ssize_t sendNoSignal(apr_os_sock_t descriptor, const void* data, apr_size_t length) {
    ssize_t sent;
    do {
        sent = ::send(descriptor, data, length, MSG_NOSIGNAL);
    } while (sent == -1 && errno == EINTR);
    return sent;
}

}  // namespace

// apr_socket_send writes with write(2): a peer that has gone raises SIGPIPE, which ends a host
// process that does not ignore it. The same steps with send(2) and MSG_NOSIGNAL turn that into
// the status EPIPE and leave the process's signals alone.
apr_status_t AprSocket::send(const void* data, apr_size_t* length) {
    apr_os_sock_t descriptor = -1;
    // send(2) needs the OS descriptor; without it nothing is sent and the caller sees a length of
    // 0.
    apr_status_t status = apr_os_sock_get(&descriptor, socket_);
    if (status != APR_SUCCESS) {
        *length = 0;
        return status;
    }
    apr_interval_time_t timeout = 0;
    // With a time-out of 0 or less the wait loop below is skipped, so EAGAIN comes back to the
    // caller as the status.
    apr_socket_timeout_get(socket_, &timeout);
    ssize_t sent = sendNoSignal(descriptor, data, *length);
    // A time-out makes the descriptor non-blocking; wait for room up to the time-out, as APR does.
    while (sent == -1 && (errno == EAGAIN || errno == EWOULDBLOCK) && timeout > 0) {
        // Each pass waits for writability up to the whole time-out again; APR_TIMEUP or any other
        // failure ends the send with length 0.
        status = apr_wait_for_io_or_timeout(nullptr, socket_, 0);
        if (status != APR_SUCCESS) {
            *length = 0;
            return status;
        }
        sent = sendNoSignal(descriptor, data, *length);
    }
    if (sent == -1) {
        *length = 0;
        return errno;
    }
    *length = static_cast<apr_size_t>(sent);
    return APR_SUCCESS;
}

apr_status_t AprSocket::sendTo(apr_sockaddr_t* to, apr_int32_t flags, const void* data,
                               apr_size_t* length) {
    // A stream socket's peer may have gone: no SIGPIPE, the status EPIPE instead.
    return apr_socket_sendto(socket_, to, flags | MSG_NOSIGNAL, static_cast<const char*>(data), length);
}

apr_status_t AprSocket::setOption(apr_int32_t option, apr_int32_t on) {
    return apr_socket_opt_set(socket_, option, on);
}

apr_status_t AprSocket::setTimeout(apr_interval_time_t microseconds) {
    return apr_socket_timeout_set(socket_, microseconds);
}

apr_status_t AprSocket::shutdown(apr_int32_t how) {
    return apr_socket_shutdown(socket_, static_cast<apr_shutdown_how_e>(how));
}

apr_status_t AprSocket::getOsSocket(int* descriptor) {
    apr_os_sock_t os = -1;
    apr_status_t status = apr_os_sock_get(&os, socket_);
    // The caller's descriptor is written only on success.
    if (status == APR_SUCCESS) {
        *descriptor = os;
    }
    return status;
}

}  // namespace util
