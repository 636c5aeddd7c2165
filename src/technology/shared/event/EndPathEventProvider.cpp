/*
 * Writes the end-of-path event's tag id, skipped-event count and flags, and logs them at debug
 * level when eventLog yields a log for the agent.
 */
#include "technology/shared/event/EndPathEventProvider.h"

#include "agent/communication/EventBuffer.h"
#include "technology/shared/event/ProviderAgent.h"
#include "util/Log.h"

namespace technology {
namespace shared {
namespace event {

bool EndPathEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t subAgentId,
                                 const Arguments& arguments) const {
    event.putInts(arguments.tagId, arguments.skippedEvents);
    event.putInt(arguments.flags);
    // agent_ may be null here; the log line carries subAgentId, which the payload itself does not
    // contain.
    if (util::Log* log = eventLog(agent_)) {
        log->log(util::Log::DEBUG, "add EndPath event: subAgentId = 0x%08x, tagId = %d, skipped events = %d, flags = 0x%08x",
                 subAgentId, arguments.tagId, arguments.skippedEvents, arguments.flags);
    }
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
