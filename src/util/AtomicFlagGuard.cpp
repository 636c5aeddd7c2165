/*
 * Takes and releases a shared flag word with APR atomics: a compare-and-swap from 0 to 1 takes it,
 * storing 0 frees it. held_ records whether this guard took the flag, so unlock frees only a flag
 * this guard holds.
 */
#include "util/AtomicFlagGuard.h"

#include <apr_atomic.h>

namespace util {

bool AtomicFlagGuard::tryLock(int32_t attempts) noexcept {
    if (attempts == UNLIMITED) {
        while (apr_atomic_cas32(word_, 1, 0) != 0) {
        }
        held_ = true;
        return true;
    }
    // A count of 0 or another negative one makes no attempt.
    for (int32_t made = 0; made < attempts; ++made) {
        if (apr_atomic_cas32(word_, 1, 0) == 0) {
            held_ = true;
            return true;
        }
    }
    return false;
}

void AtomicFlagGuard::forceLock() noexcept {
    apr_atomic_set32(word_, 1);
    held_ = true;
}

void AtomicFlagGuard::unlock() noexcept {
    if (held_) {
        apr_atomic_set32(word_, 0);
        held_ = false;
    }
}

}  // namespace util
