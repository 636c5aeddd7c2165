/*
 * Checks how the util exception types build, bound and keep their messages, and the throwing
 * allocators in util/Memory.h. AprException throws only for a non-success status, and its text
 * comes from apr_strerror, optionally placed into a printf-style format. ConnectionError formats a
 * message of its own alongside a code that survives copying and assignment. An out-of-range
 * exception built from a util::String keeps its text after that String changes or is destroyed.
 * The allocators throw std::bad_alloc instead of returning null, including when count times size
 * would overflow.
 */
#include <apr_errno.h>
#include <apr_strings.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/Exceptions.h"
#include "util/Memory.h"

namespace {

TEST(AprExceptionTest, SuccessIsNeverThrown) {
    EXPECT_NO_THROW(util::AprException::throwOnError(APR_SUCCESS));
    // With APR_SUCCESS nothing is thrown, so the format is never used.
    EXPECT_NO_THROW(util::AprException::throwOnErrorWithMessage("x %s", APR_SUCCESS));
}

TEST(AprExceptionTest, TextIsAprsAndStableAcrossCalls) {
    char expected[512];
    apr_strerror(APR_TIMEUP, expected, sizeof(expected));
    try {
        util::AprException::throwOnError(APR_TIMEUP);
        FAIL() << "not thrown";
    } catch (const util::AprException& e) {
        EXPECT_EQ(APR_TIMEUP, e.getStatus());
        const char* first = e.what();
        EXPECT_STREQ(expected, first);
        // Repeated what() calls return the same pointer, not a new buffer each time.
        EXPECT_EQ(first, e.what());
    }
}

TEST(AprExceptionTest, MessageFormatCarriesAprTextAndIsBounded) {
    char reason[512];
    apr_strerror(APR_ENOENT, reason, sizeof(reason));
    try {
        util::AprException::throwOnErrorWithMessage("Could not create APR pool: %s", APR_ENOENT);
        FAIL() << "not thrown";
    } catch (const util::AprException& e) {
        EXPECT_EQ(std::string("Could not create APR pool: ") + reason, e.what());
        EXPECT_EQ(APR_ENOENT, e.getStatus());
    }
    // 700 characters plus the expanded reason exceed the message space, so the text is cut to 511
    // characters.
    std::string longFormat(700, 'x');
    longFormat += "%s";
    try {
        util::AprException::throwOnErrorWithMessage(longFormat.c_str(), APR_ENOENT);
        FAIL() << "not thrown";
    } catch (const util::AprException& e) {
        EXPECT_EQ(511u, std::strlen(e.what()));
    }
}

TEST(ConnectionErrorTest, FormsCopiesAndBounds) {
    // printf-style formatting; the code is stored apart from the text.
    util::ConnectionError formatted(111, "%s, %d, %s", "connect()/apr_socket_connect()", 111,
                                    "Connection refused");
    EXPECT_EQ(111, formatted.getCode());
    EXPECT_STREQ("connect()/apr_socket_connect(), 111, Connection refused", formatted.what());

    std::string huge(5000, 'a');
    util::ConnectionError cut(7, "%s", huge.c_str());
    // A 5000-character text is cut to 2047 characters, both through the format constructor and
    // through the text-only one.
    EXPECT_EQ(2047u, std::strlen(cut.what()));
    EXPECT_EQ(7, cut.getCode());
    util::ConnectionError fromText(huge.c_str());
    EXPECT_EQ(2047u, std::strlen(fromText.what()));

    // Copying and assignment carry both the code and the text.
    util::ConnectionError copy(cut);
    EXPECT_EQ(cut.getCode(), copy.getCode());
    EXPECT_STREQ(cut.what(), copy.what());
    util::ConnectionError assigned("other", 1);
    assigned = formatted;
    EXPECT_EQ(111, assigned.getCode());
    EXPECT_STREQ(formatted.what(), assigned.what());
}

TEST(FoundationExceptionsTest, FixedTexts) {
    EXPECT_STREQ("interrupted", util::InterruptedException().what());
    EXPECT_STREQ("Out of range", util::OutOfRangeException("Out of range").what());
    EXPECT_STREQ("Illegal state", util::IllegalStateException("Illegal state").what());
    EXPECT_STREQ("Unable to parse version", util::GenericError("Unable to parse version").what());
    // The text is the function name, " failed: ", then the number.
    EXPECT_STREQ("pthread_mutex_lock failed: 22", util::ErrnoException("pthread_mutex_lock", 22).what());
}

TEST(FoundationExceptionsTest, RuntimeOutOfRangeTextOutlivesItsSource) {
    util::OutOfRangeException* copy = nullptr;
    {
        util::String text;
        text.format("Bitset index %d out of range (size %d)", 9, 8);
        // The exception is built from text, then text is changed and goes out of scope before
        // copy->what() is read, so the exception must hold its own copy.
        util::OutOfRangeException original(text);
        text.append("changed");
        copy = new util::OutOfRangeException(original);
    }
    EXPECT_STREQ("Bitset index 9 out of range (size 8)", copy->what());
    delete copy;
}

TEST(FoundationExceptionsTest, ThrowingAllocators) {
    void* block = util::mallocOrThrow(16);
    std::memset(block, 'x', 16);
    // Growing the block keeps its first 16 bytes.
    block = util::reallocOrThrow(block, 64);
    EXPECT_EQ('x', static_cast<char*>(block)[15]);
    util::freeMemory(block);
    char* text = util::strdupOrThrow("abc");
    EXPECT_STREQ("abc", text);
    util::freeMemory(text);
    // A null source gives an allocated empty string, which is still released with freeMemory.
    char* empty = util::strdupOrThrow(nullptr);
    EXPECT_STREQ("", empty);
    util::freeMemory(empty);
    void* zeroed = util::callocOrThrow(4, 4);
    // 4 x 4 = 16 bytes, all zero; index 15 is the last one.
    EXPECT_EQ(0, static_cast<unsigned char*>(zeroed)[15]);
    util::freeMemory(zeroed);
    // Half of the size range cannot be allocated, and the failure comes as std::bad_alloc.
    EXPECT_THROW(util::mallocOrThrow(static_cast<size_t>(-1) / 2), std::bad_alloc);
    // count x size beyond what a size can hold is refused, not wrapped into a small block.
    EXPECT_THROW(util::callocOrThrow(static_cast<size_t>(-1) / 2, 4), std::bad_alloc);
}

}  // namespace
