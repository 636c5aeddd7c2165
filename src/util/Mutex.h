#ifndef BX_UTIL_MUTEX_H
#define BX_UTIL_MUTEX_H

#include <apr_pools.h>
#include <apr_thread_mutex.h>

#include <cstdint>

#include "util/Lock.h"

namespace util {

// The general lock of the system: an APR thread mutex of the nested kind, so the thread that
// holds it may take it again (the log and the locked hash maps rely on that).
class Mutex : public Lock {
public:
    explicit Mutex(apr_pool_t* pool);
    Mutex(apr_pool_t* pool, const char* name);
    ~Mutex() override;

    void lock() override;
    void unlock() override;

    // Tries to take the mutex for up to timeoutMicros, in 1 ms steps: 0 when taken, APR_EBUSY
    // when still held by another thread after floor(timeout / 1000) + 1 tries, APR_EBUSY at
    // once for a negative time-out; any other failure of APR comes back as its own status.
    apr_status_t tryLock(int64_t timeoutMicros);

    // Replaces the APR mutex by a fresh one in the same pool. A forked child calls this: a
    // mutex held by a parent thread at the fork would stay locked forever in the child. The old
    // mutex is abandoned (its pool cleans it up), not destroyed: it may be locked.
    void recreate();

private:
    apr_pool_t* pool_;
    apr_thread_mutex_t* mutex_;
};

namespace detail {
// Seam for tests: the single non-blocking attempt of Mutex::tryLock (APR's trylock by
// default), so that failures APR rarely produces can be shown. Null restores the default.
using MutexTryFunction = apr_status_t (*)(apr_thread_mutex_t* mutex);
void setMutexTryFunction(MutexTryFunction fn) noexcept;
}  // namespace detail

}  // namespace util

#endif
