/*
 * Builds and schedules the periodic ping. run adds a ping through the sender and, when that fails,
 * queues one, with pending_ keeping only one in the queue. write runs when a buffer takes the
 * ping: it clears pending_ and drains the sender's skipped counters and path ends into the event.
 * setTimeOffset turns seconds into ticks with the clock's frequency, so the stamp can be set back
 * from now.
 */
#include "technology/shared/event/PingEventProvider.h"

#include "agent/BaseAgent.h"
#include "agent/communication/EventBuffer.h"
#include "technology/shared/event/ProviderAgent.h"
#include "util/TimeProvider.h"

namespace technology {
namespace shared {
namespace event {

void PingEventProvider::setTimeOffset(apr_int32_t seconds) noexcept {
    apr_int64_t frequency = 0;
    if (agent_ != nullptr && agent_->getTimeProvider() != nullptr) {
        frequency = agent_->getTimeProvider()->getFrequency();
    }
    // Example: 5 seconds at frequency 1000 gives an offset of 5000 ticks, while 0, a negative
    // count or a missing clock gives 0.
    offset_.store(seconds > 0 ? static_cast<apr_int64_t>(seconds) * frequency : 0);
}

bool PingEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t) const {
    // The flag is cleared first so a later run can queue again once this ping is written.
    pending_.store(false);
    event.putLong(now(agent_) - offset_.load());
    if (sender_ == nullptr) {
        event.putInts(0, 0);
        event.put(static_cast<apr_byte_t>(0));
        return true;
    }
    // The take calls reset the sender's counters, so each skip is carried by one ping only.
    const apr_int32_t skippedEvents = sender_->takeSkippedEventCount();
    const apr_int32_t skippedPathStarts = sender_->takeSkippedPathStartCount();
    event.putInts(skippedEvents, skippedPathStarts);
    PingEventSource::SkippedPathEnds ends;
    sender_->takeSkippedPathEnds(ends);
    for (const agent::communication::CallweaveSkippedEvents& end : ends) {
        // Each path end is marked by byte 1, and the byte 0 after the loop ends the list.
        event.putByteAndInts(1, end.tagId, end.skippedEvents);
    }
    event.put(static_cast<apr_byte_t>(0));
    return true;
}

void PingEventProvider::run() {
    if (sender_ == nullptr) {
        return;
    }
    // exchange sets the flag and returns its old value, so of several failing runs only the first
    // queues a ping.
    if (!sender_->addEvent(*this, -1) && !pending_.exchange(true)) {
        // Only one ping waits for a buffer; later failures add nothing while it waits.
        sender_->queueEvent(this, -1);
    }
}

void* PingEventProvider::run(apr_thread_t*, void*) {
    run();
    return nullptr;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
