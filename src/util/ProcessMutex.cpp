#include "util/ProcessMutex.h"

#include <apr_time.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/Log.h"

namespace util {

namespace {

// A lock file that keeps being replaced between our open and our check is given up after
// this many reopenings of one try; the try then counts as busy.
const int MAX_REOPENS = 16;

// Milliseconds since the epoch, for the guard's debug lines.
unsigned long timeStamp() { return static_cast<unsigned long>(apr_time_now() / 1000); }

void sleepMicros(int64_t microseconds) {
    if (microseconds > 0) {
        apr_sleep(static_cast<apr_interval_time_t>(microseconds));
    }
}

}  // namespace

// ---- ProcessMutexBase ----

ProcessMutexBase::ProcessMutexBase(const String& path)
    : path_(path), locked_(false), busy_(false), lastError_(0), open_(false) {}

ProcessMutexBase::~ProcessMutexBase() { ProcessMutexBase::resetState(); }

void ProcessMutexBase::resetState() {
    locked_ = false;
    busy_ = false;
    lastError_ = 0;
}

void ProcessMutexBase::closeState() {
    open_ = false;
    resetState();
}

// ---- FileProcessMutex ----

FileProcessMutex::FileProcessMutex(const String& path) : ProcessMutexBase(path), descriptor_(-1) {}

FileProcessMutex::~FileProcessMutex() {
    resetState();
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    FileProcessMutex::closeState();
}

void FileProcessMutex::closeState() {
    descriptor_ = -1;
    ProcessMutexBase::closeState();
}

bool FileProcessMutex::openFile() {
    // Read-only is enough for flock and lets processes of other users in the group share a
    // lock file; a link planted at the name is refused, not followed.
    int descriptor = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        lastError_ = errno;
        open_ = false;
        return false;
    }
    descriptor_ = descriptor;
    open_ = true;
    return true;
}

bool FileProcessMutex::isSameFile() const {
    struct stat opened;
    struct stat named;
    if (descriptor_ < 0 || ::fstat(descriptor_, &opened) != 0 || ::lstat(path_.c_str(), &named) != 0) {
        return false;
    }
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool FileProcessMutex::acquire(bool wait) {
    int error = 0;
    bool locked = false;
    bool busy = false;
    for (int round = 0;; ++round) {
        if (!open_ && !openFile()) {
            error = lastError_;
            break;
        }
        error = 0;
        locked = (wait ? lockFile() : tryLockFile()) == 0;
        if (!locked) {
            error = errno;
        }
        if (isSameFile()) {
            busy = !locked && wouldBlock(error);
            break;
        }
        // The file was removed or replaced since we opened it: a lock on it guards nothing.
        if (locked) {
            (void)unlockFile();
            locked = false;
        }
        ::close(descriptor_);
        descriptor_ = -1;
        open_ = false;
        if (round + 1 >= MAX_REOPENS) {
            error = EAGAIN;
            busy = true;
            break;
        }
    }
    resetState();
    if (locked) {
        locked_ = true;
    } else if (busy) {
        busy_ = true;
    } else {
        lastError_ = error;
    }
    return locked;
}

bool FileProcessMutex::lock() { return acquire(true); }

bool FileProcessMutex::tryLock() { return acquire(false); }

bool FileProcessMutex::unlock() {
    if (!open_) {
        return false;
    }
    bool done = unlockFile() == 0;
    if (done) {
        locked_ = false;
    } else {
        lastError_ = errno;
    }
    return done;
}

// ---- FLockProcessMutex ----

FLockProcessMutex::FLockProcessMutex(const String& path) : FileProcessMutex(path) {}

FLockProcessMutex::~FLockProcessMutex() {
    if (open_) {
        (void)unlockFile();
        // Only the last holder removes the file: nobody holds it now, and the path still
        // names the file we hold open (not a newer one another process made meanwhile).
        if (tryLockFile() == 0) {
            if (isSameFile()) {
                (void)::unlink(path_.c_str());
            }
            (void)unlockFile();
        }
        ::close(descriptor_);
    }
    FileProcessMutex::closeState();
}

int FLockProcessMutex::lockFile() {
    int result;
    do {
        result = ::flock(descriptor_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result;
}

int FLockProcessMutex::tryLockFile() {
    int result;
    do {
        result = ::flock(descriptor_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
}

int FLockProcessMutex::unlockFile() {
    int result;
    do {
        result = ::flock(descriptor_, LOCK_UN);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool FLockProcessMutex::wouldBlock(int error) const { return error == EAGAIN || error == EWOULDBLOCK; }

// ---- ProcessMutexGuard ----

ProcessMutexGuard::ProcessMutexGuard(const String& path) : path_(path), mutex_(), created_(false), sleep_(sleepMicros) {
    try {
        mutex_.reset(new FLockProcessMutex(path));
        created_ = true;
    } catch (const std::bad_alloc&) {
        // acquire answers NOT_CREATED.
    }
}

ProcessMutexGuard::~ProcessMutexGuard() { release(); }

apr_status_t ProcessMutexGuard::acquire(int tries, int64_t intervalMicros, Log* log) {
    const bool debug = log != nullptr && log->isEnabled(Log::DEBUG);
    if (debug) {
        log->log(Log::DEBUG, "Try to acquire interprocess lock for %s", path_.c_str());
    }
    if (!created_ || mutex_ == nullptr) {
        if (debug) {
            log->log(Log::DEBUG,
                     "Interprocess lock failed to be created - lock not active! (lock: %s, time-stamp: %lu)",
                     path_.c_str(), timeStamp());
        }
        return NOT_CREATED;
    }
    int attempt = 0;
    while (attempt < tries) {
        ++attempt;
        if (mutex_->tryLock() || !mutex_->isBusy()) {
            break;
        }
        // The pause follows the last busy try too: it gives the holder time to finish, and the
        // caller looks for its file right afterwards.
        if (debug) {
            log->log(Log::DEBUG, "Interprocess lock busy (%d. try). Try again in %.3fs... (lock: %s, time-stamp: %lu)",
                     attempt, static_cast<double>(intervalMicros) / 1000000.0, path_.c_str(), timeStamp());
        }
        if (sleep_) {
            sleep_(intervalMicros);
        }
    }
    if (mutex_->isLocked()) {
        if (debug) {
            log->log(Log::DEBUG, "Interprocess lock successfully armed. (lock: %s, time-stamp: %lu)", path_.c_str(),
                     timeStamp());
        }
        return APR_SUCCESS;
    }
    if (mutex_->isBusy() || attempt == 0) {
        if (debug) {
            log->log(Log::DEBUG,
                     "Interprocess lock failed to be acquired %d times - lock not active! (lock: %s, time-stamp: %lu)",
                     attempt, path_.c_str(), timeStamp());
        }
        return EAGAIN;
    }
    const int error = mutex_->getLastError();
    if (debug) {
        char text[256];
        log->log(Log::DEBUG,
                 "Interprocess lock failed with error - lock not active! Error: %s (%d) (lock: %s, time-stamp: %lu)",
                 apr_strerror(error, text, sizeof(text)), error, path_.c_str(), timeStamp());
    }
    return error;
}

void ProcessMutexGuard::release() { mutex_.reset(); }

}  // namespace util
