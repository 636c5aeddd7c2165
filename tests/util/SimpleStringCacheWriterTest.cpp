#include <apr_pools.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "util/AprPool.h"
#include "util/AutoLock.h"
#include "util/Mutex.h"
#include "util/SimpleStringCacheWriter.h"

namespace {

using Writer = util::SimpleStringCacheWriter<agent::communication::EventBuffer>;

class SimpleStringCacheWriterTest : public ::testing::Test {
protected:
    util::AprPool pool_{static_cast<apr_pool_t*>(nullptr), "SimpleStringCacheWriterTest"};
    Writer cache_{pool_};
};

TEST_F(SimpleStringCacheWriterTest, TellsWhenATextMustBeAnnounced) {
    bool isNew = false;
    EXPECT_EQ(0, cache_.getId("cpu", isNew).value);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(0, cache_.getId("cpu", isNew).value);
    EXPECT_FALSE(isNew);
    // The plain lookup of the cache is still there and shares the numbering.
    EXPECT_EQ(1, cache_.getId("memory").value);
    EXPECT_EQ(1, cache_.getId("memory", isNew).value);
    EXPECT_FALSE(isNew);

    // After a clear every text is announced again, under a new id.
    cache_.clear();
    EXPECT_EQ(0u, cache_.size());
    EXPECT_EQ(2, cache_.getId("cpu", isNew).value);
    EXPECT_TRUE(isNew);
}

TEST_F(SimpleStringCacheWriterTest, TextEvictedByWrappedIdsIsNewAgain) {
    bool isNew = false;
    for (int i = 0; i <= util::SimpleStringCache::MAX_ID; ++i) {
        cache_.getId(("t" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(0, cache_.getId("late", isNew).value);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(1, cache_.getId("t0", isNew).value);
    EXPECT_TRUE(isNew);
}

TEST_F(SimpleStringCacheWriterTest, ClearWaitsForTheWriterFillingABuffer) {
    bool isNew = false;
    std::atomic<bool> cleared{false};
    std::thread clearer;
    {
        util::AutoLock<util::Mutex> writing(&cache_.getWriterLock());
        // Re-entrant: the writer looks texts up while it holds the lock.
        ASSERT_EQ(0, cache_.getId("disk", isNew).value);
        clearer = std::thread([this, &cleared] {
            cache_.clear();
            cleared = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(cleared.load());
        EXPECT_EQ(0, cache_.find("disk").value);
    }
    clearer.join();
    EXPECT_TRUE(cleared.load());
    EXPECT_EQ(-1, cache_.find("disk").value);
}

TEST(SimpleStringCacheWriterLifetime, LivesAndDiesWithinItsParentPool) {
    // The sanitizer build reports a leak or a use after free if the writer's own pool and lock
    // outlive or die before the cache's.
    util::AprPool parent(static_cast<apr_pool_t*>(nullptr), "parent");
    for (int round = 0; round < 3; ++round) {
        Writer cache(parent);
        bool isNew = false;
        cache.getId("net", isNew);
        EXPECT_TRUE(isNew);
    }
}

}  // namespace
