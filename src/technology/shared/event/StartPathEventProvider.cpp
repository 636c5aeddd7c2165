/*
 * Serialises the path-start payload into an event buffer in the header's order and, when a log is
 * available, writes a debug line. The type 39 class and its type 42 subclass share this write;
 * only getType differs, and it also picks the name shown in the log line. The agent given at
 * construction supplies both the current tick count and the log.
 */
#include "technology/shared/event/StartPathEventProvider.h"

#include "agent/communication/EventBuffer.h"
#include "technology/shared/event/ProviderAgent.h"
#include "util/Log.h"
#include "util/String.h"

namespace technology {
namespace shared {
namespace event {

bool StartPathEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t subAgentId,
                                   const Arguments& arguments) const {
    event.putInts(arguments.tagId, arguments.prevAgentId);
    event.putInts(arguments.prevTagId, arguments.prevTagHopCount);
    event.putInts(arguments.rootAgentId, arguments.rootTagId);
    event.put(arguments.flag);
    event.putInt(arguments.value);
    event.putTaggedString(arguments.text.data, arguments.text.length, static_cast<apr_int16_t>(arguments.text.ccsid));
    // A tickCount of 0 is replaced by the agent's current count, and this resolved value is what
    // both the buffer and the log line get.
    const apr_int64_t tickCount = tickCountOrNow(agent_, arguments.tickCount);
    event.putLong(tickCount);
    // A size without bytes behind it would make the reader take what follows for the tag.
    const apr_int32_t size = arguments.customTag != nullptr && arguments.tagSize > 0 ? arguments.tagSize : 0;
    event.putInt(size);
    // Example: tagSize 16 with a non-null tag writes 16 and then 16 bytes; tagSize -3 or a null
    // tag writes only 0.
    if (size > 0) {
        event.putBytes(arguments.customTag, static_cast<apr_uint32_t>(size));
    }

    if (util::Log* log = eventLog(agent_)) {
        log->log(util::Log::DEBUG,
                 "add %s event: subAgentId = 0x%08x, tagId = %d, prevAgentId = 0x%08x, prevTagId = %d, "
                 "prevTagHopCount = %d, rootAgentId = 0x%08x, rootTagId = %d, tickCount = %ld, customTag=%s, tagSize=%d",
                 getType() == 39 ? "StartPath" : "StartLinkedRootPath", subAgentId, arguments.tagId,
                 arguments.prevAgentId, arguments.prevTagId, arguments.prevTagHopCount, arguments.rootAgentId,
                 arguments.rootTagId, tickCount, hexBytes(arguments.customTag, size).c_str(), size);
    }
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
