#ifndef BX_TECHNOLOGY_SHARED_EVENT_EVENTSENDEREOFEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_EVENTSENDEREOFEVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"

namespace technology {
namespace shared {
namespace event {

// Type 64: the end of the event stream; no payload.
class EventSenderEOFEventProvider : public agent::communication::event::ArgumentlessEventProvider {
public:
    static constexpr apr_int32_t TYPE = 64;

    apr_int32_t getType() const noexcept override { return TYPE; }
    using ArgumentlessEventProvider::write;
    bool write(agent::communication::EventBuffer&, apr_int32_t) const override { return true; }
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
