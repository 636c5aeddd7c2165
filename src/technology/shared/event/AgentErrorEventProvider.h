#ifndef BX_TECHNOLOGY_SHARED_EVENT_AGENTERROREVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_AGENTERROREVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"

namespace technology {
namespace shared {
namespace event {

// Type 76: an error of the agent. int32 first; int32 second; the message as an ASCII string
// (CCSID 367, at most 32767 bytes, bytes above 0x7F as "?").
class AgentErrorEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 76;
    static constexpr apr_int32_t MAX_MESSAGE_BYTES = 32767;

    struct Arguments {
        apr_int32_t first;
        apr_int32_t second;
        const char* message;  // NUL-terminated; null: the null text
    };

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
