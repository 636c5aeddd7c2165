#ifndef BX_TECHNOLOGY_SHARED_NONBLOCKINGSENDSTRATEGY_H
#define BX_TECHNOLOGY_SHARED_NONBLOCKINGSENDSTRATEGY_H

#include "agent/communication/SendStrategy.h"

namespace util {
class SocketConnection;
}  // namespace util

namespace technology {
namespace shared {

// Writes send buffers straight to the event sender's connection, with a socket send buffer
// large enough for a few of them.
class NonBlockingSendStrategy : public agent::communication::SendStrategy {
public:
    static constexpr int32_t SOCKET_SEND_BUFFER = 0x20000;

    explicit NonBlockingSendStrategy(agent::communication::EventSender* sender) noexcept
        : SendStrategy(sender), connection_(nullptr) {}

    // Takes the sender's connection and sizes its socket send buffer.
    void init() override;
    // 0 before init or for an empty buffer; else all remaining bytes (or an exception), and
    // the buffer is cleared.
    apr_uint32_t send(agent::communication::ByteBuffer& buffer) override;

private:
    util::SocketConnection* connection_;
};

}  // namespace shared
}  // namespace technology

#endif
