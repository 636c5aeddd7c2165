#ifndef BX_TECHNOLOGY_PHP_COMMON_FORKGUARD_H
#define BX_TECHNOLOGY_PHP_COMMON_FORKGUARD_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>

// Notices a new process id (a forked worker) and lets exactly one thread of the new process
// re-initialise the process-wide state; the other threads that enter meanwhile wait until it
// is done. Two words, only ever read and written atomically: the process id the state belongs
// to, and the claim word through which one thread elects itself.
class ForkGuard {
public:
    // What the elected thread runs; it may throw.
    class Reinitialiser {
    public:
        virtual ~Reinitialiser() = default;
        virtual void reinitialiseAfterFork() = 0;
    };

    // Module start: the state belongs to this process.
    void markStarted(pid_t pid) noexcept;
    // True when the state belongs to pid.
    bool isCurrent(pid_t pid) const noexcept;
    // For the calling process pid: nothing when the state belongs to it; otherwise the first
    // thread re-initialises and the others poll every pollMicroseconds until it is done. When
    // the re-initialisation throws, the state counts as re-initialised all the same (it is not
    // retried on every request) and the exception continues.
    void check(pid_t pid, Reinitialiser& reinitialiser, unsigned pollMicroseconds = 1000);

private:
    std::atomic<int32_t> knownPid_{0};
    std::atomic<int32_t> claim_{0};
};

#endif
