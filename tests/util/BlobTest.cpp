/*
 * Tests Blob, a byte buffer that sizes new storage to one and a half times the length it needs,
 * rounded down. clear keeps a capacity of 31 but frees one of 33. truncate shrinks only below half
 * the capacity. Sizes or positions out of range raise OutOfRangeException and change nothing,
 * including source ranges that reach into the Blob's own spare room. The tests also cover insert,
 * erase, swap, searches, substrings and equality by content.
 */
#include "util/Blob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "util/Exceptions.h"

namespace {

using util::Blob;

Blob blobOf(const std::string& text) { return Blob(text.data(), text.size()); }

std::string contents(const Blob& blob) {
    return std::string(reinterpret_cast<const char*>(blob.getData()), static_cast<size_t>(blob.getLength()));
}

TEST(BlobTest, ConstructorsSizeToOneAndAHalf) {
    Blob empty;
    EXPECT_EQ(0, empty.getLength());
    EXPECT_EQ(0, empty.getCapacity());
    EXPECT_EQ(nullptr, empty.getData());

    Blob sized(size_t(10));
    EXPECT_EQ(10, sized.getLength());
    // Ten bytes are sized to 10 * 1.5 = 15.
    EXPECT_EQ(15, sized.getCapacity());

    Blob fromText(util::String("ab\0cd", 5));
    EXPECT_EQ(std::string("ab\0cd", 5), contents(fromText));
    // The five bytes, with the zero inside, give 5 * 1.5 = 7.5, rounded down to 7.
    EXPECT_EQ(7, fromText.getCapacity());

    const unsigned char raw[] = {1, 2, 3, 4};
    Blob fromBytes(raw, sizeof(raw));
    EXPECT_EQ(4, fromBytes.getLength());
    EXPECT_EQ(6, fromBytes.getCapacity());

    Blob copy(fromBytes);
    EXPECT_EQ(fromBytes, copy);
    // The copy gets its own array, sized 4 * 1.5 = 6.
    EXPECT_EQ(6, copy.getCapacity());
    EXPECT_NE(fromBytes.getData(), copy.getData());
}

TEST(BlobTest, TruncateShrinksOnlyWhenMostlyEmpty) {
    Blob blob(std::string(100, 'x').data(), 100);
    ASSERT_EQ(150, blob.getCapacity());
    const unsigned char* before = blob.getData();
    // 80 is above half of 150, so the array is kept.
    blob.truncate(80);
    EXPECT_EQ(80, blob.getLength());
    EXPECT_EQ(150, blob.getCapacity());
    EXPECT_EQ(before, blob.getData());
    blob.truncate(75);  // exactly half: still kept
    EXPECT_EQ(150, blob.getCapacity());
    // 40 is below half, so the storage is rebuilt at 40 * 1.5 = 60.
    blob.truncate(40);
    EXPECT_EQ(40, blob.getLength());
    EXPECT_EQ(60, blob.getCapacity());
    EXPECT_EQ(std::string(40, 'x'), contents(blob));
    blob.truncate(41);  // beyond the length: nothing
    EXPECT_EQ(40, blob.getLength());
}

TEST(BlobTest, SmallArraysAreNeverGivenBack) {
    Blob small(std::string(21, 's').data(), 21);
    ASSERT_EQ(31, small.getCapacity());
    const unsigned char* before = small.getData();
    small.clear();
    EXPECT_EQ(0, small.getLength());
    EXPECT_EQ(31, small.getCapacity());
    EXPECT_EQ(before, small.getData());

    Blob larger(std::string(22, 'l').data(), 22);
    // Twenty-two bytes give 33, just over the 31 kept above, and clear frees this array entirely.
    ASSERT_EQ(33, larger.getCapacity());
    larger.clear();
    EXPECT_EQ(0, larger.getCapacity());
    EXPECT_EQ(nullptr, larger.getData());
}

TEST(BlobTest, AssignReusesTheArrayWhenItFits) {
    Blob blob = blobOf("0123456789");
    ASSERT_EQ(15, blob.getCapacity());
    const unsigned char* before = blob.getData();
    // Fifteen bytes fit the capacity of 15, so the same array is reused.
    blob.assign("abcdefghijklmno", 15);
    EXPECT_EQ(before, blob.getData());
    EXPECT_EQ("abcdefghijklmno", contents(blob));
    // 16 exceeds 15, so a new array of 16 * 1.5 = 24 is taken.
    blob.assign("abcdefghijklmnop", 16);
    EXPECT_EQ(24, blob.getCapacity());
    EXPECT_EQ("abcdefghijklmnop", contents(blob));
}

TEST(BlobTest, AssignFromItsOwnBytes) {
    Blob blob = blobOf("0123456789");
    blob.assign(blob.getData() + 4, 5);  // overlapping move
    EXPECT_EQ("45678", contents(blob));
    blob.assign(blob.getData(), static_cast<size_t>(blob.getLength()));
    EXPECT_EQ("45678", contents(blob));
}

TEST(BlobTest, BadSizesAndPositionsRaiseAndTouchNothing) {
    Blob blob = blobOf("0123456789");
    const unsigned char* before = blob.getData();
    const int64_t capacity = blob.getCapacity();

    EXPECT_THROW(blob.assign(blob.getData() + 8, 5), util::OutOfRangeException);   // runs past the length
    EXPECT_THROW(blob.assign(blob.getData() + 12, 1), util::OutOfRangeException);  // in the spare room
    EXPECT_THROW(blob.assign("x", SIZE_MAX), util::OutOfRangeException);           // negative size
    // SIZE_MAX as a length raises at construction too.
    EXPECT_THROW(Blob(SIZE_MAX), util::OutOfRangeException);
    // Position 11 is past the length of 10. Inserting at the length itself is allowed, as the
    // Insert test shows.
    EXPECT_THROW(blob.insert(11, blobOf("x")), util::OutOfRangeException);
    // An end before the start raises.
    EXPECT_THROW(blob.erase(5, 3), util::OutOfRangeException);

    EXPECT_EQ(before, blob.getData());
    EXPECT_EQ(capacity, blob.getCapacity());
    EXPECT_EQ("0123456789", contents(blob));
}

TEST(BlobTest, AssignmentOperatorShrinks) {
    Blob big(std::string(100, 'b').data(), 100);
    Blob small = blobOf("0123456789");
    // Assignment rebuilds to the source length, 10 * 1.5 = 15, down from 150.
    big = small;
    EXPECT_EQ("0123456789", contents(big));
    EXPECT_EQ(15, big.getCapacity());
    Blob& alias = big;
    // Self-assignment keeps the contents.
    big = alias;
    EXPECT_EQ("0123456789", contents(big));
}

TEST(BlobTest, AppendGrowsToOneAndAHalfOfTheTotal) {
    Blob blob = blobOf("0123456789");
    blob.append(blobOf("abcde"));  // 15 fits in 15
    EXPECT_EQ(15, blob.getCapacity());
    // 16 exceeds 15, so the Blob grows to 16 * 1.5 = 24.
    blob.append(blobOf("f"));
    EXPECT_EQ(24, blob.getCapacity());
    EXPECT_EQ("0123456789abcdef", contents(blob));
    EXPECT_EQ("xy", contents(blobOf("x") + blobOf("y")));
    // Adding an empty Blob leaves the other side's bytes as they were.
    EXPECT_EQ("x", contents(blobOf("x") + Blob()));
}

TEST(BlobTest, Insert) {
    struct Case {
        size_t position;
        const char* expected;
    };
    for (const Case& c : {Case{0, "XYabcd"}, Case{2, "abXYcd"}, Case{4, "abcdXY"}}) {
        Blob roomy = blobOf("abcd");  // capacity 6: in place
        roomy.insert(c.position, blobOf("XY"));
        EXPECT_EQ(c.expected, contents(roomy));
        Blob tight = blobOf("abcd");
        tight.insert(c.position, blobOf("XYZ"));  // 7 > 6: rebuilt
        // The expected text is the two-byte case with Z placed after XY.
        EXPECT_EQ(std::string(c.expected).insert(c.position + 2, "Z"), contents(tight));
    }
}

TEST(BlobTest, InsertItselfIntoItself) {
    Blob blob = blobOf("abcd");
    blob.truncate(2);  // "ab" with room for 6
    // The length of 4 still fits the capacity of 6, so the insert is done in place while reading
    // from the same array, and the inserted part is the old "ab".
    blob.insert(1, blob);
    EXPECT_EQ("aabb", contents(blob));
    blob.insert(2, blob);  // rebuilt
    EXPECT_EQ("aaaabbbb", contents(blob));
    blob.append(blob);
    EXPECT_EQ("aaaabbbbaaaabbbb", contents(blob));
}

TEST(BlobTest, Erase) {
    Blob blob = blobOf("0123456789");
    // The arguments are a start and an end one past the last removed byte, so erase(2, 5) removes
    // bytes 2, 3 and 4.
    blob.erase(2, 5);
    EXPECT_EQ("0156789", contents(blob));
    blob.erase(3, 3);
    EXPECT_EQ("0156789", contents(blob));
    blob.erase(4, 100);  // to past the end: truncate
    EXPECT_EQ("0156", contents(blob));
    // A start past the length removes nothing.
    blob.erase(10, 100);
    EXPECT_EQ("0156", contents(blob));
}

TEST(BlobTest, SwapExchangesEverything) {
    Blob a = blobOf("aaaa");
    Blob b(std::string(50, 'b').data(), 50);
    const unsigned char* aData = a.getData();
    a.swap(b);
    // Capacities travel with the arrays: b's 50 bytes gave 75 and a's 4 gave 6.
    EXPECT_EQ(75, a.getCapacity());
    EXPECT_EQ(6, b.getCapacity());
    EXPECT_EQ(aData, b.getData());
    EXPECT_EQ("aaaa", contents(b));
}

TEST(BlobTest, Searches) {
    Blob blob = blobOf("Hello, World");
    EXPECT_EQ(4, blob.indexOf(static_cast<unsigned char>('o')));
    // The second argument is the start position, so the next 'o' after index 4 is found at 8.
    EXPECT_EQ(8, blob.indexOf(static_cast<unsigned char>('o'), 5));
    EXPECT_EQ(-1, blob.indexOf(static_cast<unsigned char>('z')));
    // Starting at the length finds nothing.
    EXPECT_EQ(-1, blob.indexOf(static_cast<unsigned char>('H'), 12));

    EXPECT_EQ(7, blob.indexOf(util::String("World")));
    EXPECT_EQ(-1, blob.indexOf(util::String("world")));
    EXPECT_EQ(-1, blob.indexOf(util::String("World"), 8));
    // An empty pattern matches at a start before the length, but not at the length itself.
    EXPECT_EQ(3, blob.indexOf(util::String(""), 3));
    EXPECT_EQ(-1, blob.indexOf(util::String(""), 12));
    EXPECT_EQ(-1, blobOf("ab").indexOf(util::String("abc")));
    // Zero bytes are compared like any others, so the match is at 2.
    EXPECT_EQ(2, blobOf(std::string("a\0b\0c", 5)).indexOf(util::String("b\0c", 3)));

    EXPECT_EQ(7, blob.indexOfIgnoreCase(util::String("wORLD")));
    EXPECT_EQ(0, blob.indexOfIgnoreCase(util::String("hello")));
    // From start 1, "Hello" can no longer match.
    EXPECT_EQ(-1, blob.indexOfIgnoreCase(util::String("hello"), 1));

    EXPECT_TRUE(blob.startsWith(util::String("Hell")));
    EXPECT_TRUE(blob.startsWith(util::String("")));
    EXPECT_FALSE(blob.startsWith(util::String("hell")));
    // A prefix longer than the Blob does not match.
    EXPECT_FALSE(blobOf("He").startsWith(util::String("Hell")));
}

TEST(BlobTest, SubstringsAndLeft) {
    Blob blob = blobOf("0123456789");
    EXPECT_EQ("789", contents(Blob::substring(blob, 7)));
    EXPECT_EQ("", contents(Blob::substring(blob, 10)));
    // A start at or past the length gives an empty Blob instead of raising.
    EXPECT_EQ("", contents(Blob::substring(blob, 11)));
    EXPECT_EQ("234", contents(Blob::substring(blob, 2, 5)));
    // An end past the length is clamped, so 8 to 100 gives "89".
    EXPECT_EQ("89", contents(Blob::substring(blob, 8, 100)));
    // An end before the start gives an empty Blob.
    EXPECT_EQ("", contents(Blob::substring(blob, 5, 4)));
    EXPECT_EQ("", contents(Blob::substring(blob, 11, 12)));
    EXPECT_EQ("012", contents(Blob::left(blob, 3)));
    // Asking left for more than the length returns everything.
    EXPECT_EQ("0123456789", contents(Blob::left(blob, 30)));
}

TEST(BlobTest, Equality) {
    EXPECT_TRUE(blobOf("abc") == blobOf("abc"));
    EXPECT_TRUE(blobOf("abc") != blobOf("abd"));
    EXPECT_TRUE(blobOf("abc") != blobOf("ab"));
    // A default Blob equals one built from no bytes.
    EXPECT_TRUE(Blob() == blobOf(""));
}

}  // namespace
