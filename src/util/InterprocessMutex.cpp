#include "util/InterprocessMutex.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <type_traits>

#include "util/Exceptions.h"

namespace util {

namespace {

void check(int status, const char* call) {
    if (status != 0) {
        throw ErrnoException(call, status);
    }
}

// Destroys the attribute on every path out of the constructor.
class MutexAttr {
public:
    MutexAttr() { check(pthread_mutexattr_init(&attr_), "pthread_mutexattr_init"); }
    ~MutexAttr() { pthread_mutexattr_destroy(&attr_); }
    MutexAttr(const MutexAttr&) = delete;
    MutexAttr& operator=(const MutexAttr&) = delete;
    pthread_mutexattr_t* get() { return &attr_; }

private:
    pthread_mutexattr_t attr_;
};

}  // namespace

void InterprocessMutex::checkLayout() noexcept {
    // Other processes and the rotation block's users rely on this layout.
    static_assert(std::is_standard_layout<InterprocessMutex>::value, "placed in shared memory");
    static_assert(sizeof(InterprocessMutex) == SIZE, "48 bytes");
    static_assert(offsetof(InterprocessMutex, creatorPid_) == 0, "creator pid at 0");
    static_assert(offsetof(InterprocessMutex, mutex_) == MUTEX_OFFSET, "mutex at 8");
}

InterprocessMutex::InterprocessMutex() : creatorPid_(static_cast<int32_t>(getpid())) {
    checkLayout();
    MutexAttr attr;
    check(pthread_mutexattr_setpshared(attr.get(), PTHREAD_PROCESS_SHARED),
          "pthread_mutexattr_setpshared");
    // Without this a worker killed while holding the mutex would block all others for good.
    check(pthread_mutexattr_setrobust(attr.get(), PTHREAD_MUTEX_ROBUST),
          "pthread_mutexattr_setrobust");
    check(pthread_mutex_init(&mutex_, attr.get()), "pthread_mutex_init");
}

InterprocessMutex::~InterprocessMutex() {
    if (creatorPid_ == static_cast<int32_t>(getpid())) {
        pthread_mutex_destroy(&mutex_);
    }
}

void InterprocessMutex::lock() {
    int status = pthread_mutex_lock(&mutex_);
    if (status == EOWNERDEAD) {
        // The previous holder died inside its critical section. We hold the mutex now; mark it
        // usable again and go on: its users keep the guarded data valid at every step, so
        // there is nothing to repair.
        int consistent = pthread_mutex_consistent(&mutex_);
        if (consistent != 0) {
            pthread_mutex_unlock(&mutex_);
            throw ErrnoException("pthread_mutex_consistent", consistent);
        }
        return;
    }
    check(status, "pthread_mutex_lock");
}

int InterprocessMutex::unlock() noexcept {
    return pthread_mutex_unlock(&mutex_);
}

}  // namespace util
