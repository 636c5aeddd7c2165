/*
 * Keeps the running statistics of Counter. add folds one sample into count, total, minimum and
 * maximum, and snapshot copies all four and then resets them, each under lock_.
 */
#include "util/Counter.h"

#include "util/AutoLock.h"

namespace util {

Counter::Counter(apr_pool_t* pool, const char* lockName)
    : minimum_(RESET_MINIMUM), maximum_(RESET_MAXIMUM), count_(0), total_(0), lock_(pool, lockName) {}

Counter::~Counter() {}

void Counter::add(int64_t value) {
    AutoLock<NonReentrantAtomicLock> guard(&lock_);
    ++count_;
    // Totals wrap rather than trap: a statistic must never bring the agent down.
    total_ = static_cast<int64_t>(static_cast<uint64_t>(total_) + static_cast<uint64_t>(value));
    if (value > maximum_) {
        maximum_ = value;
    }
    if (value < minimum_) {
        minimum_ = value;
    }
}

void Counter::snapshot(Values& out) {
    AutoLock<NonReentrantAtomicLock> guard(&lock_);
    out.minimum = minimum_;
    out.maximum = maximum_;
    out.count = count_;
    out.total = total_;
    // Resetting under the same lock as the copy means no sample added in between is lost or
    // counted twice; an empty snapshot shows INT64_MAX and INT64_MIN.
    resetLocked();
}

void Counter::resetLocked() noexcept {
    minimum_ = RESET_MINIMUM;
    maximum_ = RESET_MAXIMUM;
    count_ = 0;
    total_ = 0;
}

}  // namespace util
