#ifndef BX_TECHNOLOGY_SHARED_EVENT_UNREGISTERSUBAGENTEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_UNREGISTERSUBAGENTEVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"

namespace technology {
namespace shared {
namespace event {

// Type 77: a sub-agent went away; no payload (the frame names it in master mode).
class UnregisterSubAgentEventProvider : public agent::communication::event::ArgumentlessEventProvider {
public:
    static constexpr apr_int32_t TYPE = 77;

    apr_int32_t getType() const noexcept override { return TYPE; }
    using ArgumentlessEventProvider::write;
    bool write(agent::communication::EventBuffer&, apr_int32_t) const override { return true; }
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
