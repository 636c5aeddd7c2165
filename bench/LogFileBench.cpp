// A 64 MiB log file sent to a peer over loopback TCP: through the log-file handler's
// sendFileContents (length, parity, 15360-byte chunks into the connection's output buffer),
// beside plain read() and send() calls that move the same file in 15360-byte chunks. A drain
// thread on the other end reads and discards everything; the ratio of the two times is what the
// handler's framing and buffering cost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "TcpDrain.h"
#include "agent/LogFileRequestHandler.h"
#include "util/SocketConnection.h"

namespace {

constexpr int64_t kFileSize = 64 * 1024 * 1024;
constexpr size_t kChunk = 15360;

using bxbench::loopback;
using bxbench::TcpDrain;

TcpDrain& drain() {
    static TcpDrain instance;
    return instance;
}

// The file, written once per program run.
const std::string& logFile() {
    static bxbench::BenchDir dir("bxbench-logfile");
    static const std::string path = [] {
        const std::string file = dir.path() + "/bx_agent_1.log";
        std::ofstream out(file, std::ios::binary);
        std::string line = "2026-01-01 00:00:00 [00001/00001] info    [native] a line of the agent's log\n";
        for (int64_t written = 0; written < kFileSize; written += static_cast<int64_t>(line.size())) {
            const int64_t left = kFileSize - written;
            out.write(line.data(), static_cast<std::streamsize>(std::min<int64_t>(left, line.size())));
        }
        return file;
    }();
    return path;
}

void BM_SendFileContents(benchmark::State& state) {
    const std::string& path = logFile();
    util::SocketConnection connection(nullptr, "127.0.0.1", drain().port(), 0, 0, 65536);
    connection.connect(util::SocketConnection::KIND_PLAIN, nullptr, util::SocketConnection::TYPE_TCP);
    agent::LogFileRequestHandler handler(nullptr);
    handler.setConnection(&connection);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        handler.sendFileContents(fd, kFileSize);
        connection.flush();
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_SendFileContents)->Unit(benchmark::kMillisecond);

void BM_ReadAndSendChunks(benchmark::State& state) {
    const std::string& path = logFile();
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(drain().port());
    if (::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::abort();
    }
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t got;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t n = ::send(socketFd, buffer.data() + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
                if (n <= 0) {
                    std::abort();
                }
                sent += n;
            }
        }
        ::close(fd);
    }
    ::close(socketFd);
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_ReadAndSendChunks)->Unit(benchmark::kMillisecond);

}  // namespace
