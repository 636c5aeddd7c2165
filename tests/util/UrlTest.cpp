#include "util/Url.h"

#include <gtest/gtest.h>

namespace {

using util::String;
using util::Url;

// One parse row holds the input, whether parse should succeed, and every part expected afterwards,
// including parts left over when parsing fails.
struct ParseCase {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << "[" << c.text << "]"; }

class UrlParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParseTable, SplitsIntoParts) {
    const ParseCase& c = GetParam();
    Url url;
    EXPECT_EQ(c.ok, url.parse(c.text));
    EXPECT_STREQ(c.scheme, url.getScheme().c_str());
    EXPECT_STREQ(c.host, url.getHost().c_str());
    EXPECT_STREQ(c.path, url.getPath().c_str());
    EXPECT_STREQ(c.query, url.getQuery().c_str());
    EXPECT_STREQ(c.fragment, url.getFragment().c_str());
    // The stored text is the input, whatever the parse found; it is not rebuilt.
    EXPECT_STREQ(c.text, url.getText().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlParseTable,
    ::testing::Values(
        ParseCase{"s://h/p?q#f", true, "s", "h", "/p", "q", "f"},
        ParseCase{"s://h", true, "s", "h", "/", "", ""},
        ParseCase{"s://h?x=1", true, "s", "h", "/", "x=1", ""},
        ParseCase{"s://h/?x=1", true, "s", "h", "/", "x=1", ""},
        // The host runs to the first '/' even past a '?'.
        ParseCase{"s://h?a=/b", true, "s", "h?a=", "/b", "", ""},
        ParseCase{"http://example.com:8080/a/b.php?x=1&y=2#top", true, "http",
                  "example.com:8080", "/a/b.php", "x=1&y=2", "top"},
        ParseCase{"s://h#f", true, "s", "h", "/", "", "f"},
        ParseCase{"s://h/p#f?x", true, "s", "h", "/p", "", "f?x"},
        ParseCase{"s://h/p?", true, "s", "h", "/p", "", ""},
        ParseCase{"s://h/a?b?c", true, "s", "h", "/a", "b?c", ""},
        ParseCase{"s://h/a#b#c", true, "s", "h", "/a", "", "b#c"},
        ParseCase{"://h", false, "", "", "", "", ""},
        ParseCase{"h/p", false, "", "", "", "", ""},
        ParseCase{"", false, "", "", "", "", ""},
        ParseCase{"s://", false, "s", "", "", "", ""},
        ParseCase{"s:///p", false, "s", "", "", "", ""},
        ParseCase{"s://?q", false, "s", "", "", "", ""},
        ParseCase{"s://#frag", false, "s", "", "", "", "frag"}));

// A second parse must reset the path, query, fragment and parameter lookup rather than keep values
// from the first URL.
TEST(UrlTest, ParseEmptiesPartsOfAnEarlierUrl) {
    Url url;
    ASSERT_TRUE(url.parse("a://b/c?d#e"));
    ASSERT_TRUE(url.parse("x://y"));
    EXPECT_STREQ("x", url.getScheme().c_str());
    EXPECT_STREQ("/", url.getPath().c_str());
    EXPECT_STREQ("", url.getQuery().c_str());
    EXPECT_STREQ("", url.getFragment().c_str());
    String value;
    EXPECT_FALSE(url.getParameter("d", value));
}

struct BuildCase {
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
    const char* expected;
};

class UrlBuildTable : public ::testing::TestWithParam<BuildCase> {};

// After each part is set in turn, getText should be scheme, "://", host and path, followed by
// "?query" and "#fragment" only when those are non-empty.
TEST_P(UrlBuildTable, RebuildsTextFromParts) {
    const BuildCase& c = GetParam();
    Url url;
    url.setScheme(c.scheme);
    url.setHost(c.host);
    url.setPath(c.path);
    url.setQuery(c.query);
    url.setFragment(c.fragment);
    EXPECT_STREQ(c.expected, url.getText().c_str());
}

// With every part empty the text is just "://"; an empty path adds no "/" here, unlike parsing,
// which supplies one.
INSTANTIATE_TEST_SUITE_P(
    Url, UrlBuildTable,
    ::testing::Values(BuildCase{"s", "h:8080", "/a", "x=1", "", "s://h:8080/a?x=1"},
                      BuildCase{"s", "h:8080", "/a", "", "z", "s://h:8080/a#z"},
                      BuildCase{"s", "h", "/a", "q", "z", "s://h/a?q#z"},
                      BuildCase{"", "", "", "", "", "://"},
                      BuildCase{"", "h", "", "", "", "://h"}));

TEST(UrlTest, FreshUrlWithoutPartsIsSchemeSeparatorOnly) {
    Url url;
    EXPECT_STREQ("://", url.getText().c_str());
}

TEST(UrlTest, SetterAfterParseRebuildsAndSetTextStopsRebuilding) {
    Url url;
    ASSERT_TRUE(url.parse("s://h"));
    EXPECT_STREQ("s://h", url.getText().c_str());
    url.setPath("/x");
    EXPECT_STREQ("s://h/x", url.getText().c_str());

    // setText replaces only the stored text and leaves the parts as they were, so the next setter
    // rebuilds from those parts and the verbatim text is lost.
    url.setText("verbatim");
    EXPECT_STREQ("verbatim", url.getText().c_str());
    url.setFragment("f");
    EXPECT_STREQ("s://h/x#f", url.getText().c_str());
}

// A copy or an assignment taken after the parameter map was built must keep its own text, host and
// parameters once the original changes, and the original's lookups must follow its new query.
TEST(UrlTest, CopiesAreIndependent) {
    Url original;
    ASSERT_TRUE(original.parse("s://h/p?a=1&b=2"));
    String value;
    ASSERT_TRUE(original.getParameter("a", value));  // builds the map

    Url copy(original);
    Url assigned;
    assigned.setHost("other");
    assigned = original;

    original.setQuery("a=9");
    original.setHost("changed");
    ASSERT_TRUE(original.getParameter("a", value));
    EXPECT_STREQ("9", value.c_str());

    for (Url* url : {&copy, &assigned}) {
        EXPECT_STREQ("s://h/p?a=1&b=2", url->getText().c_str());
        EXPECT_STREQ("h", url->getHost().c_str());
        ASSERT_TRUE(url->getParameter("a", value));
        EXPECT_STREQ("1", value.c_str());
        ASSERT_TRUE(url->getParameter("b", value));
        EXPECT_STREQ("2", value.c_str());
    }

    // Assigning a URL that never built its map drops the target's map.
    Url plain;
    ASSERT_TRUE(plain.parse("s://h/p?a=5"));
    copy = plain;
    ASSERT_TRUE(copy.getParameter("a", value));
    EXPECT_STREQ("5", value.c_str());

    // Self-assignment must leave the URL unchanged.
    Url& same = copy;
    copy = same;
    EXPECT_STREQ("s://h/p?a=5", copy.getText().c_str());
}

struct ParameterCase {
    const char* query;
    const char* name;
    bool found;
    const char* value;
};

void PrintTo(const ParameterCase& c, std::ostream* os) {
    *os << "query=[" << c.query << "] name=[" << c.name << "]";
}

class UrlParameterTable : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(UrlParameterTable, LooksUpDecodedParameters) {
    const ParameterCase& c = GetParam();
    Url url;
    url.setQuery(c.query);
    // The value starts non-empty to show that a failed lookup clears it rather than leaving it
    // untouched.
    String value("stale");
    EXPECT_EQ(c.found, url.getParameter(c.name, value));
    EXPECT_STREQ(c.value, value.c_str());
}

const char* const MIXED = "a=1&b=x%20y&c&d=1=2&a=3";

// Names and values are percent-decoded, with '+' read as a space, after splitting on '&' and '=',
// so "x%3Dy=1" yields the name "x=y". Spaces around pieces are trimmed, a piece with no '=' gives
// an empty value, and an empty query has no parameters at all, not even the empty name.
INSTANTIATE_TEST_SUITE_P(
    Url, UrlParameterTable,
    ::testing::Values(
        // The later of two equal names wins.
        ParameterCase{MIXED, "a", true, "3"},
        ParameterCase{MIXED, "b", true, "x y"},
        ParameterCase{MIXED, "c", true, ""},
        // More than one '=' leaves the piece out.
        ParameterCase{MIXED, "d", false, ""},
        ParameterCase{MIXED, "e", false, ""},
        ParameterCase{"first+name=J%C3%B6rg+M", "first name", true, "J\xC3\xB6rg M"},
        ParameterCase{"x%3Dy=1", "x=y", true, "1"},
        ParameterCase{"k=", "k", true, ""},
        ParameterCase{"=v", "", true, "v"},
        // Empty pieces give the empty name with the empty value.
        ParameterCase{"x=1&&", "", true, ""},
        ParameterCase{"x=1", "", false, ""},
        ParameterCase{" a=1 & b=2 ", "b", true, "2"},
        ParameterCase{"", "", false, ""},
        ParameterCase{"", "a", false, ""}));

// Lookups must follow setQuery, parse and an emptied query, and never answer from an earlier
// query.
TEST(UrlTest, ParametersFollowTheQuery) {
    Url url;
    ASSERT_TRUE(url.parse("s://h/p?a=1"));
    String value;
    ASSERT_TRUE(url.getParameter("a", value));
    EXPECT_STREQ("1", value.c_str());

    url.setQuery("b=2");
    EXPECT_FALSE(url.getParameter("a", value));
    ASSERT_TRUE(url.getParameter("b", value));
    EXPECT_STREQ("2", value.c_str());

    ASSERT_TRUE(url.parse("s://h/p?c=3"));
    EXPECT_FALSE(url.getParameter("b", value));
    ASSERT_TRUE(url.getParameter("c", value));
    EXPECT_STREQ("3", value.c_str());

    url.setQuery("");
    EXPECT_FALSE(url.getParameter("c", value));
}

// Forty distinct keys check that every entry is still found after the map has had to grow.
TEST(UrlTest, ManyParametersSurviveMapGrowth) {
    Url url;
    String query;
    for (int i = 0; i < 40; ++i) {
        query.append(i == 0 ? "" : "&");
        query.append(String().format("key%d=value%d", i, i));
    }
    url.setQuery(query);
    String value;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(url.getParameter(String().format("key%d", i), value)) << i;
        EXPECT_STREQ(String().format("value%d", i).c_str(), value.c_str());
    }
}

}  // namespace
