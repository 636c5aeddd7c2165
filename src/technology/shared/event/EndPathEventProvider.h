#ifndef BX_TECHNOLOGY_SHARED_EVENT_ENDPATHEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_ENDPATHEVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"

namespace agent {
class BaseAgent;
}  // namespace agent

namespace technology {
namespace shared {
namespace event {

// Type 40: a path ended. int32 tagId, int32 skipped events (together); int32 flags.
class EndPathEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 40;

    struct Arguments {
        apr_int32_t tagId;
        apr_int32_t skippedEvents;
        apr_int32_t flags;
    };

    // agent: for the debug line of event logging; may be null.
    explicit EndPathEventProvider(agent::BaseAgent* agent) noexcept : agent_(agent) {}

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
