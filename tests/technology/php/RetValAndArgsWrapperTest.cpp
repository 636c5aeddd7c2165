// The pooled text buffers of captured values and the cut of built value texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "technology/php/common/PhpAgentUtils.h"
#include "technology/php/common/RetValAndArgsWrapper.h"

TEST(RetValAndArgsWrapperTest, BuffersHoldTheMaximumAndItsZero) {
    RetValAndArgsWrapperFactory factory;
    EXPECT_EQ(250, factory.getMaxValueLength());
    std::unique_ptr<RetValAndArgsWrapper> buffer(factory.create());
    EXPECT_EQ(251u, buffer->getSize());
    factory.setMaxValueLength(-5);
    EXPECT_EQ(0, factory.getMaxValueLength()) << "a negative length counts as 0";
    buffer.reset(factory.create());
    EXPECT_EQ(1u, buffer->getSize());
}

TEST(RetValAndArgsWrapperTest, PoolHalvesAtThe129thRelease) {
    RetValAndArgsWrapperFactory factory(8);
    RetValAndArgsWrapperPool pool(&factory);
    EXPECT_EQ(1u, pool.getCapacity());
    std::vector<RetValAndArgsWrapper*> taken;
    for (int i = 0; i < 129; ++i) {
        taken.push_back(pool.acquire());
    }
    for (int i = 0; i < 128; ++i) {
        pool.release(taken[i]);
    }
    EXPECT_EQ(128u, pool.getCount());
    EXPECT_EQ(128u, pool.getCapacity());
    pool.release(taken[128]);
    EXPECT_EQ(64u, pool.getCount()) << "the released buffer and the upper half are freed";
    // The lower half is what comes back: the buffers released first.
    RetValAndArgsWrapper* again = pool.acquire();
    EXPECT_EQ(taken[63], again);
    pool.release(again);
}

TEST(RetValAndArgsWrapperTest, TruncateCutsToExactlyTheMaximum) {
    struct Case {
        const char* text;
        size_t maximum;
        char closing;
        const char* expected;
    };
    const Case cases[] = {
        {"[1, 2, 3, 4]", 9, ']', "[1, 2...]"},  // 12 characters keep 5, then "..." and the bracket
        {"[1, 2]", 10, ']', "[1, 2]"},          // not longer than the cut position
        {"[1, 2, 3]", 9, ']', "[1, 2...]"},     // a text the builder cut at the maximum gets its mark
        {"object(A)#1 (0)", 10, '}', "object...}"},
        {"resource(5) of type (stream)", 16, ')', "resource(5) ...)"},
        {"abcdef", 3, ']', "abc"},  // no room for the ellipsis: a plain cut
        {"abcdef", 0, ']', ""},
        {"abcdef", 4, ']', "...]"},
        {"abcdef", 4, '\0', "abcd"},  // no closing character: cut at the maximum
        {"abc", 4, '\0', "abc"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        PhpAgentUtils::truncate(text, c.maximum, c.closing);
        EXPECT_EQ(c.expected, text) << c.text << " at " << c.maximum;
        EXPECT_LE(text.size(), c.maximum);
    }
}
