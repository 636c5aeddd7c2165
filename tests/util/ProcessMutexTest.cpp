/*
 * Checks the flock-based interprocess mutex and the guard that retries it. A forked child holding
 * the lock stands for another process, so tests can see acquire give EAGAIN after its tries,
 * succeed once the child lets go, and leave or remove the lock file depending on who still holds
 * it. The guard's sleep is swapped for a recorder, so pauses are counted in microseconds instead
 * of slept. An action can also run at a pause to change the files mid-wait.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "util/ProcessMutex.h"

namespace {

bool exists(const std::string& path) {
    struct stat info;
    // Uses lstat rather than stat, so a symlink counts as present even when its target does not
    // exist.
    return ::lstat(path.c_str(), &info) == 0;
}

// A forked child that opens the lock file itself and holds an exclusive flock on it until
// it is told to let go (or the holder is destroyed).
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        int release[2];
        // If a pipe cannot be made, no child is forked and pid_ stays -1, so letGo does nothing.
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // The child opens its own descriptor. flock locks belong to an open file, so this lock
            // conflicts with any the test process takes on the same path.
            int descriptor = ::open(path.c_str(), O_RDONLY | O_CREAT, 0644);
            char status = (descriptor >= 0 && ::flock(descriptor, LOCK_EX) == 0) ? 'L' : 'E';
            (void)!::write(ready[1], &status, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char status = 0;
        // Blocking on the ready pipe means the constructor returns only once the child holds the
        // lock or has failed to get it.
        if (::read(ready[0], &status, 1) != 1 || status != 'L') {
            ADD_FAILURE() << "the child did not get the lock";
        }
        ::close(ready[0]);
    }
    ~LockHolder() { letGo(); }

    void letGo() {
        if (pid_ <= 0) {
            return;
        }
        (void)!::write(release_, "x", 1);
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Cleared so that the destructor, after an explicit letGo, neither writes to a closed pipe
        // nor waits twice.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

class ProcessMutexTest : public ::testing::Test {
protected:
    // dir_ is declared before path_, so it already exists when path_ is built from it.
    ProcessMutexTest() : path_(dir_.file("libagent.so.lck")) {}

    // A guard whose pauses are counted instead of slept, running an action at each pause.
    void countPauses(util::ProcessMutexGuard& guard, std::function<void(int)> atPause = nullptr) {
        guard.setSleepFunction([this, atPause](int64_t microseconds) {
            pauses_.push_back(microseconds);
            if (atPause) {
                // Receives the 1-based number of the pause just recorded.
                atPause(static_cast<int>(pauses_.size()));
            }
        });
    }

    bxtest::TempDir dir_;
    std::string path_;
    std::vector<int64_t> pauses_;
};

TEST_F(ProcessMutexTest, TheLastHolderRemovesTheLockFile) {
    bxtest::LogCapture log(util::Log::DEBUG);
    {
        util::ProcessMutexGuard guard(path_.c_str());
        EXPECT_EQ(0, guard.acquire(10, 500000, log.get()));
        EXPECT_TRUE(guard.isLocked());
        EXPECT_TRUE(exists(path_));
        struct stat info;
        ASSERT_EQ(0, ::stat(path_.c_str(), &info));
        // Neither group nor others may write to the lock file.
        EXPECT_EQ(0u, info.st_mode & 0022u);
    }
    EXPECT_FALSE(exists(path_));
    EXPECT_TRUE(log.has("Try to acquire interprocess lock for " + path_));
    EXPECT_TRUE(log.contains("Interprocess lock successfully armed. (lock: " + path_ + ", time-stamp: "));
}

TEST_F(ProcessMutexTest, AHolderInAnotherProcessMakesAcquireBusyUntilReleased) {
    LockHolder holder(path_);
    bxtest::LogCapture log(util::Log::DEBUG);
    util::ProcessMutexGuard guard(path_.c_str());
    countPauses(guard);
    EXPECT_EQ(EAGAIN, guard.acquire(3, 500000, log.get()));
    EXPECT_FALSE(guard.isLocked());
    // A pause follows every failed try, the last one included, so three tries record three pauses.
    EXPECT_EQ((std::vector<int64_t>{500000, 500000, 500000}), pauses_);
    EXPECT_TRUE(log.contains("Interprocess lock busy (1. try). Try again in 0.500s... (lock: " + path_));
    EXPECT_TRUE(log.contains("Interprocess lock busy (3. try)."));
    EXPECT_TRUE(log.contains("Interprocess lock failed to be acquired 3 times - lock not active! (lock: " + path_));

    holder.letGo();
    EXPECT_EQ(0, guard.acquire(3, 500000, log.get()));
    // The lock is now free, so the first try succeeds and no pause is added.
    EXPECT_EQ(3u, pauses_.size());
}

TEST_F(ProcessMutexTest, ReleaseLeavesTheFileWhileAnotherProcessHoldsIt) {
    LockHolder holder(path_);
    {
        util::ProcessMutexGuard guard(path_.c_str());
        countPauses(guard);
        EXPECT_EQ(EAGAIN, guard.acquire(1, 1000, nullptr));
    }
    // The guard never held the lock, so the file the child still locks stays in place.
    EXPECT_TRUE(exists(path_));
}

TEST_F(ProcessMutexTest, ALockFileReplacedWhileWaitingIsOpenedAfresh) {
    LockHolder holder(path_);
    util::ProcessMutexGuard guard(path_.c_str());
    // While we wait, the file the holder locks is removed and a new one takes its name: a
    // lock on the old file would guard nothing.
    countPauses(guard, [this](int) {
        ASSERT_EQ(0, std::rename(path_.c_str(), (path_ + ".old").c_str()));
        int descriptor = ::open(path_.c_str(), O_RDONLY | O_CREAT, 0644);
        ASSERT_GE(descriptor, 0);
        ::close(descriptor);
    });
    EXPECT_EQ(0, guard.acquire(5, 1000, nullptr));
    // The first try fails on the old file. At the pause that file is renamed and a fresh one
    // created, and the retry opens and locks the new file.
    EXPECT_EQ(1u, pauses_.size());
    guard.release();
    // Release removes only the current lock file; the renamed one that the child still locks
    // stays.
    EXPECT_FALSE(exists(path_));
    EXPECT_TRUE(exists(path_ + ".old"));
}

TEST_F(ProcessMutexTest, ALinkPlantedAtTheLockNameIsNotFollowed) {
    const std::string target = dir_.file("elsewhere");
    ASSERT_EQ(0, ::symlink(target.c_str(), path_.c_str()));
    bxtest::LogCapture log(util::Log::DEBUG);
    util::ProcessMutexGuard guard(path_.c_str());
    countPauses(guard);
    // The link makes the open fail with ELOOP, an error rather than a busy lock, so acquire stops
    // at once without pausing.
    EXPECT_EQ(ELOOP, guard.acquire(10, 1000, log.get()));
    EXPECT_TRUE(pauses_.empty());
    EXPECT_FALSE(exists(target));
    EXPECT_TRUE(log.contains("Interprocess lock failed with error - lock not active! Error: "));
    guard.release();
    // Release leaves the planted link where it is.
    EXPECT_TRUE(exists(path_));
}

TEST_F(ProcessMutexTest, AReadOnlyLockFileOfSomeoneElseCanBeLocked) {
    int descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0444);
    ASSERT_GE(descriptor, 0);
    ::close(descriptor);
    util::FLockProcessMutex mutex(path_.c_str());
    // The file has no write permission, yet it can still be locked.
    EXPECT_TRUE(mutex.tryLock());
    EXPECT_TRUE(mutex.isLocked());
    EXPECT_TRUE(mutex.unlock());
    EXPECT_FALSE(mutex.isLocked());
}

TEST_F(ProcessMutexTest, AMissingDirectoryIsAnErrorNotBusy) {
    util::FLockProcessMutex mutex(dir_.file("missing/x.lck").c_str());
    EXPECT_FALSE(mutex.tryLock());
    // A failed open is not a busy lock: isBusy stays false and the open error is kept.
    EXPECT_FALSE(mutex.isBusy());
    EXPECT_EQ(ENOENT, mutex.getLastError());
    util::ProcessMutexGuard guard(dir_.file("missing/x.lck").c_str());
    EXPECT_EQ(ENOENT, guard.acquire(10, 1000, nullptr));
}

TEST_F(ProcessMutexTest, TwoMutexesOfOneProcessExcludeEachOther) {
    util::FLockProcessMutex first(path_.c_str());
    util::FLockProcessMutex second(path_.c_str());
    ASSERT_TRUE(first.lock());
    // Each mutex opens the file on its own, so even within one process the second is refused while
    // the first holds the lock.
    EXPECT_FALSE(second.tryLock());
    EXPECT_TRUE(second.isBusy());
    EXPECT_TRUE(first.unlock());
    EXPECT_TRUE(second.tryLock());
}

}  // namespace
