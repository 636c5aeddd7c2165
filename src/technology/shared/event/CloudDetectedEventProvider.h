#ifndef BX_TECHNOLOGY_SHARED_EVENT_CLOUDDETECTEDEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_CLOUDDETECTEDEVENTPROVIDER_H

#include "agent/communication/TaggedString.h"
#include "agent/communication/event/EventProvider.h"

namespace technology {
namespace shared {
namespace event {

// Type 84: the cloud the host runs in, as one text; a missing record goes out as CCSID 0 and
// length -1.
class CloudDetectedEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 84;

    struct Arguments {
        const agent::communication::TaggedString* cloud;
    };

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
