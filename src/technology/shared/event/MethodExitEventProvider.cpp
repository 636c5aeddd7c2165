/*
 * Writes a method exit or exception event: serial number, the two times, the return value or a
 * zero byte, then the tag hop count joined to the attachment bit set, followed by the attachment
 * blocks. The exception subclass shares this body and differs only in its type, which the debug
 * line reads through getType.
 */
#include "technology/shared/event/MethodExitEventProvider.h"

#include "agent/communication/EventBuffer.h"
#include "technology/shared/event/ProviderAgent.h"
#include "util/Log.h"

namespace technology {
namespace shared {
namespace event {

bool MethodExitEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t subAgentId,
                                    const Arguments& arguments) const {
    event.putInt(arguments.serialNo);
    event.putLongs(arguments.tickCount, arguments.cpuTime);
    if (arguments.returnValues == nullptr || arguments.returnValues->isEmpty()) {
        // A zero byte in the type position stands for "no return value".
        event.put(static_cast<apr_byte_t>(0));
    } else {
        // Only the list's first element is written, whatever the list's length.
        writeArgumentValue(event, (*arguments.returnValues)[0]);
    }

    writeAttachments(event, &arguments.tagHopCount, arguments.attachments);

    if (util::Log* log = eventLog(agent_)) {
        log->log(util::Log::DEBUG,
                 "add %s event: subAgentId = 0x%08x, serialNo = %d, tagHopCount = %d, tickCount = %ld, cpuTime = %ld",
                 getType() == 3 ? "MethodException" : "MethodExit", subAgentId, arguments.serialNo,
                 arguments.tagHopCount, arguments.tickCount, arguments.cpuTime);
    }
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
