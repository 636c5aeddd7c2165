/*
 * Builds a counting event from an APR condition variable and mutex. signal raises pending_ under
 * the mutex and wakes one waiter, and both wait forms take one pending signal under the same
 * mutex. Status errors from signalling or waiting are thrown only after the mutex has been
 * released.
 */
#include "util/Condition.h"

#include "util/Exceptions.h"

namespace util {

Condition::Condition(apr_pool_t* pool) : cond_(nullptr), mutex_(nullptr), pending_(0) {
    AprException::throwOnError(apr_thread_cond_create(&cond_, pool));
    // If the mutex cannot be made, the condition variable already made is destroyed and cond_
    // cleared before the throw, so nothing half-built is left.
    apr_status_t status = apr_thread_mutex_create(&mutex_, APR_THREAD_MUTEX_UNNESTED, pool);
    if (status != APR_SUCCESS) {
        apr_thread_cond_destroy(cond_);
        cond_ = nullptr;
        AprException::throwOnError(status);
    }
}

Condition::~Condition() {
    if (cond_ != nullptr) {
        apr_thread_cond_destroy(cond_);
    }
    if (mutex_ != nullptr) {
        apr_thread_mutex_destroy(mutex_);
    }
}

void Condition::lockInternal() {
    AprException::throwOnError(apr_thread_mutex_lock(mutex_));
}

void Condition::unlockInternal() {
    AprException::throwOnError(apr_thread_mutex_unlock(mutex_));
}

void Condition::signal() {
    lockInternal();
    ++pending_;
    apr_status_t status = apr_thread_cond_signal(cond_);
    // Unlocking before the signal status is checked keeps a failed signal from leaving the mutex
    // held.
    unlockInternal();
    AprException::throwOnError(status);
}

bool Condition::wait(apr_interval_time_t timeoutMicros) {
    lockInternal();
    bool consumed = false;
    if (pending_ > 0) {
        consumed = true;
    } else if (apr_thread_cond_timedwait(cond_, mutex_, timeoutMicros) == APR_SUCCESS &&
               pending_ > 0) {
        // Only one timed wait is made: a time-out, a failure, or a wake-up that finds pending_ at
        // 0 returns false without waiting again.
        consumed = true;
    }
    if (consumed) {
        --pending_;
    }
    unlockInternal();
    return consumed;
}

void Condition::wait() {
    lockInternal();
    apr_status_t status = APR_SUCCESS;
    while (pending_ < 1) {
        status = apr_thread_cond_wait(cond_, mutex_);
        // A wait interrupted by a signal is simply repeated; any other failure would repeat
        // forever, so it leaves (with the mutex released).
        if (status != APR_SUCCESS && !APR_STATUS_IS_EINTR(status)) {
            break;
        }
        status = APR_SUCCESS;
    }
    if (status == APR_SUCCESS) {
        --pending_;
    }
    unlockInternal();
    AprException::throwOnError(status);
}

}  // namespace util
