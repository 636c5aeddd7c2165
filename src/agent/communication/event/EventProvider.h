#ifndef BX_AGENT_COMMUNICATION_EVENT_EVENTPROVIDER_H
#define BX_AGENT_COMMUNICATION_EVENT_EVENTPROVIDER_H

#include <apr.h>

namespace agent {
namespace communication {

class EventBuffer;

namespace event {

// The arguments of an event that carries none.
struct NoArguments {};

// Writes the payload of one event type behind the frame the event sender puts first (the type
// as an int32 and, in master mode, the sub-agent id). The sender owns one provider per type and
// many threads write through it at once, so a provider keeps no state of an event in progress:
// the sub-agent id and the arguments come with every call.
//
// Each provider declares its arguments as a record, `Arguments`, and a non-virtual
//   bool write(EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
// so the compiler checks what a caller passes. The sender reaches every provider through one
// common path with EventPayload below.
//
// Failures come as the exceptions of the event writer (no free buffer, bad UTF-8); the sender
// catches them and discards the event.
class EventProvider {
public:
    virtual ~EventProvider() = default;

    // The event type code (the frame's type byte).
    virtual apr_int32_t getType() const noexcept = 0;

    // Asked before anything of an event is written. A refused id means the event is not
    // written at all, which the sender reports as not added. Every provider here accepts.
    virtual bool acceptsSubAgentId(apr_int32_t subAgentId) const noexcept {
        (void)subAgentId;
        return true;
    }

    // The payload of an event without arguments, as the sender's queue holds it ({provider,
    // sub-agent id}). Providers whose events need arguments answer false: nothing is written
    // and the event is discarded.
    virtual bool write(EventBuffer& event, apr_int32_t subAgentId) const {
        (void)event;
        (void)subAgentId;
        return false;
    }

protected:
    EventProvider() = default;
    EventProvider(const EventProvider&) = delete;
    EventProvider& operator=(const EventProvider&) = delete;
};

// A provider whose events carry no arguments: its queued form and its typed form are the same.
class ArgumentlessEventProvider : public EventProvider {
public:
    typedef NoArguments Arguments;

    using EventProvider::write;
    bool write(EventBuffer& event, apr_int32_t subAgentId, const Arguments&) const {
        return write(event, subAgentId);
    }
};

// One event's payload: a provider and the arguments of one call, so that the sender's common
// path (take a buffer, write the frame, write the payload, commit or release) is not a template.
// It refers to the arguments; it lives only for the call that made it.
class EventPayload {
public:
    virtual ~EventPayload() = default;
    virtual const EventProvider& getProvider() const noexcept = 0;
    virtual bool write(EventBuffer& event, apr_int32_t subAgentId) const = 0;
};

template <class Provider>
class BoundEventPayload final : public EventPayload {
public:
    BoundEventPayload(const Provider& provider, const typename Provider::Arguments& arguments) noexcept
        : provider_(provider), arguments_(arguments) {}

    const EventProvider& getProvider() const noexcept override { return provider_; }
    bool write(EventBuffer& event, apr_int32_t subAgentId) const override {
        return provider_.write(event, subAgentId, arguments_);
    }

private:
    const Provider& provider_;
    const typename Provider::Arguments& arguments_;
};

// payload(provider, arguments): the arguments checked against the provider's record.
template <class Provider>
BoundEventPayload<Provider> payload(const Provider& provider, const typename Provider::Arguments& arguments) noexcept {
    return BoundEventPayload<Provider>(provider, arguments);
}

}  // namespace event
}  // namespace communication
}  // namespace agent

#endif
