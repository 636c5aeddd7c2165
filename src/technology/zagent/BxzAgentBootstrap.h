#ifndef BX_TECHNOLOGY_ZAGENT_BXZAGENTBOOTSTRAP_H
#define BX_TECHNOLOGY_ZAGENT_BXZAGENTBOOTSTRAP_H

#include <cstdint>
#include <string>

#include "bootstrap/Bootstrap.h"

namespace util {
class Connection;
}

namespace technology {
namespace zagent {

// The relay service's bootstrap when a remote relay agent is configured ("farlaneagent" of a
// ZConfiguration, or BX_SERVER): instead of the collector it asks that agent, over a bootstrap
// channel (plain TCP, channel type 4 of agent::zagent::ZHandshake), which version to run and
// fetches the library from it. The channel lives only inside negotiate.
//
// The library request is 81 fixed bytes; the answer is two Bins: the library's MD5 (exactly 16
// bytes) and the library (1..MAX_BINARY_SIZE bytes). Either Bin with a wrong parity or length
// ends the download before anything is allocated or written; the library reaches its final
// name only after its MD5 matched, and a failure leaves nothing behind. The channel is not
// encrypted: downloads are integrity-checked, not authenticated.
//
// Everything else is Bootstrap's: the storage, the lock between processes, the fall-back to the
// newest local library and the load.
class BxzAgentBootstrap : public Bootstrap {
public:
    static constexpr int32_t REQUEST_SIZE = 81;
    static constexpr int32_t OS_LINUX = 2;
    static constexpr int32_t ARCHITECTURE_X86 = 1;
    static constexpr int32_t BITS = 64;
    static constexpr int32_t SOCKET_BUFFER_SIZE = 0x100000;

    BxzAgentBootstrap();
    // Connects, shakes hands, finds the server's version in the storage or fetches it. 0 with
    // the path, or 2 (or the fetch's status) with an empty path. The window is not used.
    int negotiate(int64_t windowMicros, util::String& path) override;
    // Requests the library and stores it when its MD5 matches. 0 or the status.
    int download(const util::String& path) override;
    ~BxzAgentBootstrap() override;

    // The relay agent has no "go on" answer: nothing is sent.
    void sendResponseOk() override;

    // The library request's bytes.
    static std::string libraryRequest();

private:
    // The 16-byte MD5 Bin; null (and the connection closed) for any other.
    std::unique_ptr<util::Bin> readHash();
};

}  // namespace zagent
}  // namespace technology

#endif
