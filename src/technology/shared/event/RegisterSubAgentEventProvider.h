#ifndef BX_TECHNOLOGY_SHARED_EVENT_REGISTERSUBAGENTEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_REGISTERSUBAGENTEVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"

namespace util {
class Properties;
}  // namespace util

namespace technology {
namespace shared {
namespace event {

// Type 87: a sub-agent registers with its properties.
//   int32 count; count pairs of key and value texts, each with the caller's CCSID and the
//   length of the NUL-terminated text.
// Without an "agent.type" key the pair "agent.type" = "sub" goes first and is counted. Without
// properties, or for sub-agent -1, the payload is that pair alone. The properties are read
// under their lock, since other threads may change them.
class RegisterSubAgentEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 87;

    struct Arguments {
        const util::Properties* properties;  // may be null
        apr_int16_t ccsid;
    };

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
