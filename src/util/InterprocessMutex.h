#ifndef BX_UTIL_INTERPROCESSMUTEX_H
#define BX_UTIL_INTERPROCESSMUTEX_H

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace util {

// A process-shared mutex that its owner places inside memory mapped by every process that uses
// it (anonymous shared memory inherited through fork, or a shared file mapping). 48 bytes: the
// creator's process id at 0 (then 4 bytes padding) and the POSIX mutex at 8.
//
// The mutex is robust: when a process dies while holding it, the next locker takes it over and
// goes on, instead of every other process blocking forever. Not recursive: locking it again in
// the holding thread fails with EDEADLK.
class InterprocessMutex {
public:
    // Errors throw ErrnoException "<call> failed: <errno>".
    InterprocessMutex();
    // Destroys the mutex only in the process that created it: a forked child that also maps
    // the block must leave it intact for the others.
    ~InterprocessMutex();

    InterprocessMutex(const InterprocessMutex&) = delete;
    InterprocessMutex& operator=(const InterprocessMutex&) = delete;

    // Throws ErrnoException "pthread_mutex_lock failed: <errno>".
    void lock();
    // The POSIX status of the unlock; never throws.
    int unlock() noexcept;

    static constexpr size_t SIZE = 48;
    static constexpr size_t MUTEX_OFFSET = 8;

private:
    static void checkLayout() noexcept;

    int32_t creatorPid_;
    pthread_mutex_t mutex_;
};

}  // namespace util

#endif
