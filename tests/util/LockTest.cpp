// Behaviour common to every implementation of util::Lock, and what sets each one apart.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "util/AtomicReadWriteLock.h"
#include "util/AutoLock.h"
#include "support/LockTestSupport.h"
#include "util/Mutex.h"
#include "util/NonReentrantAtomicLock.h"
#include "util/ReadWriteLock.h"
#include "util/SpinLock.h"

namespace {

using locktest::Gate;

struct LockKind {
    std::string name;
    // Each kind builds its lock from the fixture's pool. SpinLock and AtomicReadWriteLock ignore
    // it.
    std::function<std::unique_ptr<util::Lock>(apr_pool_t*)> make;
};

void PrintTo(const LockKind& kind, std::ostream* out) {
    *out << kind.name;
}

class EveryLockTest : public ::testing::TestWithParam<LockKind> {
protected:
    locktest::Pool pool_;
};

TEST_P(EveryLockTest, GuardedSectionsOfManyThreadsDoNotOverlap) {
    std::unique_ptr<util::Lock> lock = GetParam().make(pool_.get());
    long counter = 0;
    // inside counts the threads in the guarded section at once. Any value other than zero on entry
    // shows an overlap, which the counter alone could hide.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3000; ++i) {
                util::AutoLock<util::Lock> guard(lock.get());
                if (inside.fetch_add(1) != 0) {
                    overlapped.store(true);
                }
                long seen = counter;
                if (i % 64 == 0) {
                    std::this_thread::yield();  // widen the window for a broken lock
                }
                counter = seen + 1;
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(overlapped.load());
    // 4 threads * 3000 rounds, so one lost read-modify-write shows up as a smaller count.
    EXPECT_EQ(12000, counter);
}

TEST_P(EveryLockTest, WaiterGetsInOnlyAfterTheHolderUnlocks) {
    std::unique_ptr<util::Lock> lock = GetParam().make(pool_.get());
    lock->lock();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        lock->lock();
        entered.store(true);
        lock->unlock();
    });
    // A pause only gives the waiter time to get in if the lock were broken. Seeing entered still
    // false is evidence of blocking, not proof.
    locktest::pauseBriefly();
    EXPECT_FALSE(entered.load());
    lock->unlock();
    EXPECT_TRUE(locktest::eventually([&] { return entered.load(); }));
    waiter.join();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EveryLockTest,
    ::testing::Values(
        LockKind{"Mutex", [](apr_pool_t* p) { return std::make_unique<util::Mutex>(p); }},
        LockKind{"NonReentrantAtomicLock",
                 [](apr_pool_t* p) { return std::make_unique<util::NonReentrantAtomicLock>(p); }},
        LockKind{"SpinLock", [](apr_pool_t*) { return std::make_unique<util::SpinLock>(); }},
        LockKind{"AtomicReadWriteLock",
                 [](apr_pool_t*) { return std::make_unique<util::AtomicReadWriteLock>(); }},
        LockKind{"ReadWriteLock",
                 [](apr_pool_t* p) { return std::make_unique<util::ReadWriteLock>(p); }}),
    [](const ::testing::TestParamInfo<LockKind>& info) { return info.param.name; });

TEST(LockNamesTest, DefaultNames) {
    locktest::Pool pool;
    EXPECT_STREQ("anonymous SpinLock", util::SpinLock().getName());
    EXPECT_STREQ("ssl", util::SpinLock("ssl").getName());
    EXPECT_STREQ("AtomicReadWriteLock", util::AtomicReadWriteLock().getName());
    EXPECT_STREQ("sender", util::NonReentrantAtomicLock(pool.get(), "sender").getName());
}

class NonReentrantAtomicLockTest : public ::testing::Test {
protected:
    locktest::Pool pool_;
    util::NonReentrantAtomicLock lock_{pool_.get(), "test"};
};

TEST_F(NonReentrantAtomicLockTest, TryLockFailsOnAHeldLockEvenForItsHolder) {
    ASSERT_TRUE(lock_.tryLock());
    // Even the holding thread is refused, so the lock does not count nested acquisitions.
    EXPECT_FALSE(lock_.tryLock());
    bool fromOther = true;
    std::thread([&] { fromOther = lock_.tryLock(); }).join();
    EXPECT_FALSE(fromOther);
    lock_.unlock();
    EXPECT_TRUE(lock_.tryLock());
    lock_.unlock();
}

// Several waiters past their spinning sleep on the condition; each unlock lets one in.
TEST_F(NonReentrantAtomicLockTest, BlockedWaitersAreHandedTheLockOneByOne) {
    lock_.lock();
    std::atomic<int> entered{0};
    Gate leave;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            lock_.lock();
            entered.fetch_add(1);
            // The gate keeps the first waiter holding the lock, so the other two stay blocked and
            // the test can show that one unlock admitted exactly one waiter.
            leave.wait();
            lock_.unlock();
        });
    }
    locktest::pauseBriefly();
    EXPECT_EQ(0, entered.load());
    lock_.unlock();
    EXPECT_TRUE(locktest::eventually([&] { return entered.load() == 1; }));
    // A second pause checks that no other waiter got in late from that single unlock.
    locktest::pauseBriefly();
    EXPECT_EQ(1, entered.load());
    leave.open();
    EXPECT_TRUE(locktest::eventually([&] { return entered.load() == 3; }));
    for (auto& t : waiters) {
        t.join();
    }
    // Succeeds only if every waiter unlocked, so no waiter is still counted as holding.
    EXPECT_TRUE(lock_.tryLock());
    lock_.unlock();
}

// A waiter on a held spin lock spins 4 passes, yields for passes 4 to 31, then sleeps.
TEST(SpinLockTest, WaiterEscalatesFromSpinningToYieldingToSleeping) {
    locktest::CountedPauses pauses;
    util::SpinLock lock;
    lock.lock();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        lock.lock();
        entered.store(true);
        lock.unlock();
    });
    // At least three sleeps show the waiter stays in the sleep stage. The yield count staying at
    // 28 (passes 4 to 31 inclusive) shows it does not go back to yielding.
    ASSERT_TRUE(locktest::eventually([&] { return pauses.sleeps().load() >= 3; }));
    EXPECT_EQ(28, pauses.yields().load());
    EXPECT_EQ(1000, pauses.lastSleep().load());
    EXPECT_FALSE(entered.load());
    lock.unlock();
    EXPECT_TRUE(locktest::eventually([&] { return entered.load(); }));
    waiter.join();
}

}  // namespace
