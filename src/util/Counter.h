#ifndef BX_UTIL_COUNTER_H
#define BX_UTIL_COUNTER_H

#include <apr_pools.h>

#include <cstdint>

#include "util/NonReentrantAtomicLock.h"

namespace util {

// Statistics of int64 samples: count, total, smallest and largest, taken and reset together.
// Writers and the reader may be on different threads; a short lock of its own keeps the four
// values consistent with each other.
class Counter {
public:
    // The four values as one snapshot.
    struct Values {
        int64_t minimum;
        int64_t maximum;
        int64_t count;
        int64_t total;
    };

    // The lock lives in pool; name identifies it and must be a constant text.
    explicit Counter(apr_pool_t* pool, const char* lockName = "counterLock");
    virtual ~Counter();

    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    void add(int64_t value);
    // Copies the four values to out and starts over.
    void snapshot(Values& out);

    // The values an empty counter holds: no sample is smaller than the minimum's start value,
    // none larger than the maximum's.
    static constexpr int64_t RESET_MINIMUM = INT64_MAX;
    static constexpr int64_t RESET_MAXIMUM = INT64_MIN;

private:
    void resetLocked() noexcept;

    int64_t minimum_;
    int64_t maximum_;
    int64_t count_;
    int64_t total_;
    NonReentrantAtomicLock lock_;
};

}  // namespace util

#endif
