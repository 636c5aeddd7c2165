/*
 * Routes every lock pause through two functions that call either a test-installed override or the
 * APR sleep and yield. backOff maps a spin pass count to one of three pauses: nothing, a yield, or
 * a 1 ms sleep. The overrides are atomics, so setLockPauses may run while other threads are
 * pausing.
 */
#include "util/BackOff.h"

#include <apr_thread_proc.h>

#include <atomic>

namespace util {

namespace {

const int32_t SPIN_PASSES = 4;
const int32_t YIELD_PASSES = 32;
const apr_interval_time_t BACK_OFF_SLEEP_MICROS = 1000;

std::atomic<LockSleepFunction> sleepOverride{nullptr};
std::atomic<LockYieldFunction> yieldOverride{nullptr};

}  // namespace

void lockSleep(apr_interval_time_t microseconds) {
    LockSleepFunction fn = sleepOverride.load(std::memory_order_acquire);
    if (fn != nullptr) {
        fn(microseconds);
    } else {
        apr_sleep(microseconds);
    }
}

void lockYield() {
    LockYieldFunction fn = yieldOverride.load(std::memory_order_acquire);
    if (fn != nullptr) {
        fn();
    } else {
        apr_thread_yield();
    }
}

void setLockPauses(LockSleepFunction sleep, LockYieldFunction yield) noexcept {
    sleepOverride.store(sleep, std::memory_order_release);
    yieldOverride.store(yield, std::memory_order_release);
}

void backOff(int32_t pass) {
    if (pass < SPIN_PASSES) {
        return;
    }
    if (pass < YIELD_PASSES) {
        lockYield();
    } else {
        lockSleep(BACK_OFF_SLEEP_MICROS);
    }
}

}  // namespace util
