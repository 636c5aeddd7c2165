/*
 * Wraps an APR reader/writer lock created in the given pool. Each operation hands APR's status to
 * AprException::throwOnError, so a failed create, lock or unlock raises instead of returning.
 * Calls on a null handle do nothing.
 */
#include "util/ReadWriteLock.h"

#include "util/Exceptions.h"

namespace util {

ReadWriteLock::ReadWriteLock(apr_pool_t* pool, const char* name) : Lock(name), rwlock_(nullptr) {
    AprException::throwOnError(apr_thread_rwlock_create(&rwlock_, pool));
}

ReadWriteLock::~ReadWriteLock() {
    if (rwlock_ != nullptr) {
        apr_thread_rwlock_destroy(rwlock_);
    }
}

void ReadWriteLock::lock() {
    if (rwlock_ != nullptr) {
        AprException::throwOnError(apr_thread_rwlock_wrlock(rwlock_));
    }
}

void ReadWriteLock::readLock() {
    if (rwlock_ != nullptr) {
        AprException::throwOnError(apr_thread_rwlock_rdlock(rwlock_));
    }
}

void ReadWriteLock::unlock() {
    if (rwlock_ != nullptr) {
        AprException::throwOnError(apr_thread_rwlock_unlock(rwlock_));
    }
}

}  // namespace util
