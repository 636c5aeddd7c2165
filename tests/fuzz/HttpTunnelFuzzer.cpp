// The HTTP tunnel's response reader against any bytes a proxy or server may answer: the input
// is the whole answer, written into the far end of a loopback connection that then closes.
// Every receive gives at most what was asked and never more body than the answer carries; a
// malformed answer is a failure status, never a crash or a hang.
//
// Input: the first byte chooses whether a POST goes out first (bit 0) and how many bytes each
// receive asks for; the rest is the answer.
#include <apr_network_io.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzSupport.h"
#include "util/AprPool.h"
#include "util/HttpTunnelingSocket.h"

namespace {

// The far end: one listening socket on 127.0.0.1 for the whole run.
struct Listener {
    int fd = -1;
    uint16_t port = 0;

    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::abort();
        }
        port = ntohs(address.sin_port);
    }
};

// Written at once into the loopback buffers, so the far end never waits for the reader.
constexpr size_t MAX_ANSWER = 16384;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    static const Listener listener;
    if (size == 0 || size > MAX_ANSWER) {
        return 0;
    }
    const bool post = (data[0] & 1) != 0;
    const apr_size_t ask = 1 + (data[0] >> 1);
    const uint8_t* answer = data + 1;
    const size_t answerSize = size - 1;

    util::AprPool pool(static_cast<apr_pool_t*>(nullptr), "HttpTunnelFuzzer");
    apr_sockaddr_t* address = nullptr;
    if (apr_sockaddr_info_get(&address, "127.0.0.1", APR_INET, listener.port, 0, pool.getPool()) != APR_SUCCESS) {
        std::abort();
    }
    std::unique_ptr<util::HttpTunnelingSocket> tunnel(new util::HttpTunnelingSocket(APR_INET, pool.getPool()));
    if (tunnel->connect(address) != APR_SUCCESS) {
        std::abort();
    }
    const int far = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (far < 0) {
        std::abort();
    }
    // Closed with a reset: no connection lingers in TIME_WAIT, however many inputs run.
    const linger reset = {1, 0};
    setsockopt(far, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    if (answerSize > 0 && write(far, answer, answerSize) != static_cast<ssize_t>(answerSize)) {
        std::abort();
    }
    shutdown(far, SHUT_WR);
    tunnel->setTimeout(2000000);

    size_t received = 0;
    if (post) {
        apr_size_t length = 5;
        if (tunnel->send("hello", &length) != APR_SUCCESS) {
            BXFUZZ_CHECK(!tunnel->isRequestOpen() || tunnel->getRemainingLength() >= 0);
        }
    }
    for (int reads = 0; reads < 4096; ++reads) {
        char buffer[256];
        apr_size_t length = ask;
        const apr_status_t status = tunnel->receive(buffer, &length);
        BXFUZZ_CHECK(length <= ask);
        received += length;
        BXFUZZ_CHECK(received <= answerSize);
        if (status != APR_SUCCESS) {
            break;
        }
        BXFUZZ_CHECK(tunnel->getRemainingLength() >= 0);
    }
    close(far);
    tunnel->close();
    return 0;
}
