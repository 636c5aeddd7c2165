/*
 * Tests a hash map that lives in a child pool of its owner's APR pool, with text, fixed-size,
 * pair, id and C-string keys, and a set built on it. The tests cover replacing in place, removing,
 * clearing, copying keys and values out of caller buffers, matching by exact bytes, and removing
 * the current entry during iteration. SpyLock, attached with setLock, counts how often and how
 * deeply each operation takes the lock and records when the map destroys it. A real mutex then
 * guards four threads putting at once.
 */
#include <apr_pools.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/HashMap.h"
#include "util/HashSet.h"
#include "util/Mutex.h"
#include "util/Pair.h"
#include "util/SimpleStringCache.h"
#include "util/String.h"

namespace {

using util::String;
using TextMap = util::HashMap<String, String>;

// A re-entrant lock that records how deeply it is held, so tests can see which operations
// run under it and that nested operations take it again.
class SpyLock : public util::Lock {
public:
    // destroyed points at a flag the test owns, so the lock's deletion can still be seen after the
    // map is gone.
    SpyLock(apr_pool_t* pool, std::atomic<bool>* destroyed)
        : util::Lock("spy"), inner_(pool), destroyed_(destroyed) {}
    ~SpyLock() override { destroyed_->store(true); }

    void lock() override {
        // depth and takes change only while inner_ is held, and unlock lowers depth before
        // releasing, so the counters are never updated unguarded.
        inner_.lock();
        ++depth;
        ++takes;
        if (depth > maxDepth) {
            maxDepth = depth;
        }
    }
    void unlock() override {
        --depth;
        inner_.unlock();
    }

    // Current nesting, deepest nesting seen and total lock calls; a put that nests a lookup
    // reaches depth 2 only if inner_ lets the holding thread lock again.
    int depth = 0;
    int maxDepth = 0;
    int takes = 0;

private:
    util::Mutex inner_;
    std::atomic<bool>* destroyed_;
};

class HashMapTest : public ::testing::Test {
protected:
    util::AprPool pool_{static_cast<apr_pool_t*>(nullptr), "HashMapTest"};
};

TEST_F(HashMapTest, PutReplacesValueOfPresentKeyAndKeepsOneEntry) {
    TextMap map(pool_, "");
    map.put("key", "first");
    map.put("key", "second");
    ASSERT_EQ(1u, map.size());
    ASSERT_NE(nullptr, map.get("key"));
    EXPECT_STREQ("second", map.get("key")->c_str());
    EXPECT_EQ(nullptr, map.get("other"));
}

TEST_F(HashMapTest, ReplacingKeepsTheEntryInPlace) {
    TextMap map(pool_);
    map.put("key", "first");
    // Address of the only entry, compared after a second put to show that the entry object was
    // reused, not replaced.
    TextMap::Entry* before = &*map.begin();
    map.put("key", "second");
    EXPECT_EQ(before, &*map.begin());
}

TEST_F(HashMapTest, RemoveDropsPresentKeyAndIgnoresAbsentOne) {
    TextMap map(pool_);
    map.put("a", "1");
    map.put("b", "2");
    EXPECT_FALSE(map.remove("absent"));
    EXPECT_EQ(2u, map.size());
    EXPECT_TRUE(map.remove("a"));
    EXPECT_EQ(nullptr, map.get("a"));
    EXPECT_STREQ("2", map.get("b")->c_str());
    EXPECT_EQ(1u, map.size());
    // A removed key can come back.
    map.put("a", "3");
    EXPECT_STREQ("3", map.get("a")->c_str());
}

TEST_F(HashMapTest, ClearEmptiesTheTableWhichStaysUsable) {
    TextMap map(pool_);
    for (int i = 0; i < 200; ++i) {
        map.put(String::valueOf(i), "v");
    }
    map.clear();
    EXPECT_TRUE(map.isEmpty());
    EXPECT_EQ(map.end(), map.begin());
    map.put("again", "x");
    EXPECT_EQ(1u, map.size());
}

TEST_F(HashMapTest, KeepsCopiesOfKeysAndValuesThatWrapCallerBuffers) {
    TextMap map(pool_);
    char keyBuffer[] = "key";
    char valueBuffer[] = "value";
    String key;
    key.wrapBuffer(keyBuffer);
    String value;
    value.wrapBuffer(valueBuffer);
    map.put(key, value);
    // Overwrites the caller's buffers after the put; the map must answer from its own copies.
    std::memcpy(keyBuffer, "xyz", 3);
    std::memcpy(valueBuffer, "VALUE", 5);
    ASSERT_NE(nullptr, map.get("key"));
    EXPECT_STREQ("value", map.get("key")->c_str());
    EXPECT_EQ(nullptr, map.get("xyz"));
}

TEST_F(HashMapTest, TextKeysCompareByExactBytes) {
    // The text type's own equality skips white space; the table must not.
    TextMap map(pool_);
    map.put("a b", "spaced");
    map.put("ab", "plain");
    EXPECT_EQ(2u, map.size());
    EXPECT_STREQ("spaced", map.get("a b")->c_str());
    EXPECT_STREQ("plain", map.get("ab")->c_str());
}

TEST_F(HashMapTest, FixedSizeKeysAreMatchedByTheirBytes) {
    util::HashMap<unsigned int, String> byNumber(pool_);
    byNumber.put(7u, "seven");
    byNumber.put(0x70000u, "big");
    EXPECT_STREQ("seven", byNumber.get(7u)->c_str());
    EXPECT_STREQ("big", byNumber.get(0x70000u)->c_str());
    EXPECT_EQ(nullptr, byNumber.get(8u));

    util::HashMap<util::Pair<int, int>, int> byPair(pool_);
    byPair.put(util::Pair<int, int>(1, 2), 12);
    // Pairs with the same members in swapped order are different keys.
    byPair.put(util::Pair<int, int>(2, 1), 21);
    EXPECT_EQ(12, *byPair.get(util::Pair<int, int>(1, 2)));
    EXPECT_EQ(21, *byPair.get(util::Pair<int, int>(2, 1)));

    util::HashMap<util::SimpleStringCache::Id, String> byId(pool_);
    byId.put(util::SimpleStringCache::Id(0x7FFF), "last");
    EXPECT_STREQ("last", byId.get(util::SimpleStringCache::Id(0x7FFF))->c_str());
    EXPECT_EQ(nullptr, byId.get(util::SimpleStringCache::NO_ID));
}

TEST_F(HashMapTest, CTextKeysMatchByContentAndRefuseNull) {
    util::HashMap<const char*, int> map(pool_);
    static const char stored[] = "name";
    map.put(stored, 1);
    char elsewhere[] = "name";
    ASSERT_NE(nullptr, map.get(elsewhere));
    EXPECT_EQ(1, *map.get(elsewhere));
    // A null key finds nothing, removes nothing and cannot be stored; the failed put leaves the
    // size at 1.
    EXPECT_EQ(nullptr, map.get(nullptr));
    EXPECT_FALSE(map.remove(nullptr));
    EXPECT_THROW(map.put(nullptr, 2), util::IllegalStateException);
    EXPECT_EQ(1u, map.size());
}

TEST_F(HashMapTest, WalkVisitsEveryEntryOnceAndMayRemoveTheCurrentOne) {
    TextMap map(pool_);
    std::set<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        String key = String::valueOf(i);
        map.put(key, key);
        expected.insert(key.c_str());
    }
    std::set<std::string> seen;
    for (auto it = map.begin(); it != map.end();) {
        TextMap::Entry& entry = *it;
        // Advances before removing, so removing the current entry never touches the iterator in
        // use.
        ++it;
        EXPECT_TRUE(seen.insert(entry.key.c_str()).second);
        EXPECT_STREQ(entry.key.c_str(), entry.value.c_str());
        // Removes keys whose text sorts at or after "50": "50", "6" and "99" go, while "5" and
        // "49" stay.
        if (std::strcmp(entry.key.c_str(), "50") >= 0) {
            map.remove(entry.key);
        }
    }
    EXPECT_EQ(expected, seen);
    for (const TextMap::Entry& entry : map) {
        EXPECT_LT(std::strcmp(entry.key.c_str(), "50"), 0);
    }
}

TEST_F(HashMapTest, AttachedLockGuardsEveryOperationAndGoesWithTheMap) {
    std::atomic<bool> destroyed{false};
    {
        TextMap map(pool_);
        SpyLock* lock = new SpyLock(map.getPool(), &destroyed);
        map.setLock(lock);
        map.put("k", "v");
        // put looks the key up under the lock it already holds.
        EXPECT_EQ(2, lock->maxDepth);
        EXPECT_EQ(0, lock->depth);
        int before = lock->takes;
        EXPECT_NE(nullptr, map.get("k"));
        map.remove("k");
        map.size();
        // get, remove and size take the lock once each, without nesting.
        EXPECT_EQ(before + 3, lock->takes);
        EXPECT_EQ(0, lock->depth);
        EXPECT_FALSE(destroyed.load());
    }
    // Leaving the scope destroyed the map, which destroyed the lock set on it.
    EXPECT_TRUE(destroyed.load());
}

TEST_F(HashMapTest, LockedMapTakesConcurrentWriters) {
    util::HashMap<unsigned int, unsigned int> map(pool_);
    // The map keeps this mutex and destroys it with itself, as the previous test shows for
    // SpyLock.
    map.setLock(new util::Mutex(map.getPool(), "HashMapMutex"));
    const unsigned perThread = 500;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&map, t] {
            for (unsigned i = 0; i < perThread; ++i) {
                unsigned key = t * perThread + i;
                map.put(key, key * 2);
                map.put(key % 7, 0);  // every thread also fights over a few shared keys
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Keys 0 to 1999 appear once each; the shared keys 0 to 6 are among them, so the size is
    // exactly 2000.
    EXPECT_EQ(4u * perThread, map.size());
    // Starts at 7, because every thread also writes 0 to keys 0 to 6, so their final values depend
    // on timing.
    for (unsigned key = 7; key < 4 * perThread; ++key) {
        ASSERT_NE(nullptr, map.get(key));
        EXPECT_EQ(key * 2, *map.get(key));
    }
}

TEST_F(HashMapTest, PoolIsAChildOfTheOwnersPoolUnderItsName) {
    TextMap map(pool_, "Named");
    EXPECT_STREQ("Named", map.getAprPool().getName().c_str());
    // The map's pool is made under the fixture's pool.
    EXPECT_EQ(pool_.getPool(), apr_pool_parent_get(map.getPool()));
}

TEST_F(HashMapTest, HashSetAnswersByContent) {
    util::HashSet<const char*> set(pool_);
    static const char* const rules[] = {"com", "co.uk", "github.io"};
    for (const char* rule : rules) {
        set.add(rule);
    }
    // Adding an element already present leaves the size at 3.
    set.add(rules[0]);
    EXPECT_EQ(3u, set.size());
    std::string copy = "co.uk";
    EXPECT_TRUE(set.contains(copy.c_str()));
    EXPECT_FALSE(set.contains("uk"));
    EXPECT_FALSE(set.contains(nullptr));
    // A set comes with a mutex named HashMapMutex on its map without the caller setting one.
    ASSERT_NE(nullptr, set.getMap().getLock());
    EXPECT_STREQ("HashMapMutex", set.getMap().getLock()->getName());
    EXPECT_EQ(pool_.getPool(), apr_pool_parent_get(set.getMap().getPool()));
}

}  // namespace
