#ifndef BX_TESTS_SUPPORT_UDPSERVER_H
#define BX_TESTS_SUPPORT_UDPSERVER_H

#include <cstdint>
#include <string>

namespace bxtest {

struct Datagram {
    std::string bytes;
    uint16_t fromPort = 0;  // the sender's port on 127.0.0.1
};

// A datagram socket bound to 127.0.0.1 with an ephemeral port. Receiving is synchronous, in
// the test's own thread, with a time-out.
class UdpServer {
public:
    UdpServer();
    ~UdpServer();
    UdpServer(const UdpServer&) = delete;
    UdpServer& operator=(const UdpServer&) = delete;

    uint16_t port() const { return port_; }
    int descriptor() const { return fd_; }
    // The next datagram (up to 64 KiB); false when none came within timeoutMs.
    bool receive(Datagram& out, int timeoutMs = 5000);
    // One datagram to 127.0.0.1:port; false when it could not be sent whole.
    bool sendTo(uint16_t port, const std::string& bytes);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace bxtest

#endif
