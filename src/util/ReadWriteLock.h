#ifndef BX_UTIL_READWRITELOCK_H
#define BX_UTIL_READWRITELOCK_H

#include <apr_pools.h>
#include <apr_thread_rwlock.h>

#include "util/Lock.h"

namespace util {

// APR's reader/writer lock behind the common lock interface: lock takes the write side,
// readLock the read side, unlock releases whichever the caller holds.
class ReadWriteLock : public Lock {
public:
    ReadWriteLock(apr_pool_t* pool, const char* name = "");
    ~ReadWriteLock() override;

    void lock() override;
    void unlock() override;
    void readLock();

private:
    apr_thread_rwlock_t* rwlock_;
};

}  // namespace util

#endif
