#ifndef BX_TECHNOLOGY_WS_SUBAGENTCORETIMINGS_H
#define BX_TECHNOLOGY_WS_SUBAGENTCORETIMINGS_H

#include <cstdint>

namespace technology {
namespace ws {

// The waits of the sub-agent core. The defaults are the production values; tests shorten them.
struct SubAgentCoreTimings {
    // How long a launched master agent has to report back on its pipe.
    int64_t handshakeTimeoutMicros = 10000000;
    // At shutdown: the wait after the first SIGTERM, and after the second before SIGKILL.
    int64_t firstTerminationWaitMillis = 10000;
    int64_t secondTerminationWaitMillis = 5000;
    // The keepalive's registration period, its delay after a registration at start, and how
    // often it looks at its stop flag.
    int64_t keepalivePeriodSeconds = 11;
    int64_t keepaliveFirstDelaySeconds = 6;
    int64_t keepaliveTickMicros = 200000;
};

}  // namespace ws
}  // namespace technology

#endif
