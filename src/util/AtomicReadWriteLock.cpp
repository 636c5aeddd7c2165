#include "util/AtomicReadWriteLock.h"

#include <apr_atomic.h>

#include "util/BackOff.h"

namespace util {

namespace {

// Pass counters stop growing once every pass sleeps alike.
void nextPass(int32_t& pass) noexcept {
    if (pass < INT32_MAX) {
        ++pass;
    }
}

}  // namespace

apr_uint32_t AtomicReadWriteLock::getState() const noexcept {
    return __atomic_load_n(&word_, __ATOMIC_SEQ_CST);
}

void AtomicReadWriteLock::lock() {
    // Set the writer bit, competing only with other writers.
    int32_t pass = 0;
    for (;;) {
        apr_uint32_t seen = getState();
        if ((seen & WRITER) == 0 && apr_atomic_cas32(&word_, seen | WRITER, seen) == seen) {
            break;
        }
        backOff(pass);
        nextPass(pass);
    }
    // New readers now stay out; wait for the present ones to leave.
    pass = 0;
    while (getState() != WRITER) {
        backOff(pass);
        nextPass(pass);
    }
}

void AtomicReadWriteLock::unlock() {
    // Only the holder calls this: flipping bit 0 clears the writer bit and keeps the readers
    // that are passing through readLock.
    for (;;) {
        apr_uint32_t seen = getState();
        if (apr_atomic_cas32(&word_, seen ^ WRITER, seen) == seen) {
            return;
        }
    }
}

void AtomicReadWriteLock::readLock() {
    int32_t pass = 0;
    for (;;) {
        while ((getState() & WRITER) != 0) {
            backOff(pass);
            nextPass(pass);
        }
        apr_uint32_t before = apr_atomic_add32(&word_, READER);
        if ((before & WRITER) == 0) {
            return;
        }
        // A writer came in between: step back out and wait for it.
        apr_atomic_sub32(&word_, READER);
    }
}

void AtomicReadWriteLock::readUnlock() {
    apr_atomic_sub32(&word_, READER);
}

}  // namespace util
