#ifndef BX_AGENT_WAITSETTINGS_H
#define BX_AGENT_WAITSETTINGS_H

#include <cstdint>

namespace agent {

// The fixed waits of an agent's channels, in microseconds. An agent starts with the values
// below; a test shortens them so that retry loops run in milliseconds instead of seconds.
struct WaitSettings {
    // The instrumentation channel's connect loop: the pause after a refused connection and
    // after any other failed attempt.
    int64_t connectRetryAfterRefusal = 5000000;
    int64_t connectRetry = 500000;
    // How long a reconnect waits for the event sender to drain and disconnect.
    int64_t eventSenderDisconnect = 2000000;
    // How long the controller waits for a metric object's lock before it gives up a filter
    // rule or pattern.
    int64_t metricLock = 5000000;
};

}  // namespace agent

#endif
