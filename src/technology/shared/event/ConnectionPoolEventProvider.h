#ifndef BX_TECHNOLOGY_SHARED_EVENT_CONNECTIONPOOLEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_CONNECTIONPOOLEVENTPROVIDER_H

#include "agent/communication/TaggedString.h"
#include "agent/communication/event/EventProvider.h"

namespace technology {
namespace shared {
namespace event {

// Type 68: a database connection pool.
//   int32 0, int32 pool id, int32 value (together); six texts; int32 number; a last text.
// A missing text record goes out as CCSID 0 and length -1.
class ConnectionPoolEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 68;

    struct Arguments {
        apr_int32_t poolId;
        apr_int32_t value;
        const agent::communication::TaggedString* texts[6];
        apr_int32_t number;
        const agent::communication::TaggedString* lastText;
    };

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
