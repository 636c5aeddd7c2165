#ifndef BX_UTIL_BACKOFF_H
#define BX_UTIL_BACKOFF_H

#include <apr_time.h>

#include <cstdint>

namespace util {

// The pause between two passes of a spinning lock: passes 0 to 3 return at once, passes 4 to
// 31 yield the processor, pass 32 and later sleep 1 ms. A lock held for long therefore costs
// its waiters little processor time.
void backOff(int32_t pass);

// The two pauses every lock uses (the back-off above and the 1 ms steps of Mutex::tryLock).
void lockSleep(apr_interval_time_t microseconds);
void lockYield();

// Seam for tests: replaces the sleep and the yield process-wide so that pauses can be counted
// without really sleeping. A null function restores the real one.
using LockSleepFunction = void (*)(apr_interval_time_t microseconds);
using LockYieldFunction = void (*)();
void setLockPauses(LockSleepFunction sleep, LockYieldFunction yield) noexcept;

}  // namespace util

#endif
