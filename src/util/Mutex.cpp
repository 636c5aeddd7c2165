#include "util/Mutex.h"

#include <atomic>

#include "util/BackOff.h"
#include "util/Exceptions.h"

namespace util {

namespace {

const apr_interval_time_t TRY_STEP_MICROS = 1000;

std::atomic<detail::MutexTryFunction> tryOverride{nullptr};

apr_thread_mutex_t* createNested(apr_pool_t* pool) {
    apr_thread_mutex_t* mutex = nullptr;
    AprException::throwOnError(apr_thread_mutex_create(&mutex, APR_THREAD_MUTEX_NESTED, pool));
    return mutex;
}

apr_status_t tryOnce(apr_thread_mutex_t* mutex) {
    detail::MutexTryFunction fn = tryOverride.load(std::memory_order_acquire);
    return fn != nullptr ? fn(mutex) : apr_thread_mutex_trylock(mutex);
}

}  // namespace

void detail::setMutexTryFunction(MutexTryFunction fn) noexcept {
    tryOverride.store(fn, std::memory_order_release);
}

Mutex::Mutex(apr_pool_t* pool) : Mutex(pool, "") {}

Mutex::Mutex(apr_pool_t* pool, const char* name)
    : Lock(name), pool_(pool), mutex_(createNested(pool)) {}

Mutex::~Mutex() {
    if (mutex_ != nullptr) {
        apr_thread_mutex_destroy(mutex_);
    }
}

void Mutex::lock() {
    AprException::throwOnError(apr_thread_mutex_lock(mutex_));
}

void Mutex::unlock() {
    AprException::throwOnError(apr_thread_mutex_unlock(mutex_));
}

apr_status_t Mutex::tryLock(int64_t timeoutMicros) {
    if (timeoutMicros < 0) {
        return APR_EBUSY;
    }
    int64_t waited = 0;
    for (;;) {
        apr_status_t status = tryOnce(mutex_);
        // Only "busy" means another thread holds it; any other failure is reported as itself,
        // never as a taken mutex that the caller would then unlock.
        if (!APR_STATUS_IS_EBUSY(status)) {
            return status;
        }
        waited += TRY_STEP_MICROS;
        lockSleep(TRY_STEP_MICROS);
        if (waited > timeoutMicros) {
            return APR_EBUSY;
        }
    }
}

void Mutex::recreate() {
    // Created before the old one is dropped, so a failure leaves the mutex as it was.
    mutex_ = createNested(pool_);
}

}  // namespace util
