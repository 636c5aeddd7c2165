#ifndef BX_UTIL_ATOMICREADWRITELOCK_H
#define BX_UTIL_ATOMICREADWRITELOCK_H

#include <apr.h>

#include "util/Lock.h"

namespace util {

// A reader/writer lock in one word: bit 0 is the writer bit, the rest counts readers in steps
// of 2. Many threads do I/O under the read side; only creation and closing of a connection take
// the write side. A writer that has set its bit keeps new readers out while the present ones
// leave. Neither side is recursive, and a reader must not take the write side.
class AtomicReadWriteLock : public Lock {
public:
    AtomicReadWriteLock() noexcept : Lock("AtomicReadWriteLock"), word_(0) {}

    // The write side.
    void lock() override;
    void unlock() override;

    void readLock();
    void readUnlock();

    // The word as it is now: 2 x readers + writer bit.
    apr_uint32_t getState() const noexcept;

private:
    static constexpr apr_uint32_t WRITER = 1;
    static constexpr apr_uint32_t READER = 2;

    volatile apr_uint32_t word_;
};

}  // namespace util

#endif
