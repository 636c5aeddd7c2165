/*
 * Tests two text caches. SimpleStringCache hands out numeric ids in turn, maps ids back to texts,
 * wraps round to id 0 after 0x8000 ids while evicting the text that held the reused id, and must
 * give every thread the same id for a text. StringCache interns texts into one shared copy with a
 * use count, finds entries by content on release, and keeps counts of entries, reuses and bytes
 * held.
 */
#include <apr_pools.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "util/AprPool.h"
#include "util/SimpleStringCache.h"
#include "util/String.h"
#include "util/StringCache.h"

namespace {

using Id = util::SimpleStringCache::Id;

class SimpleStringCacheTest : public ::testing::Test {
protected:
    // Hands out ids to n fresh texts "t0", "t1", ...
    void fill(int n) {
        for (int i = 0; i < n; ++i) {
            cache_.getId(name(i).c_str());
        }
    }
    static std::string name(int i) { return "t" + std::to_string(i); }

    util::AprPool pool_{static_cast<apr_pool_t*>(nullptr), "SimpleStringCacheTest"};
    util::SimpleStringCache cache_{pool_};
};

TEST_F(SimpleStringCacheTest, HandsOutIdsInTurnAndKeepsThem) {
    // find only looks up and answers -1 for an unknown text; getId assigns the next id on first
    // sight and returns that same id afterwards.
    EXPECT_EQ(-1, cache_.find("cpu").value);
    EXPECT_EQ(0, cache_.getId("cpu").value);
    EXPECT_EQ(1, cache_.getId("memory").value);
    EXPECT_EQ(0, cache_.getId("cpu").value);
    EXPECT_EQ(0, cache_.find("cpu").value);
    EXPECT_EQ(2, cache_.getId("disk").value);
    util::String text;
    ASSERT_TRUE(cache_.getText(Id(1), text));
    EXPECT_STREQ("memory", text.c_str());
    // Id 3 has not been handed out yet, so getText answers false.
    EXPECT_FALSE(cache_.getText(Id(3), text));
}

TEST_F(SimpleStringCacheTest, WrappedIdEvictsTheTextThatHeldIt) {
    // 0x8000 texts take ids 0 to 0x7FFF, the whole range before the numbering wraps.
    fill(0x8000);
    EXPECT_EQ(0x7FFF, cache_.find(name(0x7FFF).c_str()).value);
    EXPECT_EQ(0x8000u, cache_.size());

    // The next new text wraps to id 0 and takes it from "t0", which leaves the cache, so the size
    // stays at 0x8000.
    EXPECT_EQ(0, cache_.getId("newcomer").value);
    EXPECT_EQ(-1, cache_.find(name(0).c_str()).value);
    EXPECT_EQ(1, cache_.find(name(1).c_str()).value);
    util::String text;
    ASSERT_TRUE(cache_.getText(Id(0), text));
    EXPECT_STREQ("newcomer", text.c_str());
    EXPECT_EQ(0x8000u, cache_.size());

    // The evicted text comes back under the next id, evicting in turn.
    EXPECT_EQ(1, cache_.getId(name(0).c_str()).value);
    EXPECT_EQ(-1, cache_.find(name(1).c_str()).value);
}

TEST_F(SimpleStringCacheTest, ClearKeepsTheNumbering) {
    fill(5);
    // clear empties the entries but not the counter: after ids 0 to 4 the next text gets 5.
    cache_.clear();
    EXPECT_EQ(0u, cache_.size());
    EXPECT_EQ(-1, cache_.find(name(0).c_str()).value);
    EXPECT_EQ(5, cache_.getId(name(0).c_str()).value);
}

TEST_F(SimpleStringCacheTest, ThreadsAgreeOnIds) {
    const int texts = 200;
    // Each thread writes only its own row, so the rows need no locking; the cache is the only
    // shared state.
    std::vector<std::vector<int16_t>> seen(4, std::vector<int16_t>(texts));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &seen] {
            for (int i = 0; i < texts; ++i) {
                // Offsets 0, 37, 74 and 111 make the threads meet the same text at different
                // moments, so first sight of a text races between them.
                int index = (i + t * 37) % texts;  // each thread starts elsewhere
                seen[t][index] = cache_.getId(name(index).c_str()).value;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 200 texts give exactly 200 entries, so no text was added twice under two ids.
    EXPECT_EQ(static_cast<size_t>(texts), cache_.size());
    std::vector<bool> used(texts, false);
    for (int i = 0; i < texts; ++i) {
        for (int t = 1; t < 4; ++t) {
            EXPECT_EQ(seen[0][i], seen[t][i]);
        }
        // Every id must lie in 0 to 199 and be used once, since these 200 texts are the first this
        // cache has seen.
        ASSERT_GE(seen[0][i], 0);
        ASSERT_LT(seen[0][i], texts);
        EXPECT_FALSE(used[seen[0][i]]);
        used[seen[0][i]] = true;
    }
}

class StringCacheTest : public ::testing::Test {
protected:
    util::StringCache cache_;
};

TEST_F(StringCacheTest, InternSharesOneCountedCopy) {
    // Two separate buffers with equal text show interning by content: both calls return one copy
    // that is neither caller's buffer.
    char first[] = "request.uri";
    char second[] = "request.uri";
    const char* a = cache_.intern(first);
    const char* b = cache_.intern(second);
    EXPECT_EQ(a, b);
    EXPECT_NE(first, a);
    EXPECT_STREQ("request.uri", a);
    // One entry, one reuse from the second intern, and 12 bytes: 11 characters plus the
    // terminator.
    EXPECT_EQ(1, cache_.getEntryCount());
    EXPECT_EQ(1, cache_.getReuseCount());
    EXPECT_EQ(12, cache_.getTotalBytes());

    // Release finds the entry by content, so any pointer to equal text counts; two interns need
    // two releases before the entry goes.
    cache_.release("request.uri");
    EXPECT_EQ(1, cache_.getEntryCount());
    cache_.release(second);
    EXPECT_EQ(0, cache_.getEntryCount());
    EXPECT_EQ(0, cache_.getTotalBytes());
    // Gone for good: a further release is a stranger's.
    cache_.release(first);
    EXPECT_EQ(0, cache_.getEntryCount());
}

TEST_F(StringCacheTest, LengthSelectsThePrefix) {
    // Only the first 3 bytes are taken, so "abc" (4 bytes) and "abcdef" (7 bytes) are separate
    // entries, and the next line interns "abc" a second time.
    const char* abc = cache_.intern("abcdef", 3);
    EXPECT_STREQ("abc", abc);
    EXPECT_EQ(abc, cache_.intern("abc"));
    EXPECT_NE(abc, cache_.intern("abcdef"));
    EXPECT_EQ(2, cache_.getEntryCount());
    EXPECT_EQ(4 + 7, cache_.getTotalBytes());
    // Releases take a length too: "abcxyz" with 3 means "abc", and -1 means up to the terminator,
    // so these two releases balance the two interns of "abc".
    cache_.release("abcxyz", 3);
    cache_.release("abc", -1);
    EXPECT_EQ(1, cache_.getEntryCount());
    EXPECT_EQ(7, cache_.getTotalBytes());
}

TEST_F(StringCacheTest, StrangersAndNullChangeNothing) {
    cache_.intern("kept");
    cache_.release("never");
    cache_.release(nullptr);
    EXPECT_EQ(nullptr, cache_.intern(nullptr));
    EXPECT_EQ(1, cache_.getEntryCount());
    // "kept" is 4 characters plus the terminator; the unknown and null releases and the null
    // intern changed no counter.
    EXPECT_EQ(5, cache_.getTotalBytes());
    EXPECT_EQ(0, cache_.getReuseCount());
}

TEST_F(StringCacheTest, DestructionFreesHeldTexts) {
    // The sanitizer build reports a leak if the held copies outlive the cache.
    util::StringCache cache;
    for (int i = 0; i < 100; ++i) {
        cache.intern(std::to_string(i).c_str());
    }
    EXPECT_EQ(100, cache.getEntryCount());
}

}  // namespace
