/*
 * Serializes link events into an event buffer. writeLink writes the shared link fields and turns a
 * zero tick count into the agent's current tick count. Each write then adds its own fields and
 * logs a debug line when event logging is on. The custom-link write appends the link type and a
 * size-prefixed raw tag, so the type-36 and type-37 body is a prefix of the type-72 body. Both
 * writes return true.
 */
#include "technology/shared/event/InsertLinkEventProvider.h"

#include "agent/communication/EventBuffer.h"
#include "technology/shared/event/ProviderAgent.h"
#include "util/Log.h"
#include "util/String.h"

namespace technology {
namespace shared {
namespace event {

apr_int64_t InsertLinkEventProvider::writeLink(agent::communication::EventBuffer& event,
                                               const Arguments& arguments) const {
    event.putInts(arguments.tagId, arguments.entryTagHopCount, arguments.exitTagHopCount);
    event.put(arguments.taggingSensorId);
    // The resolved stamp is returned so the debug line shows what was written: a tickCount of 0 in
    // the arguments becomes the agent's tick count, or 0 when there is no agent or clock.
    const apr_int64_t tickCount = tickCountOrNow(agent_, arguments.tickCount);
    event.putLong(tickCount);
    return tickCount;
}

bool InsertLinkEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t subAgentId,
                                    const Arguments& arguments) const {
    const apr_int64_t tickCount = writeLink(event, arguments);
    if (util::Log* log = eventLog(agent_)) {
        log->log(util::Log::DEBUG,
                 "add InsertLink event: subAgentId = 0x%08x, tagId = %d, entryTagHopCount = %d, exitTagHopCount = %d, "
                 "taggingSensorId = %d, tickCount = %ld",
                 subAgentId, arguments.tagId, arguments.entryTagHopCount, arguments.exitTagHopCount,
                 static_cast<int>(arguments.taggingSensorId), tickCount);
    }
    return true;
}

bool InsertCustomLinkEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t subAgentId,
                                          const Arguments& arguments) const {
    const apr_int64_t tickCount = writeLink(event, arguments);
    event.putInt(arguments.linkType);
    // A size without bytes behind it would make the reader take what follows for the tag.
    const apr_int32_t size = arguments.tag != nullptr && arguments.tagSize > 0 ? arguments.tagSize : 0;
    event.putInt(size);
    if (size > 0) {
        event.putBytes(arguments.tag, static_cast<apr_uint32_t>(size));
    }
    if (util::Log* log = eventLog(agent_)) {
        log->log(util::Log::DEBUG,
                 "add InsertCustomLink event: subAgentId = 0x%08x, tagId = %d, entryTagHopCount = %d, "
                 "exitTagHopCount = %d, taggingSensorId = %d, tickCount = %ld, linkType = %d, customTag=%s, tagSize=%d",
                 subAgentId, arguments.tagId, arguments.entryTagHopCount, arguments.exitTagHopCount,
                 static_cast<int>(arguments.taggingSensorId), tickCount, arguments.linkType,
                 hexBytes(arguments.tag, size).c_str(), size);
    }
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
