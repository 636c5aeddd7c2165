/*
 * Checks util::Pool, which hands out objects made by a factory and keeps released ones for reuse,
 * last in first out. It grows its capacity as releases fill it and trims back to half its limit
 * when a release would pass that limit. A counting factory and a type that counts its live
 * instances let each test see what the pool creates, keeps and deletes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "util/Factory.h"
#include "util/Pool.h"

namespace {

// Counts the objects alive, so the test sees exactly which ones a pool deletes.
struct Counted {
    // Shared by every test in this file, so each count below assumes earlier tests left no objects
    // alive.
    static int alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

struct CountingFactory : util::DefaultFactory<Counted> {
    int created = 0;
    int destroyed = 0;
    Counted* create() override {
        ++created;
        return util::DefaultFactory<Counted>::create();
    }
    // Counts calls and deletes nothing, so Counted::alive shows only the pool's own deletions.
    void destroy() override { ++destroyed; }
};

TEST(PoolTest, AcquireReusesTheLastReleasedObject) {
    CountingFactory factory;
    {
        util::Pool<Counted> pool(&factory, 100, 128);
        Counted* a = pool.acquire();
        Counted* b = pool.acquire();
        EXPECT_EQ(2, factory.created);
        pool.release(a);
        pool.release(b);
        EXPECT_EQ(b, pool.acquire());
        EXPECT_EQ(a, pool.acquire());
        EXPECT_EQ(2, factory.created);
        // recycle puts a back as release does, and the null release is ignored, so the pool holds
        // two.
        pool.recycle(a);
        pool.release(b);
        pool.release(nullptr);
        EXPECT_EQ(2u, pool.getCount());
    }
    // The pool's end deletes what it holds and calls destroy once.
    EXPECT_EQ(0, Counted::alive);
    EXPECT_EQ(1, factory.destroyed);
}

TEST(PoolTest, GrowsToTheLimitThenTrimsToHalf) {
    CountingFactory factory;
    util::Pool<Counted> pool(&factory, 100, 128);
    std::vector<Counted*> out;
    for (int i = 0; i < 129; ++i) {
        out.push_back(pool.acquire());
    }
    for (int i = 0; i < 100; ++i) {
        pool.release(out[i]);
    }
    EXPECT_EQ(100u, pool.getCapacity());
    pool.release(out[100]);
    // Releasing the 101st object over a capacity of 100 lifts the capacity straight to the limit
    // of 128 rather than doubling it to 200.
    EXPECT_EQ(128u, pool.getCapacity());
    EXPECT_EQ(101u, pool.getCount());
    for (int i = 101; i < 128; ++i) {
        pool.release(out[i]);
    }
    EXPECT_EQ(128u, pool.getCount());
    EXPECT_EQ(129, Counted::alive);
    // The 129th goes, and with it the objects at indexes 64 to 127.
    pool.release(out[128]);
    EXPECT_EQ(64u, pool.getCount());
    EXPECT_EQ(64, Counted::alive);
    // The bottom half stays: the last one below the cut comes back first.
    EXPECT_EQ(out[63], pool.acquire());
    pool.release(out[63]);
}

TEST(PoolTest, SmallPoolsGrowByDoubling) {
    CountingFactory factory;
    util::Pool<Counted> pool(&factory, 1, 128);
    std::vector<Counted*> out;
    for (int i = 0; i < 5; ++i) {
        out.push_back(pool.acquire());
    }
    // Starting at 1 with limit 128, the first release fits, the second doubles to 2 and the third
    // to 4. The fourth fits, and the fifth doubles to 8.
    const uint64_t capacities[] = {1, 2, 4, 4, 8};
    for (int i = 0; i < 5; ++i) {
        pool.release(out[i]);
        EXPECT_EQ(capacities[i], pool.getCapacity()) << i;
    }
}

TEST(PoolTest, DefaultFactoryMakesDefaultObjectsAndOwnsNothing) {
    util::DefaultFactory<std::vector<int>> factory;
    std::vector<int>* made = factory.create();
    EXPECT_TRUE(made->empty());
    // The factory hands the object to the caller, so the test deletes it itself before destroy.
    delete made;
    factory.destroy();
}

}  // namespace
