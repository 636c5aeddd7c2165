#ifndef BX_UTIL_CONDITION_H
#define BX_UTIL_CONDITION_H

#include <apr_pools.h>
#include <apr_thread_cond.h>
#include <apr_thread_mutex.h>
#include <apr_time.h>

#include <cstdint>

namespace util {

// A counting event for hand-over between threads: every signal adds one pending signal, every
// successful wait consumes one, and a signal given while nobody waits is kept.
class Condition {
public:
    explicit Condition(apr_pool_t* pool);
    virtual ~Condition();

    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void signal();

    // Consumes a pending signal, waiting once for up to timeoutMicros when none is pending.
    // False on time-out or on a wake-up that found no pending signal.
    bool wait(apr_interval_time_t timeoutMicros);

    // Waits until a signal is pending and consumes it.
    void wait();

private:
    void lockInternal();
    void unlockInternal();

    apr_thread_cond_t* cond_;
    apr_thread_mutex_t* mutex_;
    int32_t pending_;  // guarded by mutex_
};

}  // namespace util

#endif
