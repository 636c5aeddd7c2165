/*
 * Writes the cloud event's only field as a tagged string, leaving null handling to
 * putTaggedString; the sub-agent id is not used.
 */
#include "technology/shared/event/CloudDetectedEventProvider.h"

#include "agent/communication/EventBuffer.h"

namespace technology {
namespace shared {
namespace event {

bool CloudDetectedEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t,
                                       const Arguments& arguments) const {
    event.putTaggedString(arguments.cloud);
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
