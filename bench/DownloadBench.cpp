// A 16 MiB agent binary fetched by the loader from the collector stand-in over loopback:
// connect, handshake, agent request, 210, the binary read into memory, stored under a
// temporary name, MD5-checked and renamed into place. Beside it the floor: the same bytes read
// from a loopback socket straight into a file. Bytes per second are the binary's bytes; the
// ratio of the two times is the loader's overhead over a plain copy.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "BenchDir.h"
#include "bootstrap/Bootstrap.h"
#include "bootstrap/BootstrapConfiguration.h"
#include "collector/CollectorServer.h"

namespace {

// 16 MiB, that is 16777216 bytes: the size of the served binary and the byte count credited to
// each iteration of both benchmarks.
const size_t SIZE = 16u * 1024u * 1024u;

// Each byte is the top 8 bits of a 64-bit state stepped by a multiply and an add, so the contents
// are the same on every run and are not one repeated value.
std::string makeBinary() {
    std::string bytes(SIZE, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < SIZE; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        bytes[i] = static_cast<char>(state >> 56);
    }
    return bytes;
}

const std::string& binary() {
    // Built once and never freed, so both benchmarks send the same bytes and the string outlives
    // static destruction.
    static const std::string* bytes = new std::string(makeBinary());
    return *bytes;
}

void BM_NegotiateDownloadAndStore(benchmark::State& state) {
    bxbench::BenchDir dir("bxdownloadbench");
    // Points the loader's storage into the temporary directory; it is unset again after the loop.
    setenv("BX_STORAGE", dir.path().c_str(), 1);
    collector::CollectorServer server;
    collector::LoaderScript script;
    script.binary = binary();
    server.setLoaderScript(script);
    const std::string options = "agentname=bench, server=127.0.0.1:" + std::to_string(server.port()) +
                                ", wait=5, loglevelfile=warning, loglevelcon=none";
    // The file the loader is expected to leave behind; removing it before each iteration, outside
    // the timed part, means no iteration starts with it already in place.
    const std::string stored =
        dir.path() + "/agent/downloads/velmora/native/7.2.0.1697/linux-x86-64/libbxphpagent56.so";
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(stored.c_str());
        state.ResumeTiming();
        BootstrapConfiguration configuration(nullptr, "bxagent");
        configuration.parseOptionString(options.c_str());
        Bootstrap bootstrap;
        bootstrap.prepare(16, configuration, "bxphpagent56", "bench");
        util::String path;
        // On return, path stays empty when nothing was stored, and the benchmark stops with an
        // error instead of timing failed runs.
        bootstrap.negotiate(5000000, path);
        if (path.isEmpty()) {
            state.SkipWithError("no binary stored");
            break;
        }
    }
    server.stop();
    unsetenv("BX_STORAGE");
    // Only the binary's bytes are counted: for example, 10 iterations give 10 × 16777216 bytes,
    // whatever the handshake adds.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SIZE));
}
BENCHMARK(BM_NegotiateDownloadAndStore)->Unit(benchmark::kMillisecond);

void BM_LoopbackIntoFile(benchmark::State& state) {
    bxbench::BenchDir dir("bxdownloadbench");
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname then
    // writes the real port back into address, which every connect below uses.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no listener");
        return;
    }
    std::atomic<bool> stopping(false);
    // Serves one connection per accept and closes it after the whole binary, which is what ends
    // the receiver's recv loop with 0.
    std::thread sender([&] {
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            // stopping is read only after accept returns, so the throwaway connection made at
            // shutdown is what wakes this thread to exit.
            if (fd < 0 || stopping.load()) {
                if (fd >= 0) {
                    ::close(fd);
                }
                return;
            }
            size_t sent = 0;
            while (sent < SIZE) {
                // send may write less than asked, so the loop advances by n; MSG_NOSIGNAL turns a
                // closed peer into an error return instead of SIGPIPE.
                const ssize_t n = ::send(fd, binary().data() + sent, SIZE - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<size_t>(n);
            }
            ::close(fd);
        }
    });
    const std::string target = dir.file("copy.so");
    std::unique_ptr<char[]> buffer(new char[0x10000]);
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            state.SkipWithError("connect failed");
            break;
        }
        // O_TRUNC makes each iteration rewrite the same file from empty.
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t got;
        while ((got = ::recv(fd, buffer.get(), 0x10000, 0)) > 0) {
            if (::write(out, buffer.get(), static_cast<size_t>(got)) != got) {
                break;
            }
        }
        ::close(out);
        ::close(fd);
    }
    // Set before the wake connection, so the sender sees it as soon as that connection is accepted
    // and returns instead of sending.
    stopping.store(true);
    const int wake = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::close(wake);
    sender.join();
    ::close(listener);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SIZE));
}
BENCHMARK(BM_LoopbackIntoFile)->Unit(benchmark::kMillisecond);

}  // namespace
