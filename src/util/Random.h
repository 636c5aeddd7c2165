#ifndef BX_UTIL_RANDOM_H
#define BX_UTIL_RANDOM_H

#include <apr.h>
#include <apr_time.h>

#include <cstddef>
#include <cstdint>

namespace util {

// 64-bit shift-register generator. Each output is the current state; the state then moves on
// by eight register steps. Several threads may share one generator: seeding and nextBytes
// hold a one-word busy-wait guard, so concurrent callers get disjoint outputs.
class Random {
public:
    // Every seed is combined with this by exclusive or.
    static constexpr uint64_t MIXING_CONSTANT = 0x9E3779B97F4A7C15ULL;
    // The feedback taps XORed in after a step that shifted out a 1.
    static constexpr uint64_t FEEDBACK = 0xD800000000000000ULL;

    // Seeded from the clock and the process id (makeSeed).
    Random();
    explicit Random(uint64_t seed);

    Random(const Random&) = delete;
    Random& operator=(const Random&) = delete;

    // state = seed XOR MIXING_CONSTANT. A forked child calls this with a fresh seed.
    void setSeed(uint64_t seed);

    // Three clock readings (microseconds) packed together, XORed with the process id in both
    // halves; the process id itself when that comes to 0.
    static uint64_t makeSeed();

    // Fills the buffer with the low byte of one output per byte, in order.
    void nextBytes(uint8_t* buffer, size_t count);

    // One register step and eight of them, bit by bit: the reference the fast path keeps to.
    static uint64_t step(uint64_t state) noexcept;
    static uint64_t stepEightSlow(uint64_t state) noexcept;
    // Eight steps at once: shift by a byte and XOR in the image of the shifted-out byte.
    static uint64_t stepEight(uint64_t state) noexcept;

protected:
    // The next output. Runs with the guard held; a state of 0 is first replaced from the clock.
    uint64_t next();
    uint64_t getState() const noexcept { return state_; }

private:
    volatile apr_uint32_t guard_;
    uint64_t state_;
};

namespace detail {
// Seam for tests: the microsecond clock of the seeding (apr_time_now by default). Null
// restores the default.
using RandomClock = apr_time_t (*)();
void setRandomClock(RandomClock clock) noexcept;
}  // namespace detail

}  // namespace util

#endif
