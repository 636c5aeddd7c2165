#ifndef BX_TECHNOLOGY_SHARED_EVENT_METHODEXITEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_METHODEXITEVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"
#include "technology/shared/event/MethodEventParts.h"

namespace agent {
class BaseAgent;
}  // namespace agent

namespace technology {
namespace shared {
namespace event {

// Type 2: a method returned; type 3 (MethodExceptionEventProvider): it ended by an exception.
//   int32 serialNo; int64 tickCount, int64 cpuTime (together); the return value (byte 0 when
//   there is none, else the list's first value as an argument value); int32 tagHopCount
//   together with the attachment bit set (two or three int32); the attachments' blocks.
class MethodExitEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 2;

    struct Arguments {
        apr_int32_t serialNo;
        apr_int64_t tickCount;
        apr_int64_t cpuTime;
        const ArgumentValueList* returnValues;  // may be null or empty: no return value
        apr_int32_t tagHopCount;
        const AttachmentList* attachments;  // may be null
    };

    // agent: for the debug line of event logging; may be null.
    explicit MethodExitEventProvider(agent::BaseAgent* agent) noexcept : agent_(agent) {}

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;

private:
    agent::BaseAgent* agent_;
};

class MethodExceptionEventProvider : public MethodExitEventProvider {
public:
    static constexpr apr_int32_t TYPE = 3;

    explicit MethodExceptionEventProvider(agent::BaseAgent* agent) noexcept : MethodExitEventProvider(agent) {}

    apr_int32_t getType() const noexcept override { return TYPE; }
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
