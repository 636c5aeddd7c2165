/*
 * Checks that util::Condition counts signals: each signal() lets exactly one wait return, pending
 * signals are kept until waited for, and wait(timeout) answers whether it got one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "util/Condition.h"
#include "support/LockTestSupport.h"

namespace {

class ConditionTest : public ::testing::Test {
protected:
    // Declared before condition_, so it is built first and pool_.get() is ready when condition_ is
    // initialised.
    locktest::Pool pool_;
    util::Condition condition_{pool_.get()};
};

TEST_F(ConditionTest, SignalsGivenBeforeAnyWaitAreKeptAndCounted) {
    condition_.signal();
    condition_.signal();
    EXPECT_TRUE(condition_.wait(0));
    EXPECT_TRUE(condition_.wait(0));
    // Both pending signals are used up, so this wait times out and answers false.
    EXPECT_FALSE(condition_.wait(1000));
}

TEST_F(ConditionTest, UntimedWaitConsumesAPendingSignalAtOnce) {
    condition_.signal();
    condition_.wait();
    EXPECT_FALSE(condition_.wait(0));
}

TEST_F(ConditionTest, WaiterIsWokenBySignalFromAnotherThread) {
    std::atomic<bool> untimed{false};
    std::atomic<bool> timed{false};
    std::thread waiter([&] {
        condition_.wait();
        untimed.store(true);
        // Long enough never to run out in a passing run; a signal ends it.
        timed.store(condition_.wait(60000000));
    });
    // Gives the waiter time to block; without a signal its untimed wait must not have returned.
    locktest::pauseBriefly();
    EXPECT_FALSE(untimed.load());
    condition_.signal();
    ASSERT_TRUE(locktest::eventually([&] { return untimed.load(); }));
    condition_.signal();
    waiter.join();
    EXPECT_TRUE(timed.load());
    EXPECT_FALSE(condition_.wait(0));
}

TEST_F(ConditionTest, EverySignalIsConsumedExactlyOnceAcrossThreads) {
    const int signals = 2000;
    std::atomic<int> consumed{0};
    std::thread consumer([&] {
        for (int i = 0; i < signals / 2; ++i) {
            condition_.wait();
            consumed.fetch_add(1);
        }
    });
    std::thread timedConsumer([&] {
        int own = 0;
        while (own < signals / 2) {
            // A timeout just retries; only a successful wait counts toward this thread's 1000.
            if (condition_.wait(1000)) {
                ++own;
                consumed.fetch_add(1);
            }
        }
    });
    std::thread producer([&] {
        for (int i = 0; i < signals; ++i) {
            condition_.signal();
        }
    });
    producer.join();
    consumer.join();
    timedConsumer.join();
    EXPECT_EQ(signals, consumed.load());
    EXPECT_FALSE(condition_.wait(0));
}

}  // namespace
