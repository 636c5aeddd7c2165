#ifndef BX_BENCH_TCPDRAIN_H
#define BX_BENCH_TCPDRAIN_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace bxbench {

// 127.0.0.1 at the port (0: any free one).
inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The port a bound socket got.
inline uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A peer for benchmarks that send over loopback TCP: listens on an ephemeral port, accepts
// connections one after another and reads each to its end, discarding what arrives.
class TcpDrain {
public:
    TcpDrain() : listener_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address = loopback(0);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener_, 8) != 0) {
            std::abort();
        }
        port_ = boundPort(listener_);
        thread_ = std::thread([this] { run(); });
    }
    ~TcpDrain() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    TcpDrain(const TcpDrain&) = delete;
    TcpDrain& operator=(const TcpDrain&) = delete;

    uint16_t port() const { return port_; }

private:
    void run() {
        std::vector<char> buffer(1 << 20);
        while (!stop_) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            while (recv(fd, buffer.data(), buffer.size(), 0) > 0) {
            }
            ::close(fd);
        }
    }

    int listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace bxbench

#endif
