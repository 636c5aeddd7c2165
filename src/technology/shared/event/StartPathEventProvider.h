#ifndef BX_TECHNOLOGY_SHARED_EVENT_STARTPATHEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_STARTPATHEVENTPROVIDER_H

#include "agent/communication/TaggedString.h"
#include "agent/communication/event/EventProvider.h"

namespace agent {
class BaseAgent;
}  // namespace agent

namespace technology {
namespace shared {
namespace event {

// Type 39: a path continued from another agent; type 42 (StartLinkedRootPathEventProvider) a
// root path linked to one.
//   int32 tagId, int32 prevAgentId (together); int32 prevTagId, int32 prevTagHopCount
//   (together); int32 rootAgentId, int32 rootTagId (together); byte flag; int32 value; the
//   text; int64 tickCount (0 means now); int32 tagSize and, when above 0, the custom tag's raw
//   bytes. A missing custom tag writes size 0.
class StartPathEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 39;

    struct Arguments {
        apr_int32_t tagId;
        apr_int32_t prevAgentId;
        apr_int32_t prevTagId;
        apr_int32_t prevTagHopCount;
        apr_int32_t rootAgentId;
        apr_int32_t rootTagId;
        apr_byte_t flag;
        apr_int32_t value;
        const void* customTag;
        apr_int32_t tagSize;
        agent::communication::TaggedString text;
        apr_int64_t tickCount;
    };

    // agent: the clock for "now" and the debug line; may be null (now is then 0).
    explicit StartPathEventProvider(agent::BaseAgent* agent) noexcept : agent_(agent) {}

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;

private:
    agent::BaseAgent* agent_;
};

class StartLinkedRootPathEventProvider : public StartPathEventProvider {
public:
    static constexpr apr_int32_t TYPE = 42;

    explicit StartLinkedRootPathEventProvider(agent::BaseAgent* agent) noexcept : StartPathEventProvider(agent) {}

    apr_int32_t getType() const noexcept override { return TYPE; }
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
