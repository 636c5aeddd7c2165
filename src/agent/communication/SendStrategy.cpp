/*
 * Answers the base strategy's questions through the owning event sender, and does nothing when
 * there is no sender.
 */
#include "agent/communication/SendStrategy.h"

#include "agent/communication/EventSender.h"

namespace agent {
namespace communication {

bool SendStrategy::isConnected() { return sender_ != nullptr && sender_->isSending(); }

void SendStrategy::dropStream() {
    if (sender_ != nullptr) {
        sender_->dropConnection();
    }
}

}  // namespace communication
}  // namespace agent
