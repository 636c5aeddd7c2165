#include "util/AprPool.h"

#include <apr_strings.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

using util::AprPool;

int recordingAbort(int code) { return code; }

TEST(AprPoolTest, RootAndChildPools) {
    AprPool root(nullptr, "Test_root");
    ASSERT_NE(nullptr, root.getPool());
    EXPECT_STREQ("Test_root", root.getName().c_str());

    AprPool child(root, "Test_child");
    EXPECT_EQ(root.getPool(), apr_pool_parent_get(child.getPool()));
    AprPool grandchild(child.getPool(), "");
    EXPECT_EQ(child.getPool(), apr_pool_parent_get(grandchild.getPool()));
    EXPECT_STREQ("", grandchild.getName().c_str());

    char* text = apr_pstrdup(child, "allocated in the child");
    EXPECT_STREQ("allocated in the child", text);
}

TEST(AprPoolTest, AbortTurnsOutOfMemoryIntoBadAlloc) {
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

TEST(AprPoolTest, InitializeNestsWithTheRunningOne) {
    ASSERT_EQ(APR_SUCCESS, util::aprInitialize());
    util::aprTerminate();  // balances the nested initialisation only
    AprPool stillUsable(nullptr, "after");
    EXPECT_NE(nullptr, stillUsable.getPool());
}

TEST(AprPoolTest, ErrorStrings) {
    EXPECT_STREQ(std::strerror(ENOENT), util::aprErrorString(ENOENT).c_str());
    util::String expected(std::strerror(ENOENT));
    expected.append(" (2)");
    EXPECT_STREQ(expected.c_str(), util::aprErrorStringWithCode(ENOENT).c_str());
    char aprText[256];
    apr_strerror(APR_TIMEUP, aprText, sizeof(aprText));
    EXPECT_STREQ(aprText, util::aprErrorString(APR_TIMEUP).c_str());
}

}  // namespace
