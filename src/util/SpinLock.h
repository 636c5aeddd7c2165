#ifndef BX_UTIL_SPINLOCK_H
#define BX_UTIL_SPINLOCK_H

#include <apr.h>

#include "util/Lock.h"

namespace util {

// A lock that is one word and owns nothing, so it can be made in bulk and cheaply (the TLS
// library's lock table). Waiters spin, then yield, then sleep (see backOff). Not recursive.
class SpinLock : public Lock {
public:
    explicit SpinLock(const char* name = "anonymous SpinLock") noexcept : Lock(name), word_(0) {}

    void lock() override;
    void unlock() override;

private:
    volatile apr_uint32_t word_;  // 0 free, 1 held
};

}  // namespace util

#endif
