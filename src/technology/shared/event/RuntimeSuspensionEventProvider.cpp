/*
 * Writes the type 55 payload in a fixed order: first and second as int64, then the flag byte. It
 * ignores the sub-agent id and always reports success.
 */
#include "technology/shared/event/RuntimeSuspensionEventProvider.h"

#include "agent/communication/EventBuffer.h"

namespace technology {
namespace shared {
namespace event {

bool RuntimeSuspensionEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t,
                                           const Arguments& arguments) const {
    event.putLong(arguments.first);
    event.putLong(arguments.second);
    event.put(arguments.flag);
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
