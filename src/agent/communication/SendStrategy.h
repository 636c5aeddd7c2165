#ifndef BX_AGENT_COMMUNICATION_SENDSTRATEGY_H
#define BX_AGENT_COMMUNICATION_SENDSTRATEGY_H

#include <apr.h>

namespace agent {
namespace communication {

class ByteBuffer;
class EventSender;

// How the buffer manager's thread puts a filled send buffer on the wire. The strategy belongs
// to an event sender, whose connection it writes to.
class SendStrategy {
public:
    explicit SendStrategy(EventSender* sender) noexcept : sender_(sender) {}
    virtual ~SendStrategy() = default;

    SendStrategy(const SendStrategy&) = delete;
    SendStrategy& operator=(const SendStrategy&) = delete;

    // The sender's "is sending"; false without a sender.
    virtual bool isConnected();
    // Called once the sender has connected.
    virtual void init() {}
    EventSender* getSender() const noexcept { return sender_; }
    // Writes the buffer's remaining bytes; the bytes sent. May raise the connection's errors.
    virtual apr_uint32_t send(ByteBuffer& buffer) = 0;
    // The stream broke part-way (a send raised or fell short): whatever follows must go out
    // on a new connection, so the peer never reads the rest of a frame as a new one. The
    // base has the sender drop its connection.
    virtual void dropStream();

private:
    EventSender* sender_;
};

}  // namespace communication
}  // namespace agent

#endif
