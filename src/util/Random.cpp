#include "util/Random.h"

#include <unistd.h>

#include <array>
#include <atomic>

#include "util/AtomicFlagGuard.h"

namespace util {

namespace {

std::atomic<detail::RandomClock> clockOverride{nullptr};

apr_time_t now() {
    detail::RandomClock clock = clockOverride.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : apr_time_now();
}

// Shift right by one keeping bit 63 (arithmetic shift of the state as a signed number).
constexpr uint64_t shiftKeepingTop(uint64_t state, unsigned places) {
    uint64_t fill = (state & 0x8000000000000000ULL) != 0 ? ~(~0ULL >> places) : 0;
    return (state >> places) | fill;
}

constexpr uint64_t oneStep(uint64_t state) {
    bool low = (state & 1) != 0;
    state = shiftKeepingTop(state, 1);
    return low ? state ^ Random::FEEDBACK : state;
}

constexpr uint64_t eightSteps(uint64_t state) {
    for (int i = 0; i < 8; ++i) {
        state = oneStep(state);
    }
    return state;
}

// The steps are linear, so eight of them are the state shifted by a byte (the top bit
// copied down, which only the shift itself produces) XOR a term fixed by the low byte: the
// eight-step image of those eight bits alone.
constexpr std::array<uint64_t, 256> makeByteTable() {
    std::array<uint64_t, 256> table{};
    for (uint64_t low = 0; low < 256; ++low) {
        table[low] = eightSteps(low);
    }
    return table;
}

constexpr std::array<uint64_t, 256> BYTE_TABLE = makeByteTable();

}  // namespace

void detail::setRandomClock(RandomClock clock) noexcept {
    clockOverride.store(clock, std::memory_order_release);
}

Random::Random() : guard_(0), state_(0) { setSeed(makeSeed()); }

Random::Random(uint64_t seed) : guard_(0), state_(0) { setSeed(seed); }

void Random::setSeed(uint64_t seed) {
    AtomicFlagGuard guard(&guard_);
    guard.tryLock(AtomicFlagGuard::UNLIMITED);
    state_ = seed ^ MIXING_CONSTANT;
}

uint64_t Random::makeSeed() {
    uint64_t t1 = static_cast<uint64_t>(now());
    uint64_t t2 = static_cast<uint64_t>(now());
    uint64_t t3 = static_cast<uint64_t>(now());
    uint64_t s = (t1 << 40) | ((t2 & 0xFFFFFF) << 16) | (t3 & 0xFFFFFF);
    uint64_t pid = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(getpid())));
    uint64_t seed = s ^ (pid | (pid << 32));
    return seed != 0 ? seed : pid;
}

void Random::nextBytes(uint8_t* buffer, size_t count) {
    AtomicFlagGuard guard(&guard_);
    guard.tryLock(AtomicFlagGuard::UNLIMITED);
    for (size_t i = 0; i < count; ++i) {
        buffer[i] = static_cast<uint8_t>(next() & 0xFF);
    }
}

uint64_t Random::next() {
    if (state_ == 0) {
        // A zero register stays zero; start again from the clock (the guard is already held).
        state_ = static_cast<uint64_t>(now()) ^ MIXING_CONSTANT;
    }
    uint64_t result = state_;
    state_ = stepEight(state_);
    return result;
}

uint64_t Random::step(uint64_t state) noexcept { return oneStep(state); }

uint64_t Random::stepEightSlow(uint64_t state) noexcept { return eightSteps(state); }

uint64_t Random::stepEight(uint64_t state) noexcept {
    return shiftKeepingTop(state, 8) ^ BYTE_TABLE[state & 0xFF];
}

}  // namespace util
