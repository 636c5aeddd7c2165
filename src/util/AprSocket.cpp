#include "util/AprSocket.h"

#include <apr_portable.h>

#include "util/Exceptions.h"

namespace util {

AprSocket::AprSocket(apr_int32_t family, apr_int32_t type, apr_int32_t protocol, apr_pool_t* pool)
    : socket_(nullptr), closed_(false) {
    AprException::throwOnError(apr_socket_create(&socket_, family, type, protocol, pool));
}

AprSocket::AprSocket(apr_socket_t* socket) noexcept : socket_(socket), closed_(false) {}

AprSocket::~AprSocket() {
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

apr_status_t AprSocket::send(const void* data, apr_size_t* length) {
    return apr_socket_send(socket_, static_cast<const char*>(data), length);
}

apr_status_t AprSocket::sendTo(apr_sockaddr_t* to, apr_int32_t flags, const void* data,
                               apr_size_t* length) {
    return apr_socket_sendto(socket_, to, flags, static_cast<const char*>(data), length);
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
    if (status == APR_SUCCESS) {
        *descriptor = os;
    }
    return status;
}

}  // namespace util
