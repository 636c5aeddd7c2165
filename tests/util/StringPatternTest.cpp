/*
 * Tests StringPattern, which matches a text against a pattern by type: 1 starts, 2 ends, 3
 * contains, 4 equals, and any other type acts as starts. Table-driven cases run each MatchCase
 * through the three-argument constructor and matches(); the remaining tests check how the
 * constructors store the type and lower-case the pattern for case-insensitive matching, the static
 * match, type names, copying, and building a pattern from a UrlPatternRecord's uri.
 */
#include "util/StringPattern.h"

#include <gtest/gtest.h>

#include "util/UrlPatternRecord.h"

namespace {

using util::String;
using util::StringPattern;

struct MatchCase {
    const char* pattern;
    int type;
    bool ignoreCase;
    const char* text;
    bool expected;
};

// gtest prints a failing parameter with this, so a failed case shows its pattern, type, flag and
// text instead of raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << "pattern=[" << c.pattern << "] type=" << c.type << " ignoreCase=" << c.ignoreCase
        << " text=[" << c.text << "]";
}

class MatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTable, Matches) {
    const MatchCase& c = GetParam();
    StringPattern pattern(c.pattern, c.type, c.ignoreCase);
    EXPECT_EQ(c.expected, pattern.matches(c.text));
}

// An empty pattern matches any text under starts, ends and contains, but under equals only an
// empty text; types 0, 5 and -1 fall back to starts, so "/b/a" fails at its first byte.
INSTANTIATE_TEST_SUITE_P(
    Types, MatchTable,
    ::testing::Values(
        // starts: exact bytes from the first byte
        MatchCase{"/shop", 1, false, "/shop/cart", true},
        MatchCase{"/shop", 1, false, "/Shop/cart", false},
        MatchCase{"/shop", 1, false, "/my/shop", false},
        MatchCase{"/shop", 1, false, "/sho", false},
        MatchCase{"a b", 1, false, "ab c", false},
        MatchCase{"", 1, false, "anything", true},
        MatchCase{"", 1, false, "", true},
        // ends: natural-order comparison of the tail
        MatchCase{".php", 2, false, "/index.php", true},
        MatchCase{".php", 2, false, "/index.php5", false},
        MatchCase{".php", 2, false, "php", false},
        MatchCase{"", 2, false, "x", true},
        // contains: exact bytes anywhere
        MatchCase{"shop", 3, false, "/my/shop/x", true},
        MatchCase{"shop", 3, false, "/my/SHOP/x", false},
        MatchCase{"shop", 3, false, "/my/sho", false},
        MatchCase{"", 3, false, "x", true},
        MatchCase{"", 3, false, "", true},
        // equals: natural-order equality, lengths must agree, blanks may move
        MatchCase{"/a", 4, false, "/a", true},
        MatchCase{"/a", 4, false, "/a/", false},
        MatchCase{"a b", 4, false, "ab ", true},
        MatchCase{"a b", 4, false, "ab", false},
        MatchCase{"", 4, false, "", true},
        MatchCase{"", 4, false, "x", false},
        // other types match as "starts"
        MatchCase{"/a", 0, false, "/a/b", true},
        MatchCase{"/a", 5, false, "/b/a", false},
        MatchCase{"/a", -1, false, "/a", true}));

// With the flag on, pattern and text are compared without case; with it off, the capital S stays
// in the pattern and "SHOP" or "shop" fail, while "SHOPS" fails equals because the lengths differ.
INSTANTIATE_TEST_SUITE_P(
    IgnoreCase, MatchTable,
    ::testing::Values(
        MatchCase{"Shop", 1, true, "SHOP/cart", true},
        MatchCase{"Shop", 1, true, "/Shop", false},
        MatchCase{"Shop", 3, true, "/my/SHOP/x", true},
        MatchCase{"Shop", 2, true, "/my/sHoP", true},
        MatchCase{"Shop", 4, true, "SHOP", true},
        MatchCase{"Shop", 4, true, "SHOPS", false},
        MatchCase{"Shop", 1, false, "SHOP/cart", false},
        MatchCase{"Shop", 4, false, "shop", false}));

TEST(StringPatternTest, DefaultIsEmptyCaseSensitiveStarts) {
    StringPattern pattern;
    // An empty pattern of type 1 matches every text.
    EXPECT_EQ(0, pattern.getPattern().length());
    EXPECT_EQ(1, pattern.getMatchType());
    EXPECT_FALSE(pattern.isIgnoreCase());
    EXPECT_TRUE(pattern.matches("anything"));
}

TEST(StringPatternTest, IgnoreCaseStoresLowerCasedText) {
    StringPattern pattern("/Shop/CART", 3, true);
    // Only the stored pattern is lower-cased, and only when case is ignored.
    EXPECT_STREQ("/shop/cart", pattern.getPattern().c_str());
    EXPECT_TRUE(pattern.isIgnoreCase());

    StringPattern exact("/Shop/CART", 3, false);
    EXPECT_STREQ("/Shop/CART", exact.getPattern().c_str());
}

TEST(StringPatternTest, LowerCasingDoesNotTouchTheCallersText) {
    String text("ABC");
    // The pattern lower-cases its own copy; matches also leaves the subject as given, yet "ABCD"
    // still matches the stored "abc".
    StringPattern pattern(text, 1, true);
    EXPECT_STREQ("ABC", text.c_str());
    String subject("ABCD");
    EXPECT_TRUE(pattern.matches(subject));
    EXPECT_STREQ("ABCD", subject.c_str());
}

TEST(StringPatternTest, TypeIsKeptWithCaseFlagAndNormalisedWithout) {
    struct {
        int given;
        int kept;
        int normalised;
    } cases[] = {{0, 0, 1}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 1}, {-1, -1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(c.kept, StringPattern("x", c.given, false).getMatchType());
        EXPECT_EQ(c.kept, StringPattern("x", c.given, true).getMatchType());
        StringPattern normalised("x", c.given);
        EXPECT_EQ(c.normalised, normalised.getMatchType());
        EXPECT_FALSE(normalised.isIgnoreCase());
    }
}

// Every type outside 2 to 4 is named "starts", in line with how such types are matched.
TEST(StringPatternTest, MatchTypeNames) {
    struct {
        int type;
        const char* name;
    } cases[] = {{0, "starts"}, {1, "starts"}, {2, "ends"}, {3, "contains"},
                 {4, "equals"}, {5, "starts"}, {-1, "starts"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(c.name, StringPattern::matchTypeName(c.type)) << c.type;
    }
}

TEST(StringPatternTest, StaticMatchUsesGivenTypeDirectly) {
    // The static form takes text first and pattern second and applies the given type with no
    // stored case flag.
    EXPECT_TRUE(StringPattern::match("/a/b", "/a", 1));
    EXPECT_TRUE(StringPattern::match("/a/b", "/b", 2));
    EXPECT_TRUE(StringPattern::match("/a/b", "a/", 3));
    EXPECT_TRUE(StringPattern::match("/a/b", "/a/b", 4));
    // Type 9 acts as starts, and "/a/b" does not start with "/b".
    EXPECT_FALSE(StringPattern::match("/a/b", "/b", 9));
}

TEST(StringPatternTest, CopiesAreIndependentValues) {
    StringPattern original("Abc", 2, true);
    StringPattern copy(original);
    StringPattern assigned;
    assigned = original;
    // Copy construction and assignment both carry the lower-cased text, the type and the flag, and
    // each copy matches on its own.
    for (const StringPattern* p : {&copy, &assigned}) {
        EXPECT_STREQ("abc", p->getPattern().c_str());
        EXPECT_EQ(2, p->getMatchType());
        EXPECT_TRUE(p->isIgnoreCase());
        EXPECT_TRUE(p->matches("xABC"));
    }
}

TEST(StringPatternTest, FromUrlPatternRecordTakesUriCaseInsensitively) {
    util::UrlPatternRecord record;
    record.enabled = true;
    record.uri = "/Shop";
    record.uriMatchType = 7;
    record.query = "q=1";
    record.queryMatchType = 3;
    // Only uri becomes the pattern, lower-cased and matched without case; uriMatchType 7 is out of
    // range and becomes 1, and the query "q=1" is not part of the pattern.
    StringPattern pattern(record);
    EXPECT_STREQ("/shop", pattern.getPattern().c_str());
    EXPECT_EQ(1, pattern.getMatchType());
    EXPECT_TRUE(pattern.isIgnoreCase());
    EXPECT_TRUE(pattern.matches("/SHOP/cart"));
    // Lower-casing works on the pattern's copy; the record keeps its capital.
    EXPECT_STREQ("/Shop", record.uri.c_str());

    record.uriMatchType = 2;
    // An in-range uriMatchType such as 2 is kept as given.
    EXPECT_EQ(2, StringPattern(record).getMatchType());
}

}  // namespace
