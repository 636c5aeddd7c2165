#include "UdpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "LoopbackServer.h"

namespace bxtest {

namespace {

struct sockaddr_in loopback(uint16_t port) {
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

UdpServer::UdpServer() {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process executes.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    try {
        // If binding throws, the descriptor is closed here, because the destructor does not run
        // after a failed constructor.
        port_ = bindToLoopback(fd_);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

UdpServer::~UdpServer() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool UdpServer::receive(Datagram& out, int timeoutMs) {
    struct pollfd wait = {fd_, POLLIN, 0};
    int ready;
    // EINTR restarts the wait with the full timeout, so the whole wait can last longer than
    // timeoutMs.
    while ((ready = ::poll(&wait, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    // 0 means the time-out passed; any other poll error also gives false.
    if (ready <= 0) {
        return false;
    }
    // 65536 bytes hold any IPv4 UDP datagram, so none is cut short.
    std::vector<char> buffer(65536);
    struct sockaddr_in from;
    socklen_t length = sizeof(from);
    ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                           reinterpret_cast<struct sockaddr*>(&from), &length);
    if (n < 0) {
        return false;
    }
    out.bytes.assign(buffer.data(), static_cast<size_t>(n));
    out.fromPort = ntohs(from.sin_port);
    return true;
}

bool UdpServer::sendTo(uint16_t port, const std::string& bytes) {
    struct sockaddr_in address = loopback(port);
    ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
    // A failed send returns -1 and a partial one fewer bytes; either gives false.
    return n == static_cast<ssize_t>(bytes.size());
}

}  // namespace bxtest
