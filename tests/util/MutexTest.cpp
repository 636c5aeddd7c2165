/*
 * Tests util::Mutex, a recursive lock over an APR thread mutex, including tryLock with a timeout.
 * util::detail::setMutexTryFunction swaps in a counting or scripted try function, and
 * CountedPauses counts the pauses between attempts. The fixture can park the mutex in a helper
 * thread: holdElsewhere starts the thread and waits until it holds the lock, and releaseElsewhere
 * opens the gate and joins the thread, so the two are used in pairs. SetUp resets the global tries
 * counter and TearDown clears the hook, so each test starts from a plain mutex.
 */
#include <apr_errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <ostream>
#include <string>
#include <thread>

#include "util/AutoLock.h"
#include "util/Exceptions.h"
#include "support/LockTestSupport.h"
#include "util/Mutex.h"

namespace {

using locktest::CountedPauses;
using locktest::Gate;

// These are global so the hook functions, which receive only the mutex, can reach them.
std::atomic<int> tries{0};
std::atomic<apr_status_t> scriptedFailure{APR_SUCCESS};

apr_status_t countedTry(apr_thread_mutex_t* mutex) {
    tries.fetch_add(1);
    // Passes straight through to APR, so the counted attempts still really try the lock.
    return apr_thread_mutex_trylock(mutex);
}

// Busy on the first attempt, then the scripted failure.
apr_status_t busyThenFailure(apr_thread_mutex_t*) {
    // fetch_add returns the old value, so only the first call after tries is reset to 0 reports
    // busy, and each later call returns the scripted status.
    return tries.fetch_add(1) == 0 ? APR_EBUSY : scriptedFailure.load();
}

class MutexTest : public ::testing::Test {
protected:
    void SetUp() override { tries.store(0); }
    // Clearing the hook here restores the real try function even when a test fails before its own
    // reset.
    void TearDown() override { util::detail::setMutexTryFunction(nullptr); }

    // Holds the mutex from another thread until the returned gate opens.
    void holdElsewhere(util::Mutex& mutex) {
        // The lambda captures the mutex and the fixture by reference, so both must outlive the
        // thread, which releaseElsewhere joins.
        holder_ = std::thread([&] {
            mutex.lock();
            held_.store(true);
            release_.wait();
            mutex.unlock();
        });
        // Without this wait the test could try the mutex before the helper thread has taken it.
        ASSERT_TRUE(locktest::eventually([&] { return held_.load(); }));
    }
    void releaseElsewhere() {
        release_.open();
        holder_.join();
    }

    locktest::Pool pool_;
    std::thread holder_;
    std::atomic<bool> held_{false};
    Gate release_;
};

TEST_F(MutexTest, NamesTheLock) {
    util::Mutex unnamed(pool_.get());
    util::Mutex named(pool_.get(), "Log_mutex");
    EXPECT_STREQ("", unnamed.getName());
    EXPECT_STREQ("Log_mutex", named.getName());
}

TEST_F(MutexTest, HolderMayLockAgainAndOthersWaitForTheLastUnlock) {
    CountedPauses pauses;
    util::Mutex mutex(pool_.get());
    mutex.lock();
    mutex.lock();
    // A tryLock by the holder succeeds at once and adds a third level of holding.
    EXPECT_EQ(APR_SUCCESS, mutex.tryLock(0));  // a third time, through tryLock

    auto fromOtherThread = [&] {
        apr_status_t status = APR_SUCCESS;
        std::thread([&] {
            status = mutex.tryLock(0);
            if (status == APR_SUCCESS) {
                mutex.unlock();
            }
        }).join();
        return status;
    };
    // Two of the three levels are released; the other thread is still turned away until the last
    // unlock.
    mutex.unlock();
    mutex.unlock();
    EXPECT_EQ(APR_EBUSY, fromOtherThread());
    mutex.unlock();
    EXPECT_EQ(APR_SUCCESS, fromOtherThread());
}

struct TryCase {
    int64_t timeoutMicros;
    int tries;
};

// gtest uses this to print the parameter in failure messages.
void PrintTo(const TryCase& c, std::ostream* out) {
    *out << c.timeoutMicros << " us";
}

class MutexTryLockTest : public MutexTest, public ::testing::WithParamInterface<TryCase> {};

TEST_P(MutexTryLockTest, HeldMutexIsTriedOncePerMillisecondOfTimeoutPlusOne) {
    util::Mutex mutex(pool_.get());
    holdElsewhere(mutex);
    CountedPauses pauses;
    util::detail::setMutexTryFunction(&countedTry);

    // The hook and CountedPauses are set up after holdElsewhere, so only this tryLock's attempts
    // and pauses are counted; the expected tries are timeout/1000 + 1 in integer division, so 0
    // and 999 give 1, 1000 gives 2, and 2500 gives 3.
    EXPECT_EQ(APR_EBUSY, mutex.tryLock(GetParam().timeoutMicros));
    EXPECT_EQ(GetParam().tries, tries.load());
    // Every failed try is followed by a 1 ms pause, the last one too.
    EXPECT_EQ(GetParam().tries, pauses.sleeps().load());
    EXPECT_EQ(1000, pauses.lastSleep().load());
    releaseElsewhere();
}

INSTANTIATE_TEST_SUITE_P(Timeouts, MutexTryLockTest,
                         ::testing::Values(TryCase{0, 1}, TryCase{999, 1}, TryCase{1000, 2},
                                           TryCase{2500, 3}),
                         [](const ::testing::TestParamInfo<TryCase>& info) {
                             // Names each instance by its timeout, for example Micros2500, instead
                             // of by index.
                             return "Micros" + std::to_string(info.param.timeoutMicros);
                         });

TEST_F(MutexTest, TryLockWithNegativeTimeoutDoesNotTry) {
    CountedPauses pauses;
    util::detail::setMutexTryFunction(&countedTry);
    util::Mutex mutex(pool_.get());
    // A negative timeout reports busy without a single attempt or pause, even though the mutex is
    // free.
    EXPECT_EQ(APR_EBUSY, mutex.tryLock(-1));
    EXPECT_EQ(0, tries.load());
    EXPECT_EQ(0, pauses.sleeps().load());
}

TEST_F(MutexTest, TryLockTakesAFreeMutexWithoutPausing) {
    CountedPauses pauses;
    util::Mutex mutex(pool_.get());
    ASSERT_EQ(APR_SUCCESS, mutex.tryLock(0));
    EXPECT_EQ(0, pauses.sleeps().load());
    mutex.unlock();
}

TEST_F(MutexTest, TryLockSucceedsOnceTheHolderLetsGo) {
    util::Mutex mutex(pool_.get());
    holdElsewhere(mutex);
    std::thread releaser([&] {
        locktest::pauseBriefly();
        releaseElsewhere();
    });
    // tryLock polls with a 60 s budget while the releaser frees the mutex after a short pause, so
    // success means an attempt made after the release got the lock.
    EXPECT_EQ(APR_SUCCESS, mutex.tryLock(60000000));
    mutex.unlock();
    releaser.join();
}

TEST_F(MutexTest, TryLockReportsAnAprFailureAsItselfNotAsTaken) {
    CountedPauses pauses;
    util::detail::setMutexTryFunction(&busyThenFailure);
    util::Mutex mutex(pool_.get());
    for (apr_status_t failure : {APR_EINVAL, APR_EAGAIN, APR_ENOTIMPL}) {
        tries.store(0);
        scriptedFailure.store(failure);
        // The failure is returned as soon as the try function reports it: two tries, the busy one
        // and the failing one, although 5000 microseconds would allow six.
        EXPECT_EQ(failure, mutex.tryLock(5000));
        EXPECT_EQ(2, tries.load());
    }
    util::detail::setMutexTryFunction(nullptr);
    // Nothing was taken by the failed attempts: another thread gets the mutex at once.
    apr_status_t other = APR_EGENERAL;
    // This runs on another thread because the mutex is recursive: a try from this thread could
    // succeed even if a failed attempt had left the mutex held.
    std::thread([&] {
        other = mutex.tryLock(0);
        if (other == APR_SUCCESS) {
            mutex.unlock();
        }
    }).join();
    EXPECT_EQ(APR_SUCCESS, other);
}

TEST_F(MutexTest, UnlockOfAMutexNotHeldThrowsTheAprStatus) {
    util::Mutex mutex(pool_.get());
    try {
        mutex.unlock();
        FAIL() << "not thrown";
    } catch (const util::AprException& e) {
        // The exception carries the APR status of the failed unlock, here EPERM.
        EXPECT_EQ(EPERM, e.getStatus());
    }
}

TEST_F(MutexTest, GuardedSectionsOfManyThreadsDoNotOverlap) {
    util::Mutex mutex(pool_.get());
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                util::AutoLock<util::Mutex> guard(&mutex);
                // The nested guard exercises recursive locking under contention; inside rises
                // above zero only if two threads are ever in the section at once.
                util::AutoLock<util::Mutex> nested(&mutex);
                if (inside.fetch_add(1) != 0) {
                    overlapped.store(true);
                }
                // counter is a plain long, so only the mutex keeps the 4 × 2000 = 8000 increments
                // from being lost.
                counter = counter + 1;
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(8000, counter);
}

// A thread of the parent holds the mutex while the process forks: in the child nobody will
// ever release it, until the child recreates it.
TEST_F(MutexTest, RecreateGivesAForkedChildAUsableMutex) {
    util::Mutex mutex(pool_.get());
    holdElsewhere(mutex);
    // The child returns 1 if the inherited mutex was not busy and 2 if the recreated one could not
    // be taken, so its exit status tells which step failed.
    pid_t child = locktest::forkChild([&] {
        if (mutex.tryLock(0) != APR_EBUSY) {
            return 1;
        }
        // The helper thread does not exist in the child, so without recreate the mutex stays held
        // there for good.
        mutex.recreate();
        mutex.lock();
        mutex.lock();
        mutex.unlock();
        mutex.unlock();
        return mutex.tryLock(0) == APR_SUCCESS ? 0 : 2;
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(0, locktest::waitChild(child));
    releaseElsewhere();
    // The parent's mutex is untouched by the child's recreate.
    EXPECT_EQ(APR_SUCCESS, mutex.tryLock(0));
    mutex.unlock();
}

TEST_F(MutexTest, RecreateInTheSameProcessSwitchesToAFreeMutex) {
    util::Mutex mutex(pool_.get());
    // The holder keeps the old mutex and never unlocks through the object, which from the
    // recreate on means the new mutex; the pool cleans up the abandoned one.
    std::thread([&] { mutex.lock(); }).join();
    EXPECT_EQ(APR_EBUSY, mutex.tryLock(0));
    mutex.recreate();
    EXPECT_EQ(APR_SUCCESS, mutex.tryLock(0));
    mutex.unlock();
}

}  // namespace
