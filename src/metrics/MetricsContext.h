#ifndef BX_METRICS_METRICSCONTEXT_H
#define BX_METRICS_METRICSCONTEXT_H

#include <apr_pools.h>

#include <cstdint>

#include "agent/DebugFlags.h"
#include "agent/Configuration.h"
#include "util/SystemCalls.h"
#include "util/SystemPaths.h"

namespace util {

class Log;
class TimeProvider;

// What a metric object reads of the agent that owns it: the log, the pool its own pools hang
// from, the configuration with its debug flags, the clock, the start time and the seams for
// system files and calls. The agent core fills it as it builds those services and keeps it up
// to date; metric objects hold a pointer to it and never own anything in it.
//
// It is a plain record rather than the agent itself because the agent core is built on the
// metrics, not the other way round.
struct MetricsContext {
    MetricsContext()
        : log(nullptr),
          pool(nullptr),
          configuration(nullptr),
          timeProvider(nullptr),
          startTimeMillis(0),
          systemCalls(SystemCalls::defaults()),
          systemPaths(),
          metricLockMicros(5000000) {}

    // A missing configuration means every debug flag is off.
    const ::DebugFlags* getDebugFlags() const noexcept {
        return configuration != nullptr ? &configuration->getDebugFlags() : nullptr;
    }

    Log* log;
    apr_pool_t* pool;
    agent::Configuration* configuration;
    TimeProvider* timeProvider;
    // Milliseconds since the epoch.
    int64_t startTimeMillis;
    SystemCalls systemCalls;
    SystemPaths systemPaths;
    // How long a rule or pattern change waits for a metric object's lock, in microseconds.
    int64_t metricLockMicros;
};

}  // namespace util

#endif
