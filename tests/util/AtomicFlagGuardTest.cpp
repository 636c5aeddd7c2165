/*
 * Tests a guard that sets a shared apr_uint32_t word from 0 to 1 and clears it on unlock or
 * destruction, but only if that guard set it. The cases cover the attempt count given to tryLock,
 * UNLIMITED waiting until the word is freed, and forceLock taking over a word already set. Four
 * threads then use the guard to keep a plain counter consistent.
 */
#include <apr.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/AtomicFlagGuard.h"
#include "support/LockTestSupport.h"

namespace {

// Zero and negative counts run against a free word, so even one attempt would leave a 1 in it.
TEST(AtomicFlagGuardTest, NonPositiveCountsOtherThanUnlimitedTryNothing) {
    for (int32_t attempts : {0, -2, INT32_MIN}) {
        volatile apr_uint32_t word = 0;
        util::AtomicFlagGuard guard(&word);
        EXPECT_FALSE(guard.tryLock(attempts));
        EXPECT_EQ(0u, word);  // a try would have taken the free flag
        EXPECT_FALSE(guard.isHeld());
    }
}

TEST(AtomicFlagGuardTest, TakesAFreeFlagAndReleasesItOnDestruction) {
    volatile apr_uint32_t word = 0;
    {
        util::AtomicFlagGuard guard(&word);
        EXPECT_TRUE(guard.tryLock(1));
        EXPECT_EQ(1u, word);
        util::AtomicFlagGuard other(&word);
        // A second guard on the same word fails after its three attempts while the first guard
        // holds it.
        EXPECT_FALSE(other.tryLock(3));
    }
    EXPECT_EQ(0u, word);
}

TEST(AtomicFlagGuardTest, GuardThatNeverGotTheFlagLeavesItAlone) {
    // The word starts set, as if held elsewhere. Neither an explicit unlock nor the destructor of
    // a guard that failed to take it may clear it.
    volatile apr_uint32_t word = 1;
    {
        util::AtomicFlagGuard guard(&word);
        EXPECT_FALSE(guard.tryLock(3));
        guard.unlock();
        EXPECT_EQ(1u, word);
    }
    EXPECT_EQ(1u, word);
}

TEST(AtomicFlagGuardTest, ForceLockTakesOverAHeldFlag) {
    volatile apr_uint32_t word = 1;
    util::AtomicFlagGuard guard(&word);
    guard.forceLock();
    EXPECT_TRUE(guard.isHeld());
    EXPECT_EQ(1u, word);
    guard.unlock();
    EXPECT_EQ(0u, word);
    word = 1;  // someone else's now: a second unlock must not touch it
    guard.unlock();
    EXPECT_EQ(1u, word);
}

TEST(AtomicFlagGuardTest, UnlimitedWaitsUntilTheFlagIsReleased) {
    volatile apr_uint32_t word = 1;
    std::atomic<bool> taken{false};
    locktest::Gate leave;
    std::thread waiter([&] {
        util::AtomicFlagGuard guard(&word);
        taken.store(guard.tryLock(util::AtomicFlagGuard::UNLIMITED));
        leave.wait();
    });
    // The waiter gets time to spin first, so taken still being false shows that UNLIMITED keeps
    // retrying.
    locktest::pauseBriefly();
    EXPECT_FALSE(taken.load());
    // Atomic builtins are used because the waiter reads the word at the same moment. The 1 checked
    // next is the waiter's own hold, which its destructor clears after join.
    __atomic_store_n(&word, 0u, __ATOMIC_SEQ_CST);
    EXPECT_TRUE(locktest::eventually([&] { return taken.load(); }));
    EXPECT_EQ(1u, __atomic_load_n(&word, __ATOMIC_SEQ_CST));
    leave.open();
    waiter.join();
    EXPECT_EQ(0u, word);
}

TEST(AtomicFlagGuardTest, GuardsASectionAcrossThreads) {
    volatile apr_uint32_t word = 0;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                util::AtomicFlagGuard guard(&word);
                if (guard.tryLock(util::AtomicFlagGuard::UNLIMITED)) {
                    // This is a plain read-modify-write, so two threads inside at once could lose
                    // an increment. Reaching 4 × 2000 = 8000 shows the guard kept them apart.
                    counter = counter + 1;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(8000, counter);
    EXPECT_EQ(0u, word);
}

}  // namespace
