#ifndef BX_UTIL_NONREENTRANTATOMICLOCK_H
#define BX_UTIL_NONREENTRANTATOMICLOCK_H

#include <apr_pools.h>
#include <apr_thread_cond.h>
#include <apr_thread_mutex.h>

#include <cstdint>

#include "util/Lock.h"

namespace util {

// For short, frequently taken critical sections: an uncontended lock is one compare-and-swap
// and never enters the kernel. A waiter spins 200 times, then sleeps on a condition in 1 ms
// slices. Not recursive: a thread that locks it twice blocks itself.
class NonReentrantAtomicLock : public Lock {
public:
    NonReentrantAtomicLock(apr_pool_t* pool, const char* name = "");
    ~NonReentrantAtomicLock() override;

    void lock() override;
    void unlock() override;

    // One compare-and-swap; true when the lock was taken.
    bool tryLock() noexcept;

private:
    volatile apr_uint32_t word_;  // 0 free, 1 held
    int32_t waiters_;             // threads in the slow path; written under mutex_
    apr_thread_cond_t* cond_;
    apr_thread_mutex_t* mutex_;
};

}  // namespace util

#endif
