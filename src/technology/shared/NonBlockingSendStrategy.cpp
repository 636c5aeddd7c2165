/*
 * Sends an event sender's buffered bytes directly over that sender's socket connection; send
 * returns 0 until init has taken the connection.
 */
#include "technology/shared/NonBlockingSendStrategy.h"

#include <apr_network_io.h>

#include "agent/communication/ByteBuffer.h"
#include "agent/communication/EventSender.h"
#include "util/SocketConnection.h"

namespace technology {
namespace shared {

void NonBlockingSendStrategy::init() {
    agent::communication::EventSender* sender = getSender();
    if (sender == nullptr) {
        return;
    }
    // Kept as a raw pointer into the sender and never deleted here.
    connection_ = &sender->getConnection();
    connection_->setOption(APR_SO_SNDBUF, SOCKET_SEND_BUFFER);
}

apr_uint32_t NonBlockingSendStrategy::send(agent::communication::ByteBuffer& buffer) {
    const apr_uint32_t remaining = buffer.remaining();
    if (connection_ == nullptr || remaining == 0) {
        return 0;
    }
    agent::communication::EventSender* sender = getSender();
    // The sender's lock serialises writes on the shared connection; the catch releases it before
    // rethrowing, so a failed write does not leave it held.
    sender->lock();
    try {
        connection_->sendExact(buffer.array() + buffer.position(), remaining);
    } catch (...) {
        sender->unlock();
        throw;
    }
    sender->unlock();
    // Clearing only after a complete write keeps the bytes in the buffer if sendExact throws.
    buffer.clear();
    return remaining;
}

}  // namespace shared
}  // namespace technology
