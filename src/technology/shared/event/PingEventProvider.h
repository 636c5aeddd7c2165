#ifndef BX_TECHNOLOGY_SHARED_EVENT_PINGEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_PINGEVENTPROVIDER_H

#include <atomic>

#include "agent/communication/CallweaveSkippedEvents.h"
#include "agent/communication/event/EventProvider.h"
#include "util/ArrayList.h"
#include "util/Runnable.h"

namespace agent {
class BaseAgent;
}  // namespace agent

namespace technology {
namespace shared {
namespace event {

// What the ping reads of the event sender and asks of it; the event sender implements it.
class PingEventSource {
public:
    typedef util::ArrayList<agent::communication::CallweaveSkippedEvents> SkippedPathEnds;

    virtual ~PingEventSource() = default;
    // Each answers its counter and sets it to 0 in one step.
    virtual apr_int32_t takeSkippedEventCount() = 0;
    virtual apr_int32_t takeSkippedPathStartCount() = 0;
    // Moves every recorded skipped path end to the end of out.
    virtual void takeSkippedPathEnds(SkippedPathEnds& out) = 0;
    // Writes and commits an event without arguments; false when it was not.
    virtual bool addEvent(const agent::communication::event::EventProvider& provider, apr_int32_t subAgentId) = 0;
    // Keeps an event without arguments for the next buffer that comes free.
    virtual void queueEvent(const agent::communication::event::EventProvider* provider, apr_int32_t subAgentId) = 0;
};

// Type 29: the periodic ping, which also carries what was dropped since the last one.
//   int64 now minus the time offset; int32 skipped events, int32 skipped path starts
//   (together); per skipped path end byte 1, int32 tagId, int32 skipped events (the nine bytes
//   together); byte 0.
// It takes the counters and path ends from the sender as it writes. As a runnable of the ping
// timer it adds a ping for sub-agent -1; when that fails it queues itself once, so the next
// freed buffer carries it, and adds nothing more to the queue while that one waits.
class PingEventProvider : public agent::communication::event::ArgumentlessEventProvider, public util::Runnable {
public:
    static constexpr apr_int32_t TYPE = 29;

    // agent: its clock; sender: where the counters come from and where pings go. Neither is
    // owned; a null agent stamps 0.
    PingEventProvider(agent::BaseAgent* agent, PingEventSource* sender) noexcept
        : agent_(agent), sender_(sender), offset_(0), pending_(false) {}

    apr_int32_t getType() const noexcept override { return TYPE; }
    using ArgumentlessEventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId) const override;

    // The stamp is this many seconds behind the clock; 0 or less: none.
    void setTimeOffset(apr_int32_t seconds) noexcept;
    apr_int64_t getTimeOffset() const noexcept { return offset_.load(); }
    bool isPending() const noexcept { return pending_.load(); }

    // The periodic ping.
    void run();
    // The timer's call: forwards to run().
    void* run(apr_thread_t* thread, void* argument) override;

private:
    agent::BaseAgent* agent_;
    PingEventSource* sender_;
    std::atomic<apr_int64_t> offset_;
    // A ping waits in the sender's queue; written pings clear it.
    mutable std::atomic<bool> pending_;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
