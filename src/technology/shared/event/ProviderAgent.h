#ifndef BX_TECHNOLOGY_SHARED_EVENT_PROVIDERAGENT_H
#define BX_TECHNOLOGY_SHARED_EVENT_PROVIDERAGENT_H

#include <apr.h>

namespace agent {
class BaseAgent;
}  // namespace agent

#include "util/String.h"

namespace util {
class Log;
}  // namespace util

namespace technology {
namespace shared {
namespace event {

// What providers read of the agent they hold: its log while event logging is on (else null,
// so the debug lines cost one test), and its clock.
util::Log* eventLog(const agent::BaseAgent* agent) noexcept;
// The agent's tick count; 0 without an agent or clock.
apr_int64_t now(const agent::BaseAgent* agent);
// "0x" and two lower-case hexadecimal digits per byte, for the debug lines of custom tags.
util::String hexBytes(const void* bytes, apr_int32_t size);
// A tick count of 0 means now.
inline apr_int64_t tickCountOrNow(const agent::BaseAgent* agent, apr_int64_t tickCount) {
    return tickCount == 0 ? now(agent) : tickCount;
}

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
