/*
 * Writes an agent error event as two integers and then the message as ASCII, limited to
 * MAX_MESSAGE_BYTES; the sub-agent id is ignored and the write always succeeds.
 */
#include "technology/shared/event/AgentErrorEventProvider.h"

#include "agent/communication/EventBuffer.h"

namespace technology {
namespace shared {
namespace event {

bool AgentErrorEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t,
                                    const Arguments& arguments) const {
    event.putInt(arguments.first);
    event.putInt(arguments.second);
    event.putASCII(arguments.message, MAX_MESSAGE_BYTES);
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
