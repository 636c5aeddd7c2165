/*
 * Helpers that let providers hold a possibly null agent. Each checks for a missing agent or clock
 * and falls back to no log, a tick count of 0, or a bare "0x".
 */
#include "technology/shared/event/ProviderAgent.h"

#include "agent/BaseAgent.h"
#include "util/Log.h"
#include "util/TimeProvider.h"

namespace technology {
namespace shared {
namespace event {

util::Log* eventLog(const agent::BaseAgent* agent) noexcept {
    if (agent == nullptr || !agent->isDebugEvents()) {
        return nullptr;
    }
    return agent->getLog();
}

apr_int64_t now(const agent::BaseAgent* agent) {
    if (agent == nullptr || agent->getTimeProvider() == nullptr) {
        return 0;
    }
    return agent->getTimeProvider()->getTickCount();
}

util::String hexBytes(const void* bytes, apr_int32_t size) {
    static const char digits[] = "0123456789abcdef";
    util::String out("0x");
    const apr_byte_t* p = static_cast<const apr_byte_t*>(bytes);
    for (apr_int32_t i = 0; p != nullptr && i < size; ++i) {
        // Example: byte 0xA5 gives 'a' from the high nibble and '5' from the low one; a null
        // pointer or size 0 leaves just "0x".
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
