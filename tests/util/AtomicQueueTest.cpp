/*
 * Tests a bounded FIFO of pointers. push refuses when the queue is full and pop returns nullptr
 * when it is empty. A queue built with capacity n holds n + 1 items, and a batch push places what
 * fits and then returns false. A last case moves items between two queues from several threads and
 * checks that none are lost or doubled.
 */
#include "util/AtomicQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>


namespace {

TEST(AtomicQueueTest, FirstInFirstOutAroundTheRingAndRefusesWhenFull) {
    // Room for the three and one more slot of the ring.
    util::AtomicQueue<int> queue(3);
    int values[5] = {0, 1, 2, 3, 4};
    EXPECT_EQ(nullptr, queue.pop());
    // Several rounds, so the indexes wrap.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(queue.push(&values[i])) << round << "/" << i;
        }
        // The fifth push is refused and the size stays at 4.
        EXPECT_FALSE(queue.push(&values[4]));
        EXPECT_EQ(4u, queue.size());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(&values[i], queue.pop());
        }
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(nullptr, queue.pop());
        // One push and one pop shift the start of the next round by a slot, so each round begins
        // at a different place in the ring.
        queue.push(&values[0]);
        queue.pop();
    }
}

TEST(AtomicQueueTest, BatchesKeepTheOrderAndStopAtTheEnds) {
    util::AtomicQueue<int> queue(4);
    int values[6] = {0, 1, 2, 3, 4, 5};
    int* in[6] = {&values[0], &values[1], &values[2], &values[3], &values[4], &values[5]};
    EXPECT_TRUE(queue.pushMany(in, 3));
    // Capacity 4 keeps a fifth slot: two of the three fit.
    EXPECT_FALSE(queue.pushMany(in + 3, 3));
    EXPECT_EQ(5u, queue.size());
    int* out[8] = {};
    EXPECT_EQ(2u, queue.popMany(out, 2));
    EXPECT_EQ(&values[0], out[0]);
    EXPECT_EQ(&values[1], out[1]);
    size_t after = 0;
    // after receives the size once the push is in: 5 pushed, minus 2 popped, plus 1 gives 4.
    EXPECT_TRUE(queue.push(&values[5], &after));
    EXPECT_EQ(4u, after);
    // Asking for 8 returns only the 4 present, in order.
    EXPECT_EQ(4u, queue.popMany(out, 8));
    EXPECT_EQ(&values[2], out[0]);
    EXPECT_EQ(&values[3], out[1]);
    EXPECT_EQ(&values[4], out[2]);
    EXPECT_EQ(&values[5], out[3]);
    EXPECT_EQ(0u, queue.popMany(out, 8));
}

TEST(AtomicQueueTest, APopulationPassedBetweenThreadsIsNeitherLostNorDoubled) {
    const int count = 64;
    std::vector<int> items(count);
    // Each queue can hold all 64 items, so pushing an item popped from the other queue never finds
    // it full, which the ASSERT_TRUE calls depend on.
    util::AtomicQueue<int> from(count);
    util::AtomicQueue<int> to(count);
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
    // Once all threads are joined, every item must sit in one of the two queues, so the two sizes
    // add up to the starting count.
    EXPECT_EQ(static_cast<size_t>(count), from.size() + to.size());
}

}  // namespace
