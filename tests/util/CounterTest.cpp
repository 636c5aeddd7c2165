// util::Counter: statistics taken and reset together, also while other threads add.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/AprPool.h"
#include "util/Counter.h"

namespace {

// Members are built in declaration order, so pool_ exists before counter_ takes its pool from it.
class CounterTest : public ::testing::Test {
protected:
    util::AprPool pool_{nullptr, "CounterTest"};
    util::Counter counter_{pool_.getPool()};
};

TEST_F(CounterTest, AnEmptyCounterReportsItsResetValues) {
    util::Counter::Values values;
    counter_.snapshot(values);
    EXPECT_EQ(0, values.count);
    EXPECT_EQ(0, values.total);
    // With no samples the minimum starts at INT64_MAX and the maximum at INT64_MIN, so any first
    // sample replaces both.
    EXPECT_EQ(INT64_MAX, values.minimum);
    EXPECT_EQ(INT64_MIN, values.maximum);
}

TEST_F(CounterTest, ASnapshotHoldsTheSamplesAndStartsOver) {
    for (int64_t v : {5, -3, 12, 0}) {
        counter_.add(v);
    }
    util::Counter::Values values;
    counter_.snapshot(values);
    EXPECT_EQ(4, values.count);
    // 5 + (-3) + 12 + 0 = 14.
    EXPECT_EQ(14, values.total);
    EXPECT_EQ(-3, values.minimum);
    EXPECT_EQ(12, values.maximum);

    // The snapshot also reset the counter, so this single sample alone sets count, total, minimum
    // and maximum.
    counter_.add(7);
    counter_.snapshot(values);
    EXPECT_EQ(1, values.count);
    EXPECT_EQ(7, values.total);
    EXPECT_EQ(7, values.minimum);
    EXPECT_EQ(7, values.maximum);
}

TEST_F(CounterTest, ConcurrentSamplesAreAllCounted) {
    const int threads = 4;
    const int perThread = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 1; i <= perThread; ++i) {
                // Thread 0 adds -1 as its first sample instead of 1, which lowers the total by 2
                // and makes -1 the minimum.
                counter_.add(t == 0 && i == 1 ? -1 : i);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    util::Counter::Values values;
    counter_.snapshot(values);
    EXPECT_EQ(threads * perThread, values.count);
    // Each thread adds 1..20000, so sum = 20000 * 20001 / 2 = 200010000, computed in int64_t; the
    // expected total is 4 * 200010000 - 2.
    const int64_t sum = static_cast<int64_t>(perThread) * (perThread + 1) / 2;
    EXPECT_EQ(threads * sum - 2, values.total);
    EXPECT_EQ(-1, values.minimum);
    EXPECT_EQ(perThread, values.maximum);
}

}  // namespace
