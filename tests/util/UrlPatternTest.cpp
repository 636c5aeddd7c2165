/*
 * Checks UrlPattern, which matches a path and a query, and optionally a third text, against stored
 * patterns that each have an integer match type. The expected results show type 1 testing a
 * prefix, 2 a suffix, 3 containment and 4 equality, and an unknown type given to the text
 * constructor acting as 1. Patterns built from texts are lower-cased and match case-insensitively,
 * while those built from a UrlPatternRecord keep their case and match case-sensitively. A disabled
 * pattern never matches.
 */
#include "util/UrlPattern.h"

#include <gtest/gtest.h>

namespace {

using util::String;
using util::UrlPattern;

// One table row holds the constructor inputs for the path and query parts, the two texts to match,
// and the result expected from both forms of matches.
struct PatternCase {
    bool enabled;
    const char* uri;
    int uriType;
    const char* query;
    int queryType;
    const char* path;
    const char* queryText;
    bool expected;
};

// gtest calls this to print a failing row readably instead of as raw bytes; it shows both patterns
// with their types and the path and query tried.
void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << "uri=[" << c.uri << "]/" << c.uriType << " query=[" << c.query << "]/"
        << c.queryType << " against [" << c.path << "] [" << c.queryText << "]";
}

class UrlPatternTable : public ::testing::TestWithParam<PatternCase> {};

TEST_P(UrlPatternTable, MatchesPathThenQuery) {
    const PatternCase& c = GetParam();
    // The arguments are the enabled flag, the third pattern and its type, the path pattern and its
    // type, then the query pattern and its type; here the third pattern is empty with type 1.
    UrlPattern pattern(c.enabled, "", 1, c.uri, c.uriType, c.query, c.queryType);
    EXPECT_EQ(c.expected, pattern.matches(c.path, c.queryText));
    // An empty third pattern lets the three-part form agree with the two-part one.
    EXPECT_EQ(c.expected, pattern.matches("anything", c.path, c.queryText));
}

// The first rows combine a prefix test on the path with a containment test on the query, both
// ignoring case, and need both parts to match: "/my/shop" fails although its query fits. A row
// with enabled false fails even when every part would match.
INSTANTIATE_TEST_SUITE_P(
    UrlPattern, UrlPatternTable,
    ::testing::Values(PatternCase{true, "/Shop", 1, "ID=", 3, "/shop/cart", "x=1&id=5", true},
                      PatternCase{true, "/Shop", 1, "ID=", 3, "/SHOP/cart", "X=1&ID=5", true},
                      PatternCase{true, "/Shop", 1, "ID=", 3, "/shop/cart", "x=1", false},
                      PatternCase{true, "/Shop", 1, "ID=", 3, "/my/shop", "id=5", false},
                      PatternCase{false, "/Shop", 1, "ID=", 3, "/shop/cart", "x=1&id=5", false},
                      PatternCase{false, "", 1, "", 3, "", "", false},
                      // An empty "contains" query matches every query, the empty one too.
                      PatternCase{true, "/a", 1, "", 3, "/a/b", "", true},
                      PatternCase{true, "/a", 1, "", 3, "/a/b", "q=1", true},
                      PatternCase{true, ".PHP", 2, "", 1, "/index.php", "", true},
                      PatternCase{true, ".php", 2, "", 1, "/index.phps", "", false},
                      PatternCase{true, "/Index.php", 4, "", 3, "/index.PHP", "", true},
                      PatternCase{true, "/index.php", 4, "", 3, "/index.php/x", "", false},
                      // Unknown types behave as "starts".
                      PatternCase{true, "/a", 9, "", 3, "/a/b", "", true},
                      PatternCase{true, "/a", 9, "", 3, "/b/a", "", false}));

// The text constructor lower-cases every pattern but stores the match types as given, so type 9
// stays 9 even though matching treats it as a prefix test.
TEST(UrlPatternTest, StoresLowerCasedTextsAndTypesAsGiven) {
    UrlPattern pattern(true, "Mozilla", 3, "/Shop", 9, "ID=", 3);
    EXPECT_TRUE(pattern.isEnabled());
    EXPECT_STREQ("/shop", pattern.getUriPattern().c_str());
    EXPECT_EQ(9, pattern.getUriMatchType());
    EXPECT_STREQ("id=", pattern.getQueryPattern().c_str());
    EXPECT_EQ(3, pattern.getQueryMatchType());
    EXPECT_STREQ("mozilla", pattern.getThirdPattern().c_str());
    EXPECT_EQ(3, pattern.getThirdMatchType());
}

// Once the third pattern is set, the three-part form also needs it to match the first argument: "x
// MOZILLA/5.0" contains "mozilla" regardless of case, while "curl/8.0" does not.
TEST(UrlPatternTest, ThreePartMatchNeedsThirdPatternToo) {
    UrlPattern pattern(true, "Mozilla", 3, "/shop", 1, "", 3);
    EXPECT_TRUE(pattern.matches("x MOZILLA/5.0", "/shop", ""));
    EXPECT_FALSE(pattern.matches("curl/8.0", "/shop", ""));
    EXPECT_FALSE(pattern.matches("mozilla", "/cart", ""));
    // The two-part form never looks at the third pattern.
    EXPECT_TRUE(pattern.matches("/shop", ""));
}

// A default pattern is disabled, so even all-empty inputs give false, though an empty prefix would
// otherwise accept them.
TEST(UrlPatternTest, DefaultIsDisabledWithEmptyStartsPatterns) {
    UrlPattern pattern;
    EXPECT_FALSE(pattern.isEnabled());
    EXPECT_FALSE(pattern.matches("", ""));
    EXPECT_FALSE(pattern.matches("", "", ""));
    EXPECT_STREQ("", pattern.getUriPattern().c_str());
    EXPECT_EQ(1, pattern.getUriMatchType());
    EXPECT_EQ(1, pattern.getQueryMatchType());
    EXPECT_EQ(1, pattern.getThirdMatchType());
}

// Unlike the text constructor, the record constructor keeps the texts exactly as written and maps
// the unknown type 7 to 1; the unset third pattern comes out empty with type 1.
TEST(UrlPatternTest, FromRecordIsCaseSensitiveWithNormalisedTypes) {
    util::UrlPatternRecord record;
    record.enabled = true;
    record.uri = "/Shop";
    record.uriMatchType = 7;
    record.query = "ID=";
    record.queryMatchType = 3;
    UrlPattern pattern(record);
    EXPECT_TRUE(pattern.isEnabled());
    EXPECT_STREQ("/Shop", pattern.getUriPattern().c_str());
    EXPECT_EQ(1, pattern.getUriMatchType());
    EXPECT_STREQ("ID=", pattern.getQueryPattern().c_str());
    EXPECT_EQ(3, pattern.getQueryMatchType());
    EXPECT_STREQ("", pattern.getThirdPattern().c_str());
    EXPECT_EQ(1, pattern.getThirdMatchType());

    // Matching is case-sensitive here, so changing the case of either the path or the query breaks
    // the match, while the empty third pattern accepts any first argument.
    EXPECT_TRUE(pattern.matches("/Shop/cart", "x=1&ID=5"));
    EXPECT_FALSE(pattern.matches("/shop/cart", "x=1&ID=5"));
    EXPECT_FALSE(pattern.matches("/Shop/cart", "x=1&id=5"));
    EXPECT_TRUE(pattern.matches("any", "/Shop", "ID="));

    record.enabled = false;
    EXPECT_FALSE(UrlPattern(record).matches("/Shop", "ID="));
}

// Both copy construction and assignment must carry the enabled flag and all three pattern and type
// pairs, with the texts already lower-cased by the source.
TEST(UrlPatternTest, CopiesCarryAllFields) {
    const UrlPattern original(true, "T", 2, "/U", 3, "Q", 4);
    UrlPattern assigned;
    assigned = original;
    for (const UrlPattern& p : {UrlPattern(original), assigned}) {
        EXPECT_TRUE(p.isEnabled());
        EXPECT_STREQ("t", p.getThirdPattern().c_str());
        EXPECT_EQ(2, p.getThirdMatchType());
        EXPECT_STREQ("/u", p.getUriPattern().c_str());
        EXPECT_EQ(3, p.getUriMatchType());
        EXPECT_STREQ("q", p.getQueryPattern().c_str());
        EXPECT_EQ(4, p.getQueryMatchType());
    }
}

}  // namespace
