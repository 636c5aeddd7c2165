/*
 * Writes a sub-agent registration as a count followed by key and value text pairs. When the
 * properties lack "agent.type", the pair "agent.type" = "sub" is added first; without properties,
 * or for sub-agent -1, that pair is sent alone.
 */
#include "technology/shared/event/RegisterSubAgentEventProvider.h"

#include <cstring>

#include "agent/communication/EventBuffer.h"
#include "util/AutoLock.h"
#include "util/Lock.h"
#include "util/Properties.h"

namespace technology {
namespace shared {
namespace event {

namespace {

const char AGENT_TYPE_KEY[] = "agent.type";
const char SUB_AGENT_TYPE[] = "sub";

void putText(agent::communication::EventBuffer& event, const char* text, apr_int16_t ccsid) {
    // The length comes from strlen, so the text must be non-null and NUL-terminated, and it ends
    // at its first NUL.
    event.putTaggedString(text, static_cast<apr_int32_t>(std::strlen(text)), ccsid);
}

}  // namespace

bool RegisterSubAgentEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t subAgentId,
                                          const Arguments& arguments) const {
    const util::Properties* properties = arguments.properties;
    // Sub-agent -1 sends only the default pair even when properties are given.
    if (properties == nullptr || subAgentId == -1) {
        event.putInt(1);
        putText(event, AGENT_TYPE_KEY, arguments.ccsid);
        putText(event, SUB_AGENT_TYPE, arguments.ccsid);
        return true;
    }
    // Count, look-up and walk under one hold of the lock, so the count matches the pairs.
    util::AutoLock<util::Lock> guard(properties->getLock());
    const bool typed = properties->containsKey(AGENT_TYPE_KEY);
    // The count includes the added pair: three properties without "agent.type" give 4, and three
    // with it give 3.
    event.putInt(static_cast<apr_int32_t>(properties->size()) + (typed ? 0 : 1));
    if (!typed) {
        putText(event, AGENT_TYPE_KEY, arguments.ccsid);
        putText(event, SUB_AGENT_TYPE, arguments.ccsid);
    }
    for (const util::Properties::Entry& entry : *properties) {
        // Keys and values all use the caller's CCSID.
        putText(event, entry.key.c_str(), arguments.ccsid);
        putText(event, entry.value.c_str(), arguments.ccsid);
    }
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
