/*
 * Checks util::Random against an independent bit-by-bit model of its register. The generator's
 * output is its 64-bit state, and each output byte advances that state by eight register steps.
 * Seeding XORs the seed with Random::MIXING_CONSTANT, and a zero state reseeds from a clock hook.
 * The tests replace that hook with a scripted clock so seeds built from time and pid can be
 * predicted. The last test checks that concurrent nextBytes calls each take one unbroken run of
 * the sequence.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "util/Random.h"

namespace {

using util::Random;

// Exposes the generator's raw outputs and state.
class OpenRandom : public Random {
public:
    explicit OpenRandom(uint64_t seed) : Random(seed) {}
    using Random::getState;
    using Random::next;
};

// Sets the state directly: seeding XORs with the mixing constant.
uint64_t seedFor(uint64_t state) { return state ^ Random::MIXING_CONSTANT; }

// The register written out independently, one step at a time.
uint64_t referenceStep8(uint64_t s) {
    // Each step shifts right by one while copying the top bit back in, then XORs
    // 0xD800000000000000 in when the bit shifted out was 1. Example: 0x80 shifts out seven zeros
    // to reach 1, and the eighth step shifts that 1 out, giving 0 ^ 0xD800000000000000.
    for (int i = 0; i < 8; ++i) {
        uint64_t low = s & 1;
        s = (s >> 1) | (s & 0x8000000000000000ULL);
        if (low != 0) {
            s ^= 0xD800000000000000ULL;
        }
    }
    return s;
}

// A scripted clock for the seeding.
std::vector<apr_time_t> clockTimes;
size_t clockReads = 0;
apr_time_t scriptedClock() {
    // Hands out the readings in order and repeats the last one once they run out; clockReads
    // counts every call, so tests can tell how often seeding read the clock.
    apr_time_t t = clockTimes[std::min(clockReads, clockTimes.size() - 1)];
    ++clockReads;
    return t;
}

class RandomTest : public ::testing::Test {
protected:
    void script(std::vector<apr_time_t> times) {
        clockTimes = std::move(times);
        clockReads = 0;
        util::detail::setRandomClock(scriptedClock);
    }
    // Unhooks the scripted clock after every test, since its readings live in file-level globals.
    void TearDown() override { util::detail::setRandomClock(nullptr); }
};

TEST_F(RandomTest, OutputIsTheStateBeforeStepping) {
    struct Case {
        uint64_t state;
        uint64_t after;
    };
    // Traced through the model: 0x100 only shifts zeros out and ends at 1; 0x8000000000000000
    // copies its top bit in eight times, leaving nine set bits; 1 meets the XOR on the first step,
    // and the new top bit then fills seven more places, giving 0xFFB0000000000000.
    const Case cases[] = {
        {1, 0xFFB0000000000000ULL},
        {0x80, 0xD800000000000000ULL},
        {0x8000000000000000ULL, 0xFF80000000000000ULL},
        {0x100, 1},
    };
    for (const Case& c : cases) {
        OpenRandom random(seedFor(c.state));
        EXPECT_EQ(c.state, random.next());
        EXPECT_EQ(c.after, random.getState()) << std::hex << c.state;
    }
}

TEST_F(RandomTest, FirstOutputIsTheSeedMixed) {
    const uint64_t seed = 0x0123456789ABCDEFULL;
    OpenRandom random(seed);
    EXPECT_EQ(seed ^ Random::MIXING_CONSTANT, random.next());
}

TEST_F(RandomTest, ByteAtATimeStepsMatchTheRegister) {
    uint64_t s = 0x9876543210FEDCBAULL;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(referenceStep8(s), Random::stepEight(s)) << std::hex << s;
        ASSERT_EQ(referenceStep8(s), Random::stepEightSlow(s));
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;  // walk many states
    }
    // All 256 low bytes under a set top bit: every pattern of shifted-out bits meets the top-bit
    // copying.
    for (uint64_t low = 0; low < 256; ++low) {
        ASSERT_EQ(referenceStep8(low | 0x8000000000000000ULL),
                  Random::stepEight(low | 0x8000000000000000ULL));
    }
}

TEST_F(RandomTest, KnownSequenceFromASeed) {
    const uint64_t state = 0x0123456789ABCDEFULL;
    Random random(seedFor(state));
    uint8_t bytes[64];
    random.nextBytes(bytes, sizeof(bytes));
    uint64_t s = state;
    // Each byte is the low byte of the state before its eight-step advance, so the model rebuilds
    // the whole run from the placed state.
    for (uint8_t byte : bytes) {
        EXPECT_EQ(static_cast<uint8_t>(s & 0xFF), byte);
        s = referenceStep8(s);
    }
    // The first bytes, pinned: any change to the register shows here.
    EXPECT_EQ(0xEF, bytes[0]);
    EXPECT_EQ(static_cast<uint8_t>(referenceStep8(state) & 0xFF), bytes[1]);
}

TEST_F(RandomTest, SameSeedSameBytes) {
    Random a(42);
    Random b(42);
    Random c(43);
    uint8_t x[100];
    uint8_t y[100];
    uint8_t z[100];
    a.nextBytes(x, sizeof(x));
    b.nextBytes(y, sizeof(y));
    c.nextBytes(z, sizeof(z));
    EXPECT_TRUE(std::equal(x, x + 100, y));
    EXPECT_FALSE(std::equal(x, x + 100, z));
    // Reseeding starts the sequence over.
    a.setSeed(42);
    a.nextBytes(y, sizeof(y));
    EXPECT_TRUE(std::equal(x, x + 100, y));
}

TEST_F(RandomTest, ZeroStateReseedsFromTheClockInsideNextBytes) {
    // 0xB000000000000001 steps to 0; the next byte must come from the clock, and the call
    // must not wait on its own guard.
    ASSERT_EQ(0u, referenceStep8(0xB000000000000001ULL));
    const apr_time_t now = 1700000000123456LL;
    script({now});
    // Byte 0 is the low byte of the placed state. The advance lands on 0, so byte 1 is the clock
    // reading mixed like any seed, and byte 2 comes one advance later.
    OpenRandom random(seedFor(0xB000000000000001ULL));
    uint8_t bytes[3];
    random.nextBytes(bytes, sizeof(bytes));
    uint64_t reseeded = static_cast<uint64_t>(now) ^ Random::MIXING_CONSTANT;
    EXPECT_EQ(0x01, bytes[0]);
    EXPECT_EQ(static_cast<uint8_t>(reseeded & 0xFF), bytes[1]);
    EXPECT_EQ(static_cast<uint8_t>(referenceStep8(reseeded) & 0xFF), bytes[2]);
    EXPECT_EQ(1u, clockReads);
}

TEST_F(RandomTest, SeedEqualToTheMixingConstantReseedsAtOnce) {
    const apr_time_t now = 123456789;
    script({now});
    OpenRandom random(Random::MIXING_CONSTANT);
    // Construction leaves the state at zero. The reseed happens in the first next, whose output is
    // the scripted reading mixed.
    EXPECT_EQ(0u, random.getState());
    EXPECT_EQ(static_cast<uint64_t>(now) ^ Random::MIXING_CONSTANT, random.next());
}

TEST_F(RandomTest, MakeSeedPacksThreeReadingsAndThePid) {
    const uint64_t t1 = 0x00000ABCDEF12345ULL;
    const uint64_t t2 = 0x0000011122233344ULL;
    const uint64_t t3 = 0x0000055566677788ULL;
    script({static_cast<apr_time_t>(t1), static_cast<apr_time_t>(t2), static_cast<apr_time_t>(t3)});
    uint64_t pid = static_cast<uint64_t>(getpid());
    // Only t1's low 24 bits survive the shift by 40 (0xF12345 here). t2's low 24 bits land on bits
    // 16 to 39, overlapping t3's top byte, and the pid fills both 32-bit halves of the XOR mask.
    uint64_t packed = (t1 << 40) | ((t2 & 0xFFFFFF) << 16) | (t3 & 0xFFFFFF);
    EXPECT_EQ(packed ^ (pid | (pid << 32)), Random::makeSeed());
    EXPECT_EQ(3u, clockReads);
}

TEST_F(RandomTest, MakeSeedFallsBackToThePidWhenTheMixCancels) {
    uint64_t pid = static_cast<uint64_t>(getpid());
    uint64_t target = pid | (pid << 32);
    // Readings chosen so that the packed value is exactly the pid in both halves.
    script({static_cast<apr_time_t>(target >> 40), static_cast<apr_time_t>((target >> 16) & 0xFFFFFF),
            static_cast<apr_time_t>(target & 0xFFFFFF)});
    // The readings put target's top 24 bits, bits 16 to 39 and low 24 bits back in place. The
    // packed value then equals the pid mask, the XOR gives 0, and makeSeed returns the bare pid.
    EXPECT_EQ(pid, Random::makeSeed());
}

TEST_F(RandomTest, DefaultConstructionSeedsFromClockAndPid) {
    const apr_time_t t = 0x123456789ALL;
    script({t, t, t});
    // The expected byte comes from seeding by hand with makeSeed; the second script replays the
    // same three readings for the default constructor.
    OpenRandom random(0);
    random.setSeed(Random::makeSeed());
    uint64_t expected = random.next();
    script({t, t, t});
    Random seeded;
    uint8_t byte = 0;
    seeded.nextBytes(&byte, 1);
    EXPECT_EQ(static_cast<uint8_t>(expected & 0xFF), byte);
}

TEST_F(RandomTest, ConcurrentCallersGetDisjointParts) {
    const uint64_t seed = 7;
    const size_t perCall = 64;
    const int calls = 100;
    const int threads = 4;
    Random shared(seed);
    std::vector<std::vector<std::vector<uint8_t>>> outputs(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int c = 0; c < calls; ++c) {
                std::vector<uint8_t> chunk(perCall);
                shared.nextBytes(chunk.data(), perCall);
                outputs[t].push_back(std::move(chunk));
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // Each call took one whole run of the single sequence: the runs handed out are exactly
    // the sequence cut into pieces of perCall bytes.
    std::vector<std::vector<uint8_t>> handedOut;
    for (auto& part : outputs) {
        handedOut.insert(handedOut.end(), part.begin(), part.end());
    }
    Random alone(seed);
    std::vector<std::vector<uint8_t>> expected;
    for (size_t i = 0; i < handedOut.size(); ++i) {
        std::vector<uint8_t> chunk(perCall);
        alone.nextBytes(chunk.data(), perCall);
        expected.push_back(std::move(chunk));
    }
    // Sorting compares both lists as multisets, since thread timing decides which caller got which
    // chunk. Bytes split between calls would not reproduce the lone generator's chunks.
    std::sort(handedOut.begin(), handedOut.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, handedOut);
}

}  // namespace
