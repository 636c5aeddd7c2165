// Framed writes through util::SocketConnection over loopback TCP (int32 fields and short
// strings, items per second are fields), and UDP datagrams of 1 KiB and 16 KiB through a UDP
// connection's sendTo, each beside raw system calls that move the same bytes in the same run:
// for TCP the same big-endian bytes sent with send(), once per field and gathered into 64 KiB
// blocks (what the connection's buffer does); for UDP a plain sendto() of the same datagram.
// A drain thread on the other end reads and discards everything.
#include <apr_general.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "TcpDrain.h"
#include "util/SocketConnection.h"

namespace {

// Both the connection's buffer and the blocks of the gathered raw baselines are 64 KiB, so both
// paths hand the kernel the same amount per send.
constexpr int kBufferSize = 65536;
// writeString frames it as a 2-byte tag, a 4-byte length and the 32 bytes, which is where the 38
// bytes counted per string below come from.
const char kText[] = "com.example.shop.CartService.add";  // 32 bytes

using bxbench::boundPort;
using bxbench::loopback;
using bxbench::TcpDrain;

// Receiving end for the UDP benchmarks: a socket bound to a loopback port, with a thread that
// reads and discards datagrams until destruction.
class UdpDrain {
public:
    UdpDrain() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address = loopback(0);
        // Asks for an 8 MiB receive buffer; the result is not checked, so the kernel may grant
        // less.
        int size = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        // The socket result is checked only here, after the first setsockopt; a failed socket or
        // bind ends the process.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            std::abort();
        }
        // The 100 ms receive timeout wakes recv even when nothing arrives, so the loop sees stop_
        // and the join in the destructor cannot hang.
        timeval tick{0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
        // Binding to port 0 lets the system pick a free port; it is kept so senders can find the
        // drain.
        port_ = boundPort(fd_);
        thread_ = std::thread([this] {
            std::vector<char> buffer(65536);
            while (!stop_) {
                recv(fd_, buffer.data(), buffer.size(), 0);
            }
        });
    }
    // stop_ is set before the join; the thread leaves within one timeout tick.
    ~UdpDrain() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    int fd_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Created on first use and kept until exit, so every TCP benchmark in the run writes to the same
// drain.
TcpDrain& tcpDrain() {
    static TcpDrain drain;
    return drain;
}

UdpDrain& udpDrain() {
    static UdpDrain drain;
    return drain;
}

// A raw client of the TCP drain with Nagle's delay off, so each small send goes out at once
// instead of being held back to coalesce.
int rawTcpClient() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(tcpDrain().port());
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::abort();
    }
    return fd;
}

// send may accept only part of the bytes, so it loops until all are taken; a return of zero or an
// error aborts.
void sendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = send(fd, data, length, 0);
        if (n <= 0) {
            std::abort();
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// ---- TCP: int32 fields ----

void BM_FramedWriteInt(benchmark::State& state) {
    // The flush after the loop pushes out the partly filled buffer, so every counted field reaches
    // the drain.
    util::SocketConnection connection(nullptr, "127.0.0.1", tcpDrain().port(), 0, 0, kBufferSize);
    connection.connect(util::SocketConnection::KIND_PLAIN, nullptr, util::SocketConnection::TYPE_TCP);
    int32_t value = 0;
    for (auto _ : state) {
        connection.writeInt(value++);
    }
    connection.flush();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 4);
}
BENCHMARK(BM_FramedWriteInt);

void BM_RawSendIntGathered(benchmark::State& state) {
    const int fd = rawTcpClient();
    std::vector<char> block(kBufferSize);
    size_t used = 0;
    int32_t value = 0;
    for (auto _ : state) {
        // A full block goes out in one call: with 65536 bytes, 16384 fields per send.
        if (used + 4 > block.size()) {
            sendAll(fd, block.data(), used);
            used = 0;
        }
        // htonl gives the same big-endian bytes the framed write puts on the wire.
        const uint32_t wire = htonl(static_cast<uint32_t>(value++));
        std::memcpy(block.data() + used, &wire, 4);
        used += 4;
    }
    sendAll(fd, block.data(), used);
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 4);
}
BENCHMARK(BM_RawSendIntGathered);

// One system call per 4-byte field: the cost without any gathering.
void BM_RawSendIntEach(benchmark::State& state) {
    const int fd = rawTcpClient();
    int32_t value = 0;
    for (auto _ : state) {
        const uint32_t wire = htonl(static_cast<uint32_t>(value++));
        sendAll(fd, reinterpret_cast<const char*>(&wire), 4);
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 4);
}
BENCHMARK(BM_RawSendIntEach);

// ---- TCP: 32-byte strings (tag, length, bytes: 38 bytes each) ----

void BM_FramedWriteString(benchmark::State& state) {
    util::SocketConnection connection(nullptr, "127.0.0.1", tcpDrain().port(), 0, 0, kBufferSize);
    connection.connect(util::SocketConnection::KIND_PLAIN, nullptr, util::SocketConnection::TYPE_TCP);
    for (auto _ : state) {
        connection.writeString(kText);
    }
    connection.flush();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 38);
}
BENCHMARK(BM_FramedWriteString);

void BM_RawSendStringGathered(benchmark::State& state) {
    const int fd = rawTcpClient();
    std::vector<char> block(kBufferSize);
    size_t used = 0;
    const size_t textLength = std::strlen(kText);
    for (auto _ : state) {
        // Each string takes 6 + 32 = 38 bytes, so a block holds 1724 strings (65512 bytes) before
        // it is sent.
        if (used + 6 + textLength > block.size()) {
            sendAll(fd, block.data(), used);
            used = 0;
        }
        const uint16_t tag = htons(367);
        const uint32_t length = htonl(static_cast<uint32_t>(textLength));
        std::memcpy(block.data() + used, &tag, 2);
        std::memcpy(block.data() + used + 2, &length, 4);
        std::memcpy(block.data() + used + 6, kText, textLength);
        used += 6 + textLength;
    }
    sendAll(fd, block.data(), used);
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 38);
}
BENCHMARK(BM_RawSendStringGathered);

// ---- UDP datagrams ----

void BM_UdpConnectionSendTo(benchmark::State& state) {
    util::SocketConnection connection(nullptr, "127.0.0.1", udpDrain().port(), 0, 0, kBufferSize);
    connection.connect(util::SocketConnection::KIND_PLAIN, nullptr, util::SocketConnection::TYPE_UDP);
    // The size comes from the registered argument, 1024 or 16384 bytes.
    std::vector<char> datagram(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        // The length is passed by address, so it is set again before each call to keep every send
        // at the full size.
        size_t length = datagram.size();
        // The first failure marks the run as skipped and leaves the loop, so later iterations are
        // not timed.
        if (connection.sendTo(datagram.data(), &length) != APR_SUCCESS) {
            state.SkipWithError("sendTo failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UdpConnectionSendTo)->Arg(1024)->Arg(16384);

void BM_RawSendto(benchmark::State& state) {
    // An unconnected socket: each sendto names the drain's address itself.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(udpDrain().port());
    std::vector<char> datagram(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof(address)) < 0) {
            state.SkipWithError("sendto failed");
            break;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawSendto)->Arg(1024)->Arg(16384);

}  // namespace
