// The agent's heap: the calls every own allocation goes through. Release deliverables bind them
// to the private allocator (tests/deliverables load those); here, as in every sanitizer build,
// they are the C library's, so the sanitizers see each block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "util/Memory.h"

namespace {

TEST(MemoryTest, BlocksAreDistinctWritableAndKeepTheirBytesWhenResized) {
    // Size 0 still gives a block of its own, which freeMemory takes back.
    void* none = util::allocateMemory(0);
    void* other = util::allocateMemory(0);
    ASSERT_NE(nullptr, none);
    ASSERT_NE(nullptr, other);
    EXPECT_NE(none, other);
    util::freeMemory(none);
    util::freeMemory(other);

    char* block = static_cast<char*>(util::allocateMemory(16));
    ASSERT_NE(nullptr, block);
    std::memcpy(block, "0123456789abcdef", 16);
    block = static_cast<char*>(util::reallocateMemory(block, 1 << 20));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0, std::memcmp(block, "0123456789abcdef", 16));
    block[(1 << 20) - 1] = 'z';
    block = static_cast<char*>(util::reallocateMemory(block, 4));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0, std::memcmp(block, "0123", 4));
    util::freeMemory(block);
}

TEST(MemoryTest, NullBlocksAllocateAndAreIgnored) {
    void* block = util::reallocateMemory(nullptr, 8);
    ASSERT_NE(nullptr, block);
    util::freeMemory(block);
    util::freeMemory(nullptr);
}

TEST(MemoryTest, ExhaustionAnswersNullAndLeavesTheBlockAlone) {
    EXPECT_EQ(nullptr, util::allocateMemory(SIZE_MAX / 2));
    char* block = static_cast<char*>(util::allocateMemory(4));
    ASSERT_NE(nullptr, block);
    std::memcpy(block, "abc", 4);
    EXPECT_EQ(nullptr, util::reallocateMemory(block, SIZE_MAX / 2));
    EXPECT_STREQ("abc", block);
    util::freeMemory(block);
}

TEST(MemoryTest, TheDeleterGivesTheBlockBack) {
    std::unique_ptr<char, util::MemoryDeleter> block(static_cast<char*>(util::allocateMemory(32)));
    ASSERT_NE(nullptr, block.get());
    block.get()[31] = 'x';
}

TEST(MemoryTest, TestBuildsUseTheCLibrary) { EXPECT_STREQ("C library", util::memoryAllocatorName()); }

}  // namespace
