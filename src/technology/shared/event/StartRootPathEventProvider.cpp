/*
 * Serialises the root-path payload into an event buffer in the header's order, resolves a zero
 * tick count through the agent, and writes a debug line when the agent yields a log. The cross
 * block and the custom tag vary in length: a leading int or byte tells the reader which fields
 * follow.
 */
#include "technology/shared/event/StartRootPathEventProvider.h"

#include "agent/communication/EventBuffer.h"
#include "technology/shared/event/ProviderAgent.h"
#include "util/Log.h"
#include "util/String.h"

namespace technology {
namespace shared {
namespace event {

bool StartRootPathEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t subAgentId,
                                       const Arguments& arguments) const {
    event.put(arguments.flag);
    event.putInts(arguments.tagId, arguments.value);
    event.putTaggedString(arguments.tagInfo.data, arguments.tagInfo.length,
                          static_cast<apr_int16_t>(arguments.tagInfo.ccsid));
    event.putTaggedString(arguments.text.data, arguments.text.length, static_cast<apr_int16_t>(arguments.text.ccsid));
    const apr_int64_t tickCount = tickCountOrNow(agent_, arguments.tickCount);
    event.putLong(tickCount);
    event.putInt(arguments.cross[0]);
    // Example: cross {-1, 5, 6, 7} writes only -1, while cross {3, 5, 6, 7} writes all four ints.
    if (arguments.cross[0] != -1) {
        event.putInts(arguments.cross[1], arguments.cross[2], arguments.cross[3]);
    }

    // A tag without bytes is no tag: raw bytes of a negative or missing length cannot be sent.
    const agent::communication::TaggedString& tag = arguments.customTag;
    if (tag.length <= 0 || tag.data == nullptr) {
        event.put(static_cast<apr_byte_t>(0));
    } else if (tag.ccsid != 0) {
        event.put(static_cast<apr_byte_t>(1));
        event.putTaggedString(tag.data, tag.length, static_cast<apr_int16_t>(tag.ccsid));
    } else {
        event.put(static_cast<apr_byte_t>(2));
        event.putInt(tag.length);
        event.putBytes(tag.data, static_cast<apr_uint32_t>(tag.length));
    }

    if (util::Log* log = eventLog(agent_)) {
        // Built for the log only; a null or non-positive tagInfo logs as an empty string.
        const util::String tagInfo = arguments.tagInfo.data != nullptr && arguments.tagInfo.length > 0
                                         ? util::String(arguments.tagInfo.data, arguments.tagInfo.length)
                                         : util::String();
        log->log(util::Log::DEBUG,
                 "add StartRootPath event: subAgentId = 0x%08x, tagId = %d, tagInfo = \"%s\", tickCount = %ld, "
                 "cross=[%d %d %d %d]",
                 subAgentId, arguments.tagId, tagInfo.c_str(), tickCount, arguments.cross[0], arguments.cross[1],
                 arguments.cross[2], arguments.cross[3]);
    }
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
