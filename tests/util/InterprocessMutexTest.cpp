/*
 * Checks util::InterprocessMutex placed in anonymous shared memory and used by forked child
 * processes. Each fixture test maps one SharedBlock with MAP_SHARED and builds the mutex in it
 * with placement new, so that after fork the parent and every child touch the same bytes. The
 * tests cover mutual exclusion across processes, a holder dying or exiting while it holds the
 * lock, and a child calling the destructor. Two checks on a mutex that is not held or already
 * destroyed show how lock and unlock report failure.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "util/AutoLock.h"
#include "util/Exceptions.h"
#include "util/InterprocessMutex.h"
#include "support/LockTestSupport.h"

namespace {

using locktest::forkChild;
using locktest::waitChild;

// The mutex and a plain counter in anonymous shared memory, as forked workers share them.
struct SharedBlock {
    // Raw storage for the mutex; alignas(8) lets the placement new in SetUp build it here.
    alignas(8) unsigned char mutexBytes[util::InterprocessMutex::SIZE];
    long counter;
};

class InterprocessMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // MAP_SHARED is what makes the forked children write into the parent's counter and mutex;
        // a private mapping would be copied on write and the final count would stay at zero.
        void* memory = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, memory);
        block_ = static_cast<SharedBlock*>(memory);
        block_->counter = 0;
        mutex_ = new (block_->mutexBytes) util::InterprocessMutex();
    }
    // The mutex was built with placement new, so its destructor must be called by hand before the
    // mapping goes away. Both null checks cover an early ASSERT failure in SetUp.
    void TearDown() override {
        if (mutex_ != nullptr) {
            mutex_->~InterprocessMutex();
        }
        if (block_ != nullptr) {
            munmap(block_, sizeof(SharedBlock));
        }
    }

    // A child that locks and unlocks; CHILD_HUNG when the mutex stays blocked.
    int lockInOtherProcess() {
        pid_t child = forkChild([this] {
            mutex_->lock();
            return mutex_->unlock();
        });
        // A failed fork yields -1 rather than a status from waitChild.
        return child > 0 ? waitChild(child) : -1;
    }

    SharedBlock* block_ = nullptr;
    util::InterprocessMutex* mutex_ = nullptr;
};

TEST_F(InterprocessMutexTest, LayoutIsCreatorPidThenTheMutexAtEight) {
    // 48 - 40 leaves 8 bytes in front of the POSIX mutex, and the first four of them must hold the
    // pid of the creating process.
    static_assert(sizeof(util::InterprocessMutex) == 48, "48-byte block");
    static_assert(sizeof(pthread_mutex_t) == 40, "40-byte POSIX mutex");
    int32_t creator = 0;
    std::memcpy(&creator, block_->mutexBytes, sizeof(creator));
    EXPECT_EQ(getpid(), creator);
}

TEST_F(InterprocessMutexTest, SerialisesProcesses) {
    const int children = 4;
    const int rounds = 400;
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        // Each child reads the counter, may yield, then writes it back plus one. Without mutual
        // exclusion two children would write the same value and updates would be lost. The parent
        // expects 4 * 400 = 1600 at the end.
        pids.push_back(forkChild([this] {
            for (int i = 0; i < rounds; ++i) {
                util::AutoLock<util::InterprocessMutex> guard(mutex_);
                long seen = block_->counter;
                if (i % 16 == 0) {
                    sched_yield();  // widen the window for a broken mutex
                }
                block_->counter = seen + 1;
            }
            return 0;
        }));
        ASSERT_GT(pids.back(), 0);
    }
    for (pid_t pid : pids) {
        EXPECT_EQ(0, waitChild(pid, 60000));
    }
    EXPECT_EQ(children * rounds, block_->counter);
}

TEST_F(InterprocessMutexTest, ChildKilledWhileHoldingDoesNotBlockTheOthers) {
    int ready[2];
    // The pipe tells the parent that the child really holds the lock before it is killed. Without
    // it, SIGKILL could land before lock() and the test would prove nothing.
    ASSERT_EQ(0, pipe(ready));
    pid_t holder = forkChild([&] {
        mutex_->lock();
        char byte = 'x';
        if (write(ready[1], &byte, 1) != 1) {
            return 1;
        }
        for (;;) {
            pause();
        }
    });
    ASSERT_GT(holder, 0);
    char byte = 0;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    close(ready[0]);
    close(ready[1]);
    kill(holder, SIGKILL);
    // waitChild is expected to report a process ended by a signal as 128 plus that signal's
    // number.
    EXPECT_EQ(128 + SIGKILL, waitChild(holder));

    ASSERT_EQ(0, lockInOtherProcess());  // takes over the dead holder's mutex
    // The second child checks that the first one left the mutex consistent, not just that it got
    // in once.
    ASSERT_EQ(0, lockInOtherProcess());  // and leaves it in order for the next
    mutex_->lock();
    EXPECT_EQ(0, mutex_->unlock());
}

TEST_F(InterprocessMutexTest, ChildExitingWhileHoldingDoesNotBlockTheOthers) {
    pid_t holder = forkChild([this] {
        mutex_->lock();
        return 0;
    });
    ASSERT_GT(holder, 0);
    EXPECT_EQ(0, waitChild(holder));
    ASSERT_EQ(0, lockInOtherProcess());
    mutex_->lock();
    EXPECT_EQ(0, mutex_->unlock());
}

TEST_F(InterprocessMutexTest, DestroyedInAChildStaysUsableForTheCreator) {
    // The child is not the creator whose pid sits at the start of the block, so its destructor
    // call must leave the shared mutex working for the parent and for later children.
    pid_t child = forkChild([this] {
        mutex_->~InterprocessMutex();
        return 0;
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(0, waitChild(child));
    EXPECT_NO_THROW(mutex_->lock());
    EXPECT_EQ(0, mutex_->unlock());
    EXPECT_EQ(0, lockInOtherProcess());
}

// What the creator check in the destructor prevents: a destroyed mutex is unusable, and the
// failure of its lock arrives as "<call> failed: <errno>".
TEST(InterprocessMutexErrorTest, LockFailureCarriesTheCallAndErrorNumber) {
    // A local buffer instead of shared memory, so destroying the mutex here cannot touch the
    // fixture's block.
    alignas(util::InterprocessMutex) unsigned char storage[sizeof(util::InterprocessMutex)];
    auto* mutex = new (storage) util::InterprocessMutex();
    mutex->~InterprocessMutex();
    try {
        mutex->lock();
        FAIL() << "a destroyed mutex was locked";
    } catch (const util::ErrnoException& e) {
        // The message is the failing call's name, then the errno value it returned.
        EXPECT_STREQ("pthread_mutex_lock failed: 22", e.what());
    }
}

TEST_F(InterprocessMutexTest, UnlockReportsTheStatusInsteadOfThrowing) {
    // Unlocking a mutex the caller does not hold gives back the pthread status instead of
    // throwing.
    EXPECT_EQ(EPERM, mutex_->unlock());
}

}  // namespace
