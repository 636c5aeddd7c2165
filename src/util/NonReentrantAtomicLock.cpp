#include "util/NonReentrantAtomicLock.h"

#include <apr_atomic.h>

#include "util/Exceptions.h"

namespace util {

namespace {

const int SPINS_BEFORE_WAITING = 200;
// Bounds the delay of a wake-up that unlock, which signals without the mutex, may miss.
const apr_interval_time_t WAIT_SLICE_MICROS = 1000;

}  // namespace

NonReentrantAtomicLock::NonReentrantAtomicLock(apr_pool_t* pool, const char* name)
    : Lock(name), word_(0), waiters_(0), cond_(nullptr), mutex_(nullptr) {
    AprException::throwOnError(apr_thread_cond_create(&cond_, pool));
    apr_status_t status = apr_thread_mutex_create(&mutex_, APR_THREAD_MUTEX_DEFAULT, pool);
    if (status != APR_SUCCESS) {
        apr_thread_cond_destroy(cond_);
        cond_ = nullptr;
        AprException::throwOnError(status);
    }
}

NonReentrantAtomicLock::~NonReentrantAtomicLock() {
    if (cond_ != nullptr) {
        apr_thread_cond_destroy(cond_);
    }
    if (mutex_ != nullptr) {
        apr_thread_mutex_destroy(mutex_);
    }
}

bool NonReentrantAtomicLock::tryLock() noexcept {
    return apr_atomic_cas32(&word_, 1, 0) == 0;
}

void NonReentrantAtomicLock::lock() {
    for (int i = 0; i < SPINS_BEFORE_WAITING; ++i) {
        if (tryLock()) {
            return;
        }
    }
    apr_thread_mutex_lock(mutex_);
    __atomic_store_n(&waiters_, waiters_ + 1, __ATOMIC_SEQ_CST);
    do {
        apr_thread_cond_timedwait(cond_, mutex_, WAIT_SLICE_MICROS);
    } while (!tryLock());
    __atomic_store_n(&waiters_, waiters_ - 1, __ATOMIC_SEQ_CST);
    apr_thread_mutex_unlock(mutex_);
}

void NonReentrantAtomicLock::unlock() {
    apr_atomic_set32(&word_, 0);
    // Read without the mutex to keep unlock cheap; a wake-up lost here costs the waiter at
    // most one wait slice.
    if (__atomic_load_n(&waiters_, __ATOMIC_SEQ_CST) != 0) {
        apr_thread_cond_signal(cond_);
    }
}

}  // namespace util
