#ifndef BX_TECHNOLOGY_SHARED_EVENT_METHODENTRYEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_METHODENTRYEVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"
#include "technology/shared/event/MethodEventParts.h"

namespace agent {
class BaseAgent;
}  // namespace agent

namespace technology {
namespace shared {
namespace event {

// Type 1: a method was entered.
//   int64 methodId; int32 serialNo; int64 tickCount, int64 cpuTime (together); the argument bit
//   set as unsigned varint32 and the arguments; int32 tagId, int32 tagHopCount (together);
//   the attachment bit set and the attachments' blocks.
// The arguments go out only when the list holds exactly one value per bit set; otherwise a
// single varint 0 stands for "no arguments".
class MethodEntryEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 1;

    struct Arguments {
        apr_int64_t methodId;
        apr_int32_t serialNo;
        apr_int64_t tickCount;
        apr_int64_t cpuTime;
        const ArgumentValueList* arguments;  // may be null
        apr_int32_t argumentsBitSet;
        apr_int32_t tagId;
        apr_int32_t tagHopCount;
        const AttachmentList* attachments;  // may be null
    };

    // agent: for the debug line of event logging; may be null.
    explicit MethodEntryEventProvider(agent::BaseAgent* agent) noexcept : agent_(agent) {}

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;

private:
    agent::BaseAgent* agent_;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
