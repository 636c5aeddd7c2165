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
    // The instrumentation channel's monitor: the pause between its rounds; 0 takes the
    // configuration's connect time-out.
    int64_t instrumentorRound = 0;
    // How long a reconnect waits for the event sender to drain and disconnect.
    int64_t eventSenderDisconnect = 2000000;
    // How long the controller waits for a metric object's lock before it gives up a filter
    // rule or pattern.
    int64_t metricLock = 5000000;
    // The controller: the pause before it tries a lost control channel again, the poll of its
    // waits, and how long a log-file request waits for a file another part delivers.
    int64_t controllerRetry = 10000000;
    int64_t controllerPoll = 100000;
    int64_t remoteLogFileWait = 3000000;

    // The event channel. The buffer manager's thread sends a partly filled send buffer once per
    // send interval and looks for committed events once per wait slice (both longer with the
    // increased-timeouts debug option); shutdown flushes for at most managerShutdownFlush.
    int64_t eventSendInterval = 100000;
    int64_t eventWaitSlice = 30000;
    int64_t eventSendIntervalIncreased = 400000;
    int64_t eventWaitSliceIncreased = 120000;
    int64_t eventManagerShutdownFlush = 10000000;
    // The sender's timer threads run once per period; log-off flushes for at most
    // eventLogOffFlush; the reconnect loop waits eventReconnectWait between attempts and the
    // end-of-stream wait polls every eventDisconnectPoll.
    int64_t eventTimerPeriod = 10000000;
    int64_t eventLogOffFlush = 2000000;
    int64_t eventReconnectWait = 1000000;
    int64_t eventDisconnectPoll = 100000;
};

}  // namespace agent

#endif
