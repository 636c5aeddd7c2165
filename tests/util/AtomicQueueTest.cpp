#include "util/AtomicQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/AprPool.h"

namespace {

TEST(AtomicQueueTest, FirstInFirstOutAroundTheRingAndRefusesWhenFull) {
    util::AprPool pool(nullptr, "test");
    util::AtomicQueue<int> queue(pool.getPool(), 3);
    int values[5] = {0, 1, 2, 3, 4};
    EXPECT_EQ(nullptr, queue.pop());
    // Several rounds, so the indexes wrap.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(queue.push(&values[i])) << round << "/" << i;
        }
        EXPECT_FALSE(queue.push(&values[4]));
        EXPECT_EQ(4u, queue.size());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(&values[i], queue.pop());
        }
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(nullptr, queue.pop());
        queue.push(&values[0]);
        queue.pop();
    }
}

TEST(AtomicQueueTest, APopulationPassedBetweenThreadsIsNeitherLostNorDoubled) {
    util::AprPool pool(nullptr, "test");
    const int count = 64;
    std::vector<int> items(count);
    util::AtomicQueue<int> from(pool.getPool(), count);
    util::AtomicQueue<int> to(pool.getPool(), count);
    for (int& item : items) {
        from.push(&item);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                if (int* item = from.pop()) {
                    ++*item;
                    ASSERT_TRUE(to.push(item));
                }
                if (int* item = to.pop()) {
                    ASSERT_TRUE(from.push(item));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(static_cast<size_t>(count), from.size() + to.size());
}

}  // namespace
