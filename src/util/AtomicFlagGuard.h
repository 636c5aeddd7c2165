#ifndef BX_UTIL_ATOMICFLAGGUARD_H
#define BX_UTIL_ATOMICFLAGGUARD_H

#include <apr.h>

#include <cstdint>

namespace util {

// A bare compare-and-swap guard on one flag word (0 free, 1 held), usually in shared memory.
// Made on the stack; releases the flag on destruction when it took it. Not re-entrant.
class AtomicFlagGuard {
public:
    explicit AtomicFlagGuard(volatile apr_uint32_t* word) noexcept : word_(word), held_(false) {}
    ~AtomicFlagGuard() { unlock(); }

    AtomicFlagGuard(const AtomicFlagGuard&) = delete;
    AtomicFlagGuard& operator=(const AtomicFlagGuard&) = delete;

    static constexpr int32_t UNLIMITED = -1;

    // At most `attempts` compare-and-swaps, without pausing; UNLIMITED retries until the flag
    // is free. 0 and other negative counts try nothing. True when the flag was taken.
    bool tryLock(int32_t attempts) noexcept;
    // Takes the flag whatever its state: for a flag whose holder is presumed dead.
    void forceLock() noexcept;
    // Releases the flag when this guard holds it; otherwise does nothing.
    void unlock() noexcept;

    bool isHeld() const noexcept { return held_; }

private:
    volatile apr_uint32_t* word_;
    bool held_;
};

}  // namespace util

#endif
