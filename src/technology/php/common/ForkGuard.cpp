#include "technology/php/common/ForkGuard.h"

#include <unistd.h>

void ForkGuard::markStarted(pid_t pid) noexcept {
    claim_.store(pid);
    knownPid_.store(pid);
}

bool ForkGuard::isCurrent(pid_t pid) const noexcept { return knownPid_.load() == pid; }

void ForkGuard::check(pid_t pid, Reinitialiser& reinitialiser, unsigned pollMicroseconds) {
    if (knownPid_.load() == pid) {
        return;
    }
    const int32_t previous = claim_.exchange(0);
    if (previous == 0) {
        // Another thread of this process is re-initialising.
        while (knownPid_.load() != pid) {
            ::usleep(pollMicroseconds);
        }
        return;
    }
    if (previous == pid) {
        // The re-initialisation has just completed; the claim word goes back.
        claim_.store(pid);
        return;
    }
    try {
        reinitialiser.reinitialiseAfterFork();
    } catch (...) {
        markStarted(pid);
        throw;
    }
    markStarted(pid);
}
