/*
 * Tests scoped guards over any type that offers lock/unlock or readLock/readUnlock. AutoLock calls
 * the first pair and AutoReadLock the second, each for the life of the guard. A recording fake
 * counts the calls and can be made to throw. It shows that a null lock is ignored and release
 * happens once. A throwing release is swallowed in the destructor but reaches the caller when
 * called early. The last cases run the guards over the real AtomicReadWriteLock and Mutex.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "util/AtomicReadWriteLock.h"
#include "util/AutoLock.h"
#include "support/LockTestSupport.h"
#include "util/Mutex.h"

namespace {

// Records what the guards do to it; unlock can be told to fail.
struct RecordingLock {
    int locks = 0;
    int unlocks = 0;
    int readLocks = 0;
    int readUnlocks = 0;
    // When set, unlock and readUnlock throw instead of counting, so a failed release leaves the
    // counters untouched.
    bool failUnlock = false;
    // Makes lock throw before it counts anything, as a guard whose constructor failed to lock
    // would see.
    bool failLock = false;

    void lock() {
        if (failLock) {
            throw std::runtime_error("lock");
        }
        ++locks;
    }
    void unlock() {
        if (failUnlock) {
            throw std::runtime_error("unlock");
        }
        ++unlocks;
    }
    void readLock() { ++readLocks; }
    void readUnlock() {
        if (failUnlock) {
            throw std::runtime_error("readUnlock");
        }
        ++readUnlocks;
    }
};

TEST(AutoLockTest, LocksForTheScope) {
    RecordingLock lock;
    {
        util::AutoLock<RecordingLock> guard(&lock);
        EXPECT_TRUE(guard.isHeld());
        EXPECT_EQ(1, lock.locks);
        EXPECT_EQ(0, lock.unlocks);
    }
    EXPECT_EQ(1, lock.unlocks);
}

TEST(AutoLockTest, NullLockGuardsNothing) {
    util::AutoLock<RecordingLock> guard(nullptr);
    EXPECT_FALSE(guard.isHeld());
    guard.release();
    util::AutoReadLock<RecordingLock> readGuard(nullptr);
    EXPECT_FALSE(readGuard.isHeld());
}

TEST(AutoLockTest, EarlyReleaseIsNotRepeatedByTheDestructor) {
    RecordingLock lock;
    {
        util::AutoLock<RecordingLock> guard(&lock);
        guard.release();
        EXPECT_FALSE(guard.isHeld());
        EXPECT_EQ(1, lock.unlocks);
        // A second release does nothing, as the single unlock counted at the end of the scope
        // shows.
        guard.release();
    }
    EXPECT_EQ(1, lock.unlocks);
}

TEST(AutoLockTest, FailingReleaseInTheDestructorIsDropped) {
    RecordingLock lock;
    lock.failUnlock = true;
    EXPECT_NO_THROW({ util::AutoLock<RecordingLock> guard(&lock); });
    EXPECT_NO_THROW({ util::AutoReadLock<RecordingLock> guard(&lock); });
}

TEST(AutoLockTest, FailingEarlyReleaseReachesTheCallerAndTheGuardStillHolds) {
    RecordingLock lock;
    util::AutoLock<RecordingLock> guard(&lock);
    lock.failUnlock = true;
    EXPECT_THROW(guard.release(), std::runtime_error);
    EXPECT_TRUE(guard.isHeld());
    // Cleared before the guard is destroyed, so its destructor can release normally.
    lock.failUnlock = false;
}

TEST(AutoLockTest, FailingLockLeavesNothingToRelease) {
    RecordingLock lock;
    lock.failLock = true;
    // The throw leaves the guard unconstructed, so no destructor runs and no unlock is counted.
    EXPECT_THROW({ util::AutoLock<RecordingLock> guard(&lock); }, std::runtime_error);
    EXPECT_EQ(0, lock.unlocks);
}

TEST(AutoReadLockTest, TakesAndReleasesTheReadSide) {
    RecordingLock lock;
    {
        util::AutoReadLock<RecordingLock> guard(&lock);
        EXPECT_EQ(1, lock.readLocks);
    }
    EXPECT_EQ(1, lock.readUnlocks);
    EXPECT_EQ(0, lock.locks + lock.unlocks);

    util::AtomicReadWriteLock atomic;
    {
        util::AutoReadLock<util::AtomicReadWriteLock> guard(&atomic);
        EXPECT_EQ(2u, atomic.getState());
    }
    EXPECT_EQ(0u, atomic.getState());
}

TEST(AutoLockTest, UnwindingAnExceptionReleasesTheMutex) {
    locktest::Pool pool;
    util::Mutex mutex(pool.get());
    try {
        util::AutoLock<util::Mutex> guard(&mutex);
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    apr_status_t other = APR_EGENERAL;
    // The probe runs on another thread, so a lock still held by this thread would make tryLock
    // fail whether or not the mutex lets its owner relock.
    std::thread([&] {
        other = mutex.tryLock(0);
        if (other == APR_SUCCESS) {
            mutex.unlock();
        }
    }).join();
    EXPECT_EQ(APR_SUCCESS, other);
}

}  // namespace
