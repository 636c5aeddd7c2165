#include "util/SpinLock.h"

#include <apr_atomic.h>

#include "util/BackOff.h"

namespace util {

void SpinLock::lock() {
    int32_t failures = 0;
    while (apr_atomic_cas32(&word_, 1, 0) != 0) {
        backOff(failures);
        // Past the first sleeping pass every pass sleeps alike; stopping the count there keeps
        // it from overflowing on a lock that is held for weeks.
        if (failures < INT32_MAX) {
            ++failures;
        }
    }
}

void SpinLock::unlock() {
    apr_atomic_set32(&word_, 0);
}

}  // namespace util
