#ifndef BX_METRICS_OSPERFORMANCEMETRICS_H
#define BX_METRICS_OSPERFORMANCEMETRICS_H

#include <cstdint>

#include "metrics/MetricsContext.h"
#include "util/AprPool.h"
#include "util/Bitset.h"
#include "util/Mutex.h"

namespace util {

class Log;

// Operating-system counters of one process (0: the agent's own), packed big-endian into a
// caller's buffer with a bit set that says which counters the buffer holds. The collector
// chooses the counters through a subscription set. On Linux: CPU usage (0), resident memory
// (1), user, system and elapsed time (10, 11, 12), online processors (17) and user + system
// time (18); the other numbers up to 18 have no value here.
//
// Any thread may call; one mutex guards the subscriptions and the CPU-usage memories.
class OSPerformanceMetrics {
public:
    static constexpr int COUNTER_CPU_USAGE = 0;
    static constexpr int COUNTER_RESIDENT_MEMORY = 1;
    static constexpr int COUNTER_USER_TIME = 10;
    static constexpr int COUNTER_SYSTEM_TIME = 11;
    static constexpr int COUNTER_ELAPSED_TIME = 12;
    static constexpr int COUNTER_ONLINE_PROCESSORS = 17;
    static constexpr int COUNTER_TOTAL_CPU_TIME = 18;
    static constexpr int HIGHEST_COUNTER = 18;

    // Reads the process's start from /proc/<pid>/stat and /proc/stat; an unreadable status
    // file of the process raises std::exception.
    OSPerformanceMetrics(const MetricsContext* context, int32_t pid);
    virtual ~OSPerformanceMetrics();

    OSPerformanceMetrics(const OSPerformanceMetrics&) = delete;
    OSPerformanceMetrics& operator=(const OSPerformanceMetrics&) = delete;

    // Takes ownership of the set; null clears the subscriptions.
    void setSubscriptions(Bitset* subscriptions);
    // The current subscriptions; null when none.
    const Bitset* getSubscriptions() const noexcept { return subscriptions_; }

    // Writes the agent clock's ticks to *ticks, the subscribed counters that have a value to
    // buffer (at most bufferLength bytes, in ascending counter order) and their count of bytes
    // to *written. *result is the caller's set of the counters written: reused when it is large
    // enough, else replaced; null when nothing is subscribed (a set passed in then stays the
    // caller's). A counter's bit is set only when its value was written. A status file that
    // cannot be read while memory is subscribed raises std::exception.
    void getCounters(int64_t* ticks, uint8_t* buffer, int32_t bufferLength, int32_t* written, Bitset** result);

    bool isDebugEnabled() const;
    Log* getLog() const;

    // The process start in nanoseconds since the epoch, from which the elapsed time counts, and
    // its whole second.
    int64_t getOriginNanos() const { return originNanos_; }
    int64_t getOriginSecond() const { return originNanos_ / 1000000000; }

private:
    struct ProcessTimes {
        int64_t user;
        int64_t system;
        int64_t elapsed;
    };

    void readProcessTimes(ProcessTimes& out);
    bool readResidentMemory(int64_t& out);
    bool readOnlineProcessors(int32_t& out);
    int64_t elapsedNanos() const;
    bool isAixDebugEnabled() const;

    const MetricsContext* context_;
    AprPool pool_;
    int32_t pid_;
    Bitset* subscriptions_;
    Mutex mutex_;
    int64_t lastCpuTime_;
    int64_t lastElapsedTime_;
    int64_t originNanos_;
};

}  // namespace util

#endif
