/*
 * Tests the AprPool wrapper and the free pool helpers: root and child pools, the abort function
 * that turns one failure code into std::bad_alloc, nested APR initialisation and the error-string
 * helpers. aprPoolCreate installs aprPoolAbort when no abort function is given, while AprPool
 * passes none. So a wrapper pool only gets the throwing behaviour by inheriting it from a parent
 * made through aprPoolCreate.
 */
#include "util/AprPool.h"

#include <apr_strings.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

using util::AprPool;

// A distinct abort function whose address the creation test compares against; it is never called.
int recordingAbort(int code) { return code; }

TEST(AprPoolTest, RootAndChildPools) {
    AprPool root(nullptr, "Test_root");
    ASSERT_NE(nullptr, root.getPool());
    EXPECT_STREQ("Test_root", root.getName().c_str());

    // A wrapper converts to apr_pool_t*, so it can serve as a parent here and be passed straight
    // to apr_pstrdup below.
    AprPool child(root, "Test_child");
    EXPECT_EQ(root.getPool(), apr_pool_parent_get(child.getPool()));
    AprPool grandchild(child.getPool(), "");
    EXPECT_EQ(child.getPool(), apr_pool_parent_get(grandchild.getPool()));
    EXPECT_STREQ("", grandchild.getName().c_str());

    char* text = apr_pstrdup(child, "allocated in the child");
    EXPECT_STREQ("allocated in the child", text);
}

TEST(AprPoolTest, AbortTurnsOutOfMemoryIntoBadAlloc) {
    // Code 12 throws bad_alloc; other codes, 22 and 0 here, come back unchanged.
    EXPECT_THROW(util::aprPoolAbort(12), std::bad_alloc);
    EXPECT_EQ(22, util::aprPoolAbort(22));
    EXPECT_EQ(0, util::aprPoolAbort(0));
}

TEST(AprPoolTest, CreateInstallsTheAbortFunctionWhenNoneIsGiven) {
    apr_pool_t* pool = nullptr;
    ASSERT_EQ(APR_SUCCESS, util::aprPoolCreate(&pool, nullptr, nullptr, nullptr));
    EXPECT_EQ(&util::aprPoolAbort, apr_pool_abort_get(pool));
    apr_pool_destroy(pool);

    ASSERT_EQ(APR_SUCCESS, util::aprPoolCreate(&pool, nullptr, recordingAbort, nullptr));
    EXPECT_EQ(&recordingAbort, apr_pool_abort_get(pool));
    apr_pool_destroy(pool);
}

TEST(AprPoolTest, OwnedPoolsAreMadeWithoutAnAbortFunction) {
    // The wrapper passes none; a child takes over whatever its parent has (APR's rule).
    AprPool root(nullptr, "Test_root");
    EXPECT_EQ(nullptr, apr_pool_abort_get(root.getPool()));
    AprPool child(root, "Test_child");
    EXPECT_EQ(nullptr, apr_pool_abort_get(child.getPool()));

    apr_pool_t* guarded = nullptr;
    ASSERT_EQ(APR_SUCCESS, util::aprPoolCreate(&guarded, nullptr, nullptr, nullptr));
    {
        AprPool underGuarded(guarded, "Test_inherits");
        EXPECT_EQ(&util::aprPoolAbort, apr_pool_abort_get(underGuarded.getPool()));
    }
    apr_pool_destroy(guarded);
}

TEST(AprPoolTest, ImpossibleAllocationInAGuardedPoolRaisesBadAlloc) {
    // A size that overflows APR's rounding fails inside APR without asking the C allocator.
    // Volatile: a visible constant this size is itself a compile-time error.
    volatile apr_size_t size = ~static_cast<apr_size_t>(0);
    const apr_size_t impossible = size;

    AprPool plain(nullptr, "Test_plain");
    // Without an abort function, APR reports the failed allocation by returning null.
    EXPECT_EQ(nullptr, apr_palloc(plain.getPool(), impossible));

    apr_pool_t* guarded = nullptr;
    ASSERT_EQ(APR_SUCCESS, util::aprPoolCreate(&guarded, nullptr, nullptr, nullptr));
    // With aprPoolAbort installed, the same failure throws instead of returning.
    EXPECT_THROW(apr_palloc(guarded, impossible), std::bad_alloc);
    // The pool stays usable afterwards.
    EXPECT_STREQ("still fine", apr_pstrdup(guarded, "still fine"));
    apr_pool_destroy(guarded);
}

TEST(AprPoolTest, InitializeNestsWithTheRunningOne) {
    // The test program has APR running already, so this call nests inside that initialisation.
    ASSERT_EQ(APR_SUCCESS, util::aprInitialize());
    util::aprTerminate();  // balances the nested initialisation only
    AprPool stillUsable(nullptr, "after");
    EXPECT_NE(nullptr, stillUsable.getPool());
}

TEST(AprPoolTest, ErrorStrings) {
    // For a system error number the text is strerror's; the WithCode form appends the number in
    // parentheses, " (2)" for ENOENT here.
    EXPECT_STREQ(std::strerror(ENOENT), util::aprErrorString(ENOENT).c_str());
    util::String expected(std::strerror(ENOENT));
    expected.append(" (2)");
    EXPECT_STREQ(expected.c_str(), util::aprErrorStringWithCode(ENOENT).c_str());
    char aprText[256];
    // APR's own status codes are turned into text by apr_strerror.
    apr_strerror(APR_TIMEUP, aprText, sizeof(aprText));
    EXPECT_STREQ(aprText, util::aprErrorString(APR_TIMEUP).c_str());
}

}  // namespace
