/*
 * Writes a connection pool event: a leading zero with the pool id and value, the six texts in
 * array order, the number and the last text.
 */
#include "technology/shared/event/ConnectionPoolEventProvider.h"

#include "agent/communication/EventBuffer.h"

namespace technology {
namespace shared {
namespace event {

bool ConnectionPoolEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t,
                                        const Arguments& arguments) const {
    // The leading 0 is a fixed wire field, not taken from the arguments.
    event.putInts(0, arguments.poolId, arguments.value);
    for (const agent::communication::TaggedString* text : arguments.texts) {
        event.putTaggedString(text);
    }
    event.putInt(arguments.number);
    event.putTaggedString(arguments.lastText);
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
