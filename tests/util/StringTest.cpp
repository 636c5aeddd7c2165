/*
 * Checks util::String through GoogleTest, grouped by area: copy-on-write sharing, comparison,
 * access and search, editing, split, join and wildcard matching, formatting, number and byte
 * conversions, and size limits. The CopyIsolation suite runs each edit lambda against both sides
 * of a shared copy, first after copy construction and then after copy assignment. Most other tests
 * are tables of case structs walked in a loop, with the case text streamed into each failure
 * message so the failing row can be found. toVector turns the ArrayList results of split into
 * std::vector so EXPECT_EQ can compare whole lists at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "util/ArrayList.h"
#include "util/Exceptions.h"
#include "util/String.h"

namespace {

using util::String;

// Copies each element through c_str and length rather than as a C string, so an element holding a
// NUL byte keeps all its bytes when compared.
std::vector<std::string> toVector(const util::ArrayList<String>& list) {
    std::vector<std::string> result;
    for (const String& s : list) {
        result.emplace_back(s.c_str(), static_cast<size_t>(s.length()));
    }
    return result;
}

// ---- copy on write ----------------------------------------------------------------------

struct EditCase {
    // Serves both as the failure message text and as the generated test name suffix, so it must be
    // unique and contain only letters, digits and underscores.
    const char* name;
    std::function<void(String&)> edit;
};

// Fixture holding no state; each parameter supplies one edit to try against a shared
// representation.
class CopyIsolation : public ::testing::TestWithParam<EditCase> {};

// Both directions are tested because either object may hold the shared representation; an edit on
// one side must detach it before writing.
TEST_P(CopyIsolation, EditingOneSideNeverShowsInTheOther) {
    const EditCase& c = GetParam();
    {
        String original("  Hello World  ");
        String copy(original);
        c.edit(original);
        EXPECT_STREQ("  Hello World  ", copy.c_str()) << c.name << " changed the copy";
        // 15 is the length of "  Hello World  ": two leading spaces, eleven characters, two
        // trailing spaces.
        EXPECT_EQ(15, copy.length());
    }
    {
        String original("  Hello World  ");
        String copy;
        // Assignment takes a different path from the copy constructor: the copy first holds the
        // empty representation and must swap it for the shared one.
        copy = original;
        c.edit(copy);
        EXPECT_STREQ("  Hello World  ", original.c_str()) << c.name << " changed the original";
        EXPECT_EQ(15, original.length());
    }
}

// The name generator returns info.param.name directly, so GoogleTest names each case, for example
// AllEdits/CopyIsolation.EditingOneSideNeverShowsInTheOther/trim.
INSTANTIATE_TEST_SUITE_P(
    AllEdits, CopyIsolation,
    ::testing::Values(
        EditCase{"append", [](String& s) { s.append("!"); }},
        EditCase{"appendChar", [](String& s) { s += 'x'; }},
        EditCase{"appendSelf", [](String& s) { s.append(s); }},
        EditCase{"insert", [](String& s) { s.insert(2, String("<>")); }},
        EditCase{"trim", [](String& s) { s.trim(); }},
        EditCase{"toLowerCase", [](String& s) { s.toLowerCase(); }},
        EditCase{"toUpperCase", [](String& s) { s.toUpperCase(); }},
        EditCase{"setLengthShorter", [](String& s) { s.setLength(3); }},
        EditCase{"setLengthZero", [](String& s) { s.setLength(0); }},
        EditCase{"fill", [](String& s) { s.fill('z', 4); }},
        EditCase{"clear", [](String& s) { s.clear(); }},
        EditCase{"replaceString", [](String& s) { s.replace(String("o"), String("0")); }},
        EditCase{"replaceChar", [](String& s) { s.replace('l', 'L'); }},
        EditCase{"format", [](String& s) { s.format("%d", 42); }},
        EditCase{"getBuffer", [](String& s) { s.getBuffer()[2] = '#'; }},
        EditCase{"appendBytes", [](String& s) {
                     // Appends bytes 1 and 2 in hex with a ':' separator, a write that must also
                     // detach the shared text.
                     const unsigned char b[] = {1, 2};
                     s.appendBytes(b, 2, true, ":");
                 }}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// Eight threads each run 20000 rounds of copy, assign and copy again on two shared
// representations, so the reference count is raised and dropped from many threads at once.
TEST(StringSharingTest, CopiesAcrossThreadsKeepTheCountRight) {
    // Every thread copies, assigns and drops the same representations; a wrong count shows as
    // a use after free or a leak under the sanitizers.
    String shared("shared text that is long enough to live on the heap");
    String other("another shared text");
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&]() {
            for (int i = 0; i < 20000; ++i) {
                String a(shared);
                String b = other;
                b = a;
                String c(b);
                if (!c.equals(shared)) {
                    mismatches.fetch_add(1);
                }
                // i & 63 is zero every 64th round; with i from 0 to 19999 that is i = 0, 64, ...,
                // 19968, giving 313 private writes per thread.
                if ((i & 63) == 0) {
                    c.append("x");  // a write makes a private copy; the shared one stays intact
                    // One appended "x" must give exactly one more byte than the shared text; any
                    // other length means the write reached the shared array.
                    if (c.length() != shared.length() + 1) {
                        mismatches.fetch_add(1);
                    }
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(0, mismatches.load());
    // After all threads join, the source must still hold its text, which shows that no write went
    // into the shared array.
    EXPECT_STREQ("shared text that is long enough to live on the heap", shared.c_str());
}

// copyOf must return a new array even though the text is equal, while the copy constructor returns
// the very same c_str pointer.
TEST(StringSharingTest, CopyOfMakesOwnRepresentation) {
    String a("abc");
    String b = String::copyOf(a);
    EXPECT_NE(a.c_str(), b.c_str());
    EXPECT_TRUE(a.equals(b));
    String c(a);
    EXPECT_EQ(a.c_str(), c.c_str());
}

// Default construction, a null pointer, an empty literal and an explicit count of zero must all
// point at one shared empty array.
TEST(StringSharingTest, EmptyStringsAllocateNothingAndShareOneArray) {
    String a;
    String b(static_cast<const char*>(nullptr));
    String c("");
    // With a count of zero the "abc" bytes are ignored, and the result is the shared empty string.
    String d("abc", 0);
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a.c_str(), c.c_str());
    EXPECT_EQ(a.c_str(), d.c_str());
    EXPECT_EQ(0, a.length());
    EXPECT_EQ('\0', a.c_str()[0]);
}

// wrapBuffer makes c_str return the caller's array itself; length 8 is strlen("borrowed"). Every
// write afterwards must move the text into an owned array and never touch the borrowed one.
TEST(StringSharingTest, WrapBufferBorrowsUntilWritten) {
    char external[] = "borrowed";
    String s;
    s.wrapBuffer(external);
    EXPECT_EQ(external, s.c_str());
    EXPECT_EQ(8, s.length());
    String copy(s);
    s.append("!");
    EXPECT_STREQ("borrowed", external);
    EXPECT_STREQ("borrowed!", s.c_str());
    EXPECT_STREQ("borrowed", copy.c_str());

    // clear on a wrapped buffer must not write a NUL into the caller's array; the later append
    // then builds a new owned array.
    String cleared;
    cleared.wrapBuffer(external);
    cleared.clear();
    EXPECT_STREQ("borrowed", external);
    EXPECT_EQ(0, cleared.length());
    cleared.append("new");
    EXPECT_STREQ("new", cleared.c_str());
    EXPECT_STREQ("borrowed", external);

    // toUpperCase changes bytes in place, so it too must copy the borrowed text out before
    // writing.
    String upper;
    upper.wrapBuffer(external);
    upper.toUpperCase();
    EXPECT_STREQ("BORROWED", upper.c_str());
    EXPECT_STREQ("borrowed", external);
}

// fill('\0', 64) sizes an owned array; clear keeps it, and the two 10-byte appends, 20 bytes in
// all, are expected to fit, so c_str keeps the same address.
TEST(StringSharingTest, ClearKeepsAnUnsharedArrayForLaterAppends) {
    String s;
    s.fill('\0', 64);
    s.clear();
    const char* array = s.c_str();
    s.append("0123456789");
    s.append("0123456789");
    EXPECT_EQ(array, s.c_str());
    EXPECT_STREQ("01234567890123456789", s.c_str());
}

// The count constructor keeps the NUL byte, so length is 3, and append copies by length, so "x"
// plus the three bytes gives 4.
TEST(StringSharingTest, EmbeddedNulBytes) {
    String s("a\0b", 3);
    EXPECT_EQ(3, s.length());
    String appended("x");
    appended.append(s);
    EXPECT_EQ(4, appended.length());
    EXPECT_EQ(0, std::memcmp("xa\0b", appended.c_str(), 4));
    // Scanning operations stop at the first NUL.
    s.toUpperCase();
    // toUpperCase stops at the NUL at index 1, so the 'b' at index 2 stays lower case.
    EXPECT_EQ('b', s.charAt(2));
    s.replace('b', 'c');
    EXPECT_EQ('b', s.charAt(2));
}

// ---- comparison --------------------------------------------------------------------------

TEST(StringCompareTest, NaturalOrderEqualityIgnoresWhiteSpace) {
    // Equality needs equal lengths and then compares while skipping white space: "a b" and "ab "
    // both have length 3, so they match.
    EXPECT_TRUE(String("a b") == String("ab "));
    EXPECT_TRUE(String("a b").equals("ab "));
    // Lengths 2 and 3 differ, so the result is false before any bytes are compared.
    EXPECT_FALSE(String("ab") == String("a b"));  // lengths differ
    EXPECT_FALSE(String("ab").equals("a b"));
    EXPECT_FALSE(String("a b").equals("ab"));
    // equalsIgnoreCase keeps the same length rule: "ab" has length 2 and "A B" has length 3.
    EXPECT_FALSE(String("ab").equalsIgnoreCase("A B"));
    EXPECT_FALSE(String("a b").equalsIgnoreCase("AB"));
    EXPECT_FALSE(String("abc") == String("ABC"));
    EXPECT_TRUE(String("abc").equalsIgnoreCase(String("ABC")));
    EXPECT_TRUE(String("abc").equalsIgnoreCase("AbC"));
    // A null pointer compares unequal rather than raising.
    EXPECT_FALSE(String("abc").equals(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(String("abc").equalsIgnoreCase(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(String("") == String());
}

TEST(StringCompareTest, NaturalOrdering) {
    // Digit runs compare by numeric value, so 9 sorts before 10 even though '1' < '9' as bytes.
    EXPECT_LT(String("item9").compareTo(String("item10")), 0);
    EXPECT_GT(String("item10").compareTo(String("item9")), 0);
    // With a leading zero and a trailing space, "x01" is still expected to sort before "x1 ".
    EXPECT_LT(String("x01").compareTo(String("x1 ")), 0);
    EXPECT_EQ(0, String("abc").compareToIgnoreCase(String("ABC")));
    EXPECT_TRUE(String("file9") < String("file10"));
    // Bytes above 0x7f compare as signed chars and sort before ASCII.
    EXPECT_LT(String("\xc3").compareTo(String("a")), 0);
}

// endsWith uses the white-space-skipping comparison, so "x b" ends with "b ", while startsWith
// compares bytes exactly.
TEST(StringCompareTest, SuffixIsNaturalPrefixIsExact) {
    EXPECT_TRUE(String("abc").endsWith(String("")));
    EXPECT_TRUE(String("x b").endsWith(String("b ")));
    EXPECT_FALSE(String("b").endsWith(String("ab")));
    EXPECT_FALSE(String("a b").startsWith("ab"));
    EXPECT_FALSE(String("a b").startsWith(String("ab")));
    EXPECT_TRUE(String("abcdef").startsWith("cd", 2));
    // An offset of -1, an offset of 7 past length 6, or a prefix that runs past the end ("efg" at
    // 4) all give false rather than raising.
    EXPECT_FALSE(String("abcdef").startsWith("cd", -1));
    EXPECT_FALSE(String("abcdef").startsWith("ef", 7));
    EXPECT_FALSE(String("abcdef").startsWith("efg", 4));
    EXPECT_FALSE(String("abc").startsWith(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(String("abc").startsWith(""));
    // prefixEquals compares only the first n bytes, so "abcd" and "abxx" agree for n = 2 but not
    // for n = 3. An n longer than either string, or a negative n, gives false.
    EXPECT_TRUE(String("abcd").prefixEquals(String("abxx"), 2));
    EXPECT_FALSE(String("abcd").prefixEquals(String("abxx"), 3));
    EXPECT_FALSE(String("ab").prefixEquals(String("abc"), 3));
    EXPECT_FALSE(String("ab").prefixEquals(String("ab"), -1));
}

TEST(StringCompareTest, HashCode) {
    EXPECT_EQ(0, String().hashCode());
    // The hash is a polynomial with base 31: 'a' * 31 + 'b' = 97 * 31 + 98 = 3105.
    EXPECT_EQ('a' * 31 + 'b', String("ab").hashCode());
    // Bytes count as signed: 0xff is -1.
    EXPECT_EQ(-1, String("\xff").hashCode());
}

// ---- access and search -----------------------------------------------------------------

TEST(StringAccessTest, OutOfRangeAccessorsRaiseAndLeaveTheStringAlone) {
    String s("abcde");
    EXPECT_EQ('a', s.charAt(0));
    // charAt reads the byte as unsigned and returns 0xe9, unlike hashCode, which treats the same
    // kind of byte as signed.
    EXPECT_EQ(0xe9, String("\xe9").charAt(0));
    EXPECT_THROW(s.charAt(-1), util::OutOfRangeException);
    EXPECT_THROW(s.charAt(5), util::OutOfRangeException);
    EXPECT_THROW(s[5], util::OutOfRangeException);
    // substring(2, 1) fails because the end comes before the start; substring(0, 6) fails because
    // the end is past length 5.
    EXPECT_THROW(s.substring(2, 1), util::OutOfRangeException);
    EXPECT_THROW(s.substring(0, 6), util::OutOfRangeException);
    EXPECT_THROW(s.substring(-1), util::OutOfRangeException);
    EXPECT_THROW(s.setLength(-1), util::OutOfRangeException);
    EXPECT_THROW(s.fill('x', -1), util::OutOfRangeException);
    // Checks the message text; if no exception is thrown, nothing here fails.
    try {
        s.charAt(9);
    } catch (const util::OutOfRangeException& e) {
        EXPECT_STREQ("Out of range", e.what());
    }
    // None of the throwing calls above may leave a partial change behind.
    EXPECT_STREQ("abcde", s.c_str());
    // A start equal to the length is allowed and gives an empty string.
    EXPECT_EQ(0, s.substring(5).length());
    EXPECT_STREQ("bc", s.substring(1, 3).c_str());
    EXPECT_STREQ("cde", s.substring(2).c_str());
}

TEST(StringSearchTest, ForwardSearches) {
    String s("abcab");
    EXPECT_EQ(0, s.indexOf('a'));
    EXPECT_EQ(3, s.indexOf('a', 1));
    // Out-of-range starts (5 equals the length, and -1) return -1 rather than raising, unlike
    // charAt.
    EXPECT_EQ(-1, s.indexOf('a', 5));
    EXPECT_EQ(-1, s.indexOf('a', -1));
    EXPECT_EQ(-1, s.indexOf('z'));
    EXPECT_EQ(1, s.indexOf(String("bc")));
    EXPECT_EQ(3, s.indexOf(String("ab"), 1));
    EXPECT_EQ(-1, s.indexOf(String("ab"), 5));
    // An empty pattern is found at 0 in a non-empty text but gives -1 in an empty one.
    EXPECT_EQ(0, String("abc").indexOf(String("")));
    EXPECT_EQ(-1, String("").indexOf(String("")));
    EXPECT_EQ(2, String("xxABc").indexOfIgnoreCase(String("abC")));
    EXPECT_EQ(-1, String("xxABc").indexOfIgnoreCase(String("abC"), 3));
}

TEST(StringSearchTest, BackwardSearches) {
    String s("a/b/c");
    EXPECT_EQ(3, s.lastIndexOf('/'));
    // The start index itself is not searched: from 3 the '/' at index 3 is skipped and index 1 is
    // found, while from 4 index 3 is found.
    EXPECT_EQ(1, s.lastIndexOf('/', 3));
    EXPECT_EQ(3, s.lastIndexOf('/', 4));
    // A start of 5, equal to the length, gives -1, as does a start of 1, which leaves only the 'a'
    // at index 0.
    EXPECT_EQ(-1, s.lastIndexOf('/', 5));
    EXPECT_EQ(-1, s.lastIndexOf('/', -1));
    EXPECT_EQ(-1, s.lastIndexOf('/', 1));
    EXPECT_EQ(2, s.lastIndexOf(String("b/")));
    EXPECT_EQ(-1, s.lastIndexOf(String("")));
    EXPECT_EQ(-1, String("ab").lastIndexOf(String("abc")));
    EXPECT_EQ(0, String("abab").lastIndexOf(String("ab"), 1));
    EXPECT_EQ(2, String("abab").lastIndexOf(String("ab"), 3));
}

// ---- editing -----------------------------------------------------------------------------

TEST(StringEditTest, AppendAndInsert) {
    String s;
    // Empty and null appends are no-ops; each append returns the string, so the calls chain.
    s.append(String()).append(static_cast<const char*>(nullptr)).append("");
    EXPECT_EQ(0, s.length());
    s.append("ab").append(String("cd")).append('e');
    s += "f";
    s += String("g");
    s += 'h';
    EXPECT_STREQ("abcdefgh", s.c_str());
    // Appending '\0' is stored like any byte, so the length becomes 9.
    s.append('\0');
    EXPECT_EQ(9, s.length());

    String t("ace");
    t.insert(1, String("b"));
    t.insert(3, String("d"));
    // An index equal to the length (5 for "abcde") inserts at the end.
    t.insert(5, String("f"));
    EXPECT_STREQ("abcdef", t.c_str());
    // Indexes -1 and 7, past length 6, are ignored silently instead of raising.
    t.insert(-1, String("x"));
    t.insert(7, String("x"));
    EXPECT_STREQ("abcdef", t.c_str());
    String self("ab");
    self.append(self);
    EXPECT_STREQ("abab", self.c_str());
    String view("0123456789");
    // The appended bytes point into the string's own array; the three bytes from index 5 are
    // "567".
    view.append(view.c_str() + 5, 3);
    EXPECT_STREQ("0123456789567", view.c_str());
}

// Each case is scanned left to right, and the scan resumes after the inserted replacement; so
// "aaa" with a→aa stops at six a's, and each '%' in "%s%s" doubles exactly once.
TEST(StringEditTest, ReplaceNeverRescansInsertedText) {
    struct Case {
        const char* text;
        const char* target;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"ab-ab", "ab", "abab", "abab-abab"},
        {"xax", "x", "", "a"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"abc", "", "x", "abc"},  // an empty target changes nothing
        {"", "a", "b", ""},
        {"hello", "zz", "y", "hello"},
        {"%s%s", "%", "%%", "%%s%%s"},
    };
    for (const Case& c : cases) {
        String s(c.text);
        s.replace(String(c.target), String(c.replacement));
        EXPECT_STREQ(c.expected, s.c_str()) << c.text << " / " << c.target;
    }
    String s("aXbXc");
    s.replaceAll(String("X"), String("--"));
    EXPECT_STREQ("a--b--c", s.c_str());
    s.replace('-', '+');
    EXPECT_STREQ("a++b++c", s.c_str());
}

TEST(StringEditTest, CaseTrimLengthFill) {
    String s("MiXeD 12");
    s.toLowerCase();
    EXPECT_STREQ("mixed 12", s.c_str());
    s.toUpperCase();
    EXPECT_STREQ("MIXED 12", s.c_str());

    String t(" \t a b \n");
    // trim removes spaces, tabs and newlines from both ends but keeps the inner space.
    t.trim();
    EXPECT_STREQ("a b", t.c_str());
    String blanks("    ");
    blanks.trim();
    EXPECT_EQ(0, blanks.length());

    String u("abcdef");
    u.setLength(3);
    EXPECT_STREQ("abc", u.c_str());
    // Growing to 5 keeps "abc"; the two new bytes are written through getBuffer before the string
    // is read, so their first values are never checked.
    u.setLength(5);
    EXPECT_EQ(5, u.length());
    std::memcpy(u.getBuffer() + 3, "de", 2);
    EXPECT_STREQ("abcde", u.c_str());

    String f;
    f.fill('x', 3);
    EXPECT_STREQ("xxx", f.c_str());
    // A fill count of zero leaves an empty string.
    f.fill('x', 0);
    EXPECT_EQ(0, f.length());
}

// ---- split, join, wildcard -------------------------------------------------------------

TEST(StringSplitTest, SplitTable) {
    struct Case {
        const char* text;
        // A single character selects the char overload of split; longer strings use the
        // delimiter-set overload.
        const char* delimiters;  // one char means the char form
        bool trim;
        std::vector<std::string> expected;
    } cases[] = {
        {"a,,b,", ",", false, {"a", "", "b", ""}},
        {"", ",", false, {""}},
        {"abc", ",", false, {"abc"}},
        {" a , b", ",", true, {"a", "b"}},
        {"a;b,c", ";,", false, {"a", "b", "c"}},
        {" a ;b, c ", ";,", true, {"a", "b", "c"}},
        {"a;b", "", false, {"a;b"}},
    };
    for (const Case& c : cases) {
        util::ArrayList<String> out;
        // The "stale" entry checks that split empties the output list before adding parts.
        out.add(String("stale"));
        if (std::strlen(c.delimiters) == 1) {
            String(c.text).split(c.delimiters[0], c.trim, out);
        } else {
            String(c.text).split(c.delimiters, c.trim, out);
        }
        // Trailing and adjacent delimiters give empty parts ("a,,b," gives four), and an empty
        // text gives one empty part.
        EXPECT_EQ(c.expected, toVector(out)) << c.text;
    }
    util::ArrayList<String> out;
    // A null delimiter set returns the whole text as a single part, like the empty set in the
    // table.
    String("a b").split(static_cast<const char*>(nullptr), false, out);
    EXPECT_EQ(std::vector<std::string>{"a b"}, toVector(out));
}

TEST(StringSplitTest, JoinTable) {
    util::ArrayList<String> parts;
    EXPECT_EQ(0, String::join(',', parts, false).length());
    parts.add(String("a"));
    parts.add(String(""));
    parts.add(String("b"));
    // With the skip flag true, the "" element and its separator are left out; with false it gives
    // ",,".
    EXPECT_STREQ("a,b", String::join(',', parts, true).c_str());
    EXPECT_STREQ("a,,b", String::join(',', parts, false).c_str());
    util::ArrayList<String> empties;
    empties.add(String());
    empties.add(String());
    // Skipping every empty part leaves an empty result rather than a lone separator.
    EXPECT_STREQ("", String::join(',', empties, true).c_str());
}

TEST(StringWildcardTest, MatchTable) {
    struct Case {
        const char* text;
        const char* pattern;
        bool ignoreCase;
        bool wrap;
        bool expected;
    } cases[] = {
        {"abc", "a*c", false, false, true},    {"abc", "a?c", false, false, true},
        {"abc", "A*", false, false, false},    {"abc", "A*", true, false, true},
        {"abc", "b", false, false, false},     {"abc", "b", false, true, true},
        {"", "*", false, false, true},         {"ab", "??", false, false, true},
        {"ab", "???", false, false, false},    {"", "", false, false, true},
        {"a", "", false, false, false},        {"abcbd", "a*bd", false, false, true},
        {"abcbc", "a*bd", false, false, false}, {"aXbXc", "*X*X*", false, false, true},
        {"abc", "abc*", false, false, true},   {"abc", "ab", false, false, false},
        {"mississippi", "m*iss*ppi", false, false, true},
        {"/app/index.php", "*.PHP", true, false, true},
    };
    for (const Case& c : cases) {
        // '*' matches any run and '?' exactly one byte; wrap lets the pattern match anywhere ("b"
        // inside "abc"), and "abcbd" against "a*bd" needs '*' to retry past the first "b".
        EXPECT_EQ(c.expected, String(c.text).matchesWildcard(String(c.pattern), c.ignoreCase, c.wrap))
            << c.text << " vs " << c.pattern;
    }
}

// ---- formatting --------------------------------------------------------------------------

TEST(StringFormatTest, ShortLongAndEmpty) {
    String s;
    s.format("%s=%d", "port", 8001);
    EXPECT_STREQ("port=8001", s.c_str());
    // 9 is the length of "port=8001".
    EXPECT_EQ(9, s.length());

    // Outputs of 600 and 513 bytes check that long results come back whole.
    std::string long600(600, 'q');
    String big;
    big.format("%s", long600.c_str());
    EXPECT_EQ(600, big.length());
    EXPECT_EQ(long600, big.c_str());

    String exact;
    std::string long513(513, 'r');
    exact.format("%s", long513.c_str());
    EXPECT_EQ(long513, exact.c_str());

    String empty("was here");
    // An empty format replaces old text with an empty string.
    empty.format("");
    EXPECT_EQ(0, empty.length());
    EXPECT_STREQ("", empty.c_str());

    // The string's own text may be an argument.
    String self("abc");
    // Arguments point into the string's own array, so they must stay readable until formatting is
    // finished.
    self.format("%s/%s", self.c_str(), self.c_str());
    EXPECT_STREQ("abc/abc", self.c_str());
    std::string longSelf(700, 'z');
    String grown(longSelf.c_str());
    grown.format("<%s>", grown.c_str());
    EXPECT_EQ("<" + longSelf + ">", grown.c_str());

    // Outside text is data, never a format.
    String data;
    data.format("%s", "100%d sure");
    EXPECT_STREQ("100%d sure", data.c_str());
}

// ---- conversions -------------------------------------------------------------------------

TEST(StringConversionTest, ParseBool) {
    // Matching is case-insensitive but exact: surrounding spaces, extra characters and other words
    // are refused, and a refusal leaves the output unchanged.
    bool value = false;
    EXPECT_TRUE(String::parseBool("TRUE", &value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(String::parseBool("False", &value));
    EXPECT_FALSE(value);
    value = true;
    for (const char* bad : {" true", "yes", "1", "truex", ""}) {
        EXPECT_FALSE(String::parseBool(bad, &value)) << bad;
        EXPECT_TRUE(value);
    }
    EXPECT_FALSE(String::parseBool(nullptr, &value));
}

TEST(StringConversionTest, ParseNumbersTable) {
    struct Case {
        const char* text;
        char kind;  // d, h, o
        bool ok;
        int value;
    } cases[] = {
        {"42abc", 'd', true, 42},        {"abc", 'd', false, 0},
        {"-7", 'd', true, -7},           {"  +12", 'd', true, 12},
        {"2147483647", 'd', true, 2147483647},
        {"-2147483648", 'd', true, -2147483647 - 1},
        {"2147483648", 'd', false, 0},   {"99999999999", 'd', false, 0},
        {"-2147483649", 'd', false, 0},  {"", 'd', false, 0},
        {"-", 'd', false, 0},
        {"ff", 'h', true, 255},          {"0xff", 'h', true, 255},
        {"0XFF", 'h', true, 255},        {"ffffffff", 'h', true, -1},
        {"1ffffffff", 'h', false, 0},    {"g", 'h', false, 0},
        {"17", 'o', true, 15},           {"8", 'o', false, 0},
        {"40000000000", 'o', false, 0},
    };
    for (const Case& c : cases) {
        // 12345 is preset so each failing row can check that the output was not written.
        int value = 12345;
        // The parsers accept trailing text ("42abc"), leading spaces and a sign. Hex takes an
        // optional 0x prefix, and "ffffffff" fills all 32 bits to give -1.
        bool ok = c.kind == 'd' ? String::parseInt(c.text, &value)
                                : c.kind == 'h' ? String::parseHex(c.text, &value)
                                                : String::parseOctal(c.text, &value);
        EXPECT_EQ(c.ok, ok) << c.text;
        EXPECT_EQ(c.ok ? c.value : 12345, value) << c.text;
    }
    int untouched = 5;
    EXPECT_FALSE(String::parseInt(nullptr, &untouched));
    EXPECT_EQ(5, untouched);

    long l = 0;
    // parseLong accepts the full 64-bit range, refuses one past the maximum without writing, and
    // takes 10737418240, which is beyond int range.
    EXPECT_TRUE(String::parseLong("9223372036854775807", &l));
    EXPECT_EQ(9223372036854775807L, l);
    EXPECT_TRUE(String::parseLong("-9223372036854775808", &l));
    EXPECT_EQ(-9223372036854775807L - 1, l);
    l = 3;
    EXPECT_FALSE(String::parseLong("9223372036854775808", &l));
    EXPECT_EQ(3, l);
    EXPECT_TRUE(String::parseLong("10737418240", &l));
    EXPECT_EQ(10737418240L, l);
}

TEST(StringConversionTest, ValueOfAndByteDumps) {
    // Casting -1 to unsigned long gives the largest value, which the test expects as 20 digits.
    EXPECT_STREQ("18446744073709551615", String::valueOf(static_cast<unsigned long>(-1)).c_str());
    EXPECT_STREQ("-1", String::valueOf(-1).c_str());
    EXPECT_STREQ("-9223372036854775808", String::valueOf(static_cast<long>(-9223372036854775807L - 1)).c_str());

    const unsigned char bytes[] = {0x01, 0xAB};
    String hex;
    // Hex mode writes two lower-case digits per byte; decimal mode wrote 0x01 as "01" and 0xAB as
    // "171".
    hex.appendBytes(bytes, 2, true, ":");
    EXPECT_STREQ("01:ab", hex.c_str());
    String dec;
    dec.appendBytes(bytes, 2, false, ":");
    EXPECT_STREQ("01:171", dec.c_str());
    String prefixed("0x");
    prefixed.appendBytes(bytes, 2, true, "");
    EXPECT_STREQ("0x01ab", prefixed.c_str());
    String none("keep");
    // A count of zero appends nothing, not even a separator.
    none.appendBytes(bytes, 0, true, ":");
    EXPECT_STREQ("keep", none.c_str());
}

TEST(StringConversionTest, EbcdicToAscii) {
    char hello[] = {'\xC8', '\xC5', '\xD3', '\xD3', '\xD6'};
    EXPECT_TRUE(util::ebcdicToAscii(hello, 5));
    EXPECT_EQ("HELLO", std::string(hello, 5));
    char national[] = {'\x41'};
    // A false return still converts the byte in place; the return only reports that some byte had
    // no direct match.
    EXPECT_FALSE(util::ebcdicToAscii(national, 1));
    EXPECT_EQ('\xA0', national[0]);
    char brackets[] = {'\x49', '\xAD', '\x9F', '\xBD', '\x4A', '\x4F', '\x5A', '\x15', '\x25'};
    EXPECT_TRUE(util::ebcdicToAscii(brackets, 9));
    EXPECT_EQ("[[]]!!!\n\n", std::string(brackets, 9));
    // A zero length and a null pointer both return true without reading.
    EXPECT_TRUE(util::ebcdicToAscii(hello, 0));
    EXPECT_TRUE(util::ebcdicToAscii(nullptr, 4));
}

}  // namespace

namespace {

TEST(StringLimitsTest, ImpossibleLengthsRaiseAllocationFailureAndKeepTheText) {
    util::String s("keep");
    // Lengths near INT32_MAX raise std::bad_alloc, and the string must still hold "keep"
    // afterward.
    EXPECT_THROW(s.setLength(INT32_MAX), std::bad_alloc);
    EXPECT_THROW(s.fill('x', INT32_MAX), std::bad_alloc);
    EXPECT_STREQ("keep", s.c_str());
    // A count whose array size (count + 1) does not fit is refused before anything is read.
    EXPECT_THROW(util::String("x", INT32_MAX), std::bad_alloc);
}

}  // namespace
