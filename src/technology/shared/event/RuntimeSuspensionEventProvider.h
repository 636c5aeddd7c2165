#ifndef BX_TECHNOLOGY_SHARED_EVENT_RUNTIMESUSPENSIONEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_RUNTIMESUSPENSIONEVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"

namespace technology {
namespace shared {
namespace event {

// Type 55: the runtime was suspended. int64 first; int64 second; byte flag. (The sender passes
// the larger of its two times as the second.)
class RuntimeSuspensionEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 55;

    struct Arguments {
        apr_int64_t first;
        apr_int64_t second;
        apr_byte_t flag;
    };

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
