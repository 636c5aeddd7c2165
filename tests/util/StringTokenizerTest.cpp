#include "util/StringTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/Exceptions.h"

namespace {

using util::String;
using util::StringTokenizer;

std::vector<std::string> tokensOf(StringTokenizer& tokenizer) {
    std::vector<std::string> tokens;
    while (tokenizer.hasMoreTokens()) {
        String token = tokenizer.nextToken();
        tokens.emplace_back(token.c_str(), static_cast<size_t>(token.length()));
    }
    return tokens;
}

struct TokenCase {
    const char* text;
    const char* delimiters;
    bool returnDelimiters;
    bool honourQuotes;
    std::vector<std::string> expected;
};

// Control bytes are spelled out so that every case has a one-line name.
std::string visible(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += *p; break;
        }
    }
    return out;
}

void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << "text=[" << visible(c.text) << "] delimiters=[" << visible(c.delimiters)
        << "] returnDelimiters=" << c.returnDelimiters << " honourQuotes=" << c.honourQuotes;
}

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, SplitsAsExpected) {
    const TokenCase& c = GetParam();
    StringTokenizer tokenizer(c.text, c.delimiters, c.returnDelimiters, c.honourQuotes);
    EXPECT_EQ(static_cast<int>(c.expected.size()), tokenizer.countTokens());
    EXPECT_EQ(c.expected, tokensOf(tokenizer));
}

INSTANTIATE_TEST_SUITE_P(
    Plain, TokenTable,
    ::testing::Values(
        TokenCase{"a,,b", ",", false, false, {"a", "b"}},
        TokenCase{"a,,b", ",", true, false, {"a", ",,", "b"}},
        TokenCase{",a", ",", false, false, {"a"}},
        TokenCase{",a", ",", true, false, {",", "a"}},
        TokenCase{"a,", ",", false, false, {"a"}},
        TokenCase{"a,", ",", true, false, {"a", ","}},
        TokenCase{"", ",", false, false, {}},
        TokenCase{",,,", ",", false, false, {}},
        TokenCase{",,,", ",", true, false, {",,,"}},
        TokenCase{"abc", "", false, false, {"abc"}},
        // ini file lines: runs of \r\n come back as tokens; empty lines are in the runs
        TokenCase{"a=1\r\n\r\nb=2\n", "\r\n", true, false, {"a=1", "\r\n\r\n", "b=2", "\n"}},
        // address parts
        TokenCase{"10.0..1", ".", false, false, {"10", "0", "1"}},
        TokenCase{"fe80::1", ":", true, false, {"fe80", "::", "1"}},
        TokenCase{"a;b,c", ";,", false, false, {"a", "b", "c"}}));

// Quotes keep delimiters inside a token; quotes and backslashes stay in the token.
INSTANTIATE_TEST_SUITE_P(
    Quoting, TokenTable,
    ::testing::Values(
        TokenCase{"x|'a|b'|y", "|", false, true, {"x", "'a|b'", "y"}},
        TokenCase{"x|'a|b'|y", "|", false, false, {"x", "'a", "b'", "y"}},
        TokenCase{"x|\"a|b\"|y", "|", false, true, {"x", "\"a|b\"", "y"}},
        TokenCase{"x|\"a|b\"|y", "|", false, false, {"x", "\"a", "b\"", "y"}},
        // the other quote character inside a run is ordinary
        TokenCase{"'a\"|b'|c", "|", false, true, {"'a\"|b'", "c"}},
        TokenCase{"\"a'|b\"|c", "|", false, true, {"\"a'|b\"", "c"}},
        // a quote in the middle of a token opens a run too
        TokenCase{"k='a|b'|c", "|", false, true, {"k='a|b'", "c"}},
        // an escaped quote does not open a run
        TokenCase{"a\\'b|c", "|", false, true, {"a\\'b", "c"}},
        // the escape lasts until the next backslash, not just one byte; the next token
        // starts unescaped, so its quote opens a run that is never closed
        TokenCase{"a\\x'b|c'", "|", false, true, {"a\\x'b", "c'"}},
        // a second backslash ends the escape, so the quote opens a run again
        TokenCase{"a\\\\'b|c'|d", "|", false, true, {"a\\\\'b|c'", "d"}},
        // an unclosed quote runs to the end of the text
        TokenCase{"a|'b|c", "|", false, true, {"a", "'b|c"}},
        // delimiter runs are tokens with quotes honoured as well
        TokenCase{"a||'b|c'", "|", true, true, {"a", "||", "'b|c'"}}));

TEST(StringTokenizerTest, NextTokenAfterFalseAnswerGivesEmptyTokenThenRaises) {
    StringTokenizer tokenizer("a,", ",", false, false);
    ASSERT_TRUE(tokenizer.hasMoreTokens());
    EXPECT_STREQ("a", tokenizer.nextToken().c_str());
    EXPECT_FALSE(tokenizer.hasMoreTokens());
    String empty = tokenizer.nextToken();
    EXPECT_EQ(0, empty.length());
    EXPECT_FALSE(tokenizer.hasMoreTokens());
    EXPECT_THROW(tokenizer.nextToken(), util::OutOfRangeException);
}

TEST(StringTokenizerTest, EmptyTextHasNoTokens) {
    StringTokenizer tokenizer("", ",", false, false);
    EXPECT_FALSE(tokenizer.hasMoreTokens());
    EXPECT_EQ(0, tokenizer.countTokens());
    try {
        tokenizer.nextToken();
        FAIL() << "nextToken on an empty text must raise";
    } catch (const util::OutOfRangeException& e) {
        EXPECT_STREQ("Out of range", e.what());
    }
}

TEST(StringTokenizerTest, NextTokenWithoutHasMoreTokens) {
    StringTokenizer tokenizer(",a,,b,", ",", false, false);
    EXPECT_STREQ("a", tokenizer.nextToken().c_str());
    EXPECT_STREQ("b", tokenizer.nextToken().c_str());
    // only delimiters are left: nothing to return and the position stays
    EXPECT_THROW(tokenizer.nextToken(), util::OutOfRangeException);
    EXPECT_THROW(tokenizer.nextToken(), util::OutOfRangeException);
    EXPECT_FALSE(tokenizer.hasMoreTokens());
}

TEST(StringTokenizerTest, CountTokensAlwaysCountsTheWholeText) {
    StringTokenizer tokenizer("a b c", " ", false, false);
    EXPECT_STREQ("a", tokenizer.nextToken().c_str());
    EXPECT_TRUE(tokenizer.hasMoreTokens());
    EXPECT_EQ(3, tokenizer.countTokens());
    // counting disturbed neither the position nor the token found by hasMoreTokens
    EXPECT_STREQ("b", tokenizer.nextToken().c_str());
    EXPECT_STREQ("c", tokenizer.nextToken().c_str());
    EXPECT_EQ(3, tokenizer.countTokens());
    EXPECT_FALSE(tokenizer.hasMoreTokens());
}

TEST(StringTokenizerTest, HasMoreTokensDoesNotMovePosition) {
    StringTokenizer tokenizer("a,b", ",", false, false);
    EXPECT_TRUE(tokenizer.hasMoreTokens());
    EXPECT_TRUE(tokenizer.hasMoreTokens());
    EXPECT_STREQ("a", tokenizer.nextToken().c_str());
    EXPECT_STREQ("b", tokenizer.nextToken().c_str());
    EXPECT_FALSE(tokenizer.hasMoreTokens());
}

TEST(StringTokenizerTest, CopiesTokenizeIndependently) {
    StringTokenizer original("a,b,c", ",", false, false);
    EXPECT_STREQ("a", original.nextToken().c_str());
    StringTokenizer copy(original);
    EXPECT_STREQ("b", copy.nextToken().c_str());
    EXPECT_STREQ("c", copy.nextToken().c_str());
    EXPECT_STREQ("b", original.nextToken().c_str());

    StringTokenizer assigned("x", ",", false, false);
    assigned = original;
    EXPECT_STREQ("c", assigned.nextToken().c_str());
    EXPECT_STREQ("c", original.nextToken().c_str());
}

TEST(StringTokenizerTest, EmbeddedNulEndsAToken) {
    // The terminator is found in every delimiter set, so a NUL byte inside the text splits.
    String text("a\0b", 3);
    StringTokenizer tokenizer(text, ",", false, false);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), tokensOf(tokenizer));
}

TEST(StringTokenizerTest, TokensDoNotShareStateWithTheText) {
    String text("one two");
    StringTokenizer tokenizer(text, " ", false, false);
    String first = tokenizer.nextToken();
    first.append("!");
    EXPECT_STREQ("one two", text.c_str());
    EXPECT_STREQ("two", tokenizer.nextToken().c_str());
}

}  // namespace
