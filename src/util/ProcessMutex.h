#ifndef BX_UTIL_PROCESSMUTEX_H
#define BX_UTIL_PROCESSMUTEX_H

#include <apr_errno.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "util/String.h"

namespace util {

class Log;

// A lock between processes on a lock file, advisory and held per open file: every process
// that wants the lock opens the file itself and asks for it. The state says whether the last
// try got the lock, found it busy (another holder has it) or failed with an errno.
class ProcessMutexBase {
public:
    explicit ProcessMutexBase(const String& path);
    virtual ~ProcessMutexBase();

    ProcessMutexBase(const ProcessMutexBase&) = delete;
    ProcessMutexBase& operator=(const ProcessMutexBase&) = delete;

    // Blocks until the lock is held; false with the last error set when it cannot be had.
    virtual bool lock() = 0;
    // One try without waiting; the state tells locked, busy or the error.
    virtual bool tryLock() = 0;
    virtual bool unlock() = 0;
    // Locked, busy and error to false, false and 0.
    virtual void resetState();
    // Not open, then resetState.
    virtual void closeState();

    const String& getPath() const { return path_; }
    bool isLocked() const { return locked_; }
    bool isBusy() const { return busy_; }
    int getLastError() const { return lastError_; }
    bool isOpen() const { return open_; }

protected:
    String path_;
    bool locked_;
    bool busy_;
    int lastError_;
    bool open_;
};

// The lock on a file descriptor. The file is opened on the first try, read-only, created when
// missing (mode 0644), never through a symbolic link and never inherited by child programs.
// Every try checks that the descriptor still names the file at the path: a lock file that the
// last holder removed, or that someone replaced, while this one waited is opened afresh.
class FileProcessMutex : public ProcessMutexBase {
public:
    explicit FileProcessMutex(const String& path);
    ~FileProcessMutex() override;

    bool lock() override;
    bool tryLock() override;
    bool unlock() override;
    // Descriptor closed (-1), then the base's.
    void closeState() override;

    int getDescriptor() const { return descriptor_; }

protected:
    // The lock calls on the open descriptor: 0 or -1 with errno.
    virtual int lockFile() = 0;
    virtual int tryLockFile() = 0;
    virtual int unlockFile() = 0;
    // The errno of a failed tryLockFile means that another holder has the lock.
    virtual bool wouldBlock(int error) const = 0;

    // Opens the lock file; false with the last error set.
    bool openFile();
    // The open descriptor and the path name the same file (the path is not followed).
    bool isSameFile() const;

    int descriptor_;

private:
    // Shared by lock and tryLock.
    bool acquire(bool wait);
};

// FileProcessMutex on flock(2). Destruction releases the lock and, when no other holder has
// it and the path still names this file, removes the lock file: the last holder cleans up.
class FLockProcessMutex : public FileProcessMutex {
public:
    explicit FLockProcessMutex(const String& path);
    ~FLockProcessMutex() override;

protected:
    int lockFile() override;
    int tryLockFile() override;
    int unlockFile() override;
    bool wouldBlock(int error) const override;
};

// The guard a download takes: one FLockProcessMutex for a path, tried a number of times with
// a pause between the tries. Releasing the guard (or destroying it) releases the lock and
// lets the last holder remove the file.
class ProcessMutexGuard {
public:
    // Pauses between busy tries, in microseconds; tests put their own in.
    using SleepFunction = std::function<void(int64_t microseconds)>;

    static constexpr apr_status_t NOT_CREATED = 20009;

    explicit ProcessMutexGuard(const String& path);
    ~ProcessMutexGuard();

    ProcessMutexGuard(const ProcessMutexGuard&) = delete;
    ProcessMutexGuard& operator=(const ProcessMutexGuard&) = delete;

    // Up to tries tries, intervalMicros apart while the lock is busy. 0 when held; EAGAIN (11)
    // when it was still busy after the last try; the errno of a failed try; NOT_CREATED when
    // there is no mutex. Debug lines go to the log when one is given.
    apr_status_t acquire(int tries, int64_t intervalMicros, Log* log);
    void release();

    bool isLocked() const { return mutex_ != nullptr && mutex_->isLocked(); }
    void setSleepFunction(SleepFunction sleep) { sleep_ = std::move(sleep); }

private:
    String path_;
    std::unique_ptr<FLockProcessMutex> mutex_;
    bool created_;
    SleepFunction sleep_;
};

}  // namespace util

#endif
