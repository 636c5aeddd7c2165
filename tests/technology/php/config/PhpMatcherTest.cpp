// How configured names select PHP functions, classes and files.

#include <gtest/gtest.h>

#include "technology/php/config/InternalFunction.h"
#include "technology/php/config/PhpMatcher.h"

namespace php = technology::php::config;
namespace M = technology::php::config::PhpMatcher;

namespace {

// Builds the util::String form of a literal, which is what the matcher functions take.
util::String text(const char* s) { return util::String(s); }

}  // namespace

TEST(PhpMatcherTest, ValuesOnTheWire) {
    // These numbers are the matcher codes as they appear in the stream, so changing them changes
    // what configured rules mean.
    EXPECT_EQ(1, M::Exact);
    EXPECT_EQ(2, M::StartsWith);
    EXPECT_EQ(3, M::EndsWith);
    EXPECT_EQ(4, M::Any);
    // Codes outside 1 to 4 are not known, including zero and negatives.
    for (int m : {0, 5, -1}) {
        EXPECT_FALSE(M::isKnown(m)) << m;
    }
    for (int m : {1, 2, 3, 4}) {
        EXPECT_TRUE(M::isKnown(m)) << m;
    }
}

TEST(PhpMatcherTest, MatchesByteWiseAndCaseSensitive) {
    struct Case {
        int matcher;
        const char* text;
        const char* name;
        bool match;
    };
    // Exact compares the whole name, StartsWith and EndsWith a prefix or suffix, and Any a
    // substring, all byte for byte. A text longer than the name never matches, and the unknown
    // codes 0 and 5 match nothing.
    const Case cases[] = {
        {M::Exact, "strlen", "strlen", true},
        {M::Exact, "strlen", "STRLEN", false},
        {M::Exact, "strlen", "strlen2", false},
        {M::Exact, "str", "strlen", false},
        {M::Exact, "", "", true},
        {M::Exact, "", "x", false},
        {M::StartsWith, "mysql_", "mysql_query", true},
        {M::StartsWith, "mysql_", "mysqli_query", false},
        {M::StartsWith, "", "anything", true},
        {M::StartsWith, "longer", "long", false},
        {M::EndsWith, ".php", "/srv/index.php", true},
        {M::EndsWith, ".php", "/srv/index.PHP", false},
        {M::EndsWith, "f1", "f01", false},
        {M::EndsWith, " xb", "x b", false},  // blanks count: no natural-order equality
        {M::Exact, " xb", "x b", false},
        {M::EndsWith, "index.php", ".php", false},
        {M::Any, "", "anything", true},
        {M::Any, "get", "getName", true},
        {M::Any, "get", "setName", false},
        {0, "", "x", false},
        {5, "x", "x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.match, M::matches(c.matcher, text(c.text), text(c.name)))
            << c.matcher << " '" << c.text << "' '" << c.name << "'";
    }
}

TEST(PhpMatcherTest, EmptyConditionsRestrictNothingExceptUnderAny) {
    struct Case {
        int matcher;
        const char* text;
        bool partOfRule;
        bool admitsOther;  // admits the name "Other"
    };
    // An empty text under Exact, StartsWith or EndsWith drops out of the rule and admits every
    // name. Under Any it stays part of the rule and still admits everything, since every name
    // contains the empty text.
    const Case cases[] = {
        {M::Exact, "", false, true},         {M::StartsWith, "", false, true},
        {M::EndsWith, "", false, true},      {M::Any, "", true, true},
        {M::Exact, "Shop", true, false},     {M::Any, "Sh", true, false},
        {M::EndsWith, "her", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.partOfRule, M::isPartOfRule(c.matcher, text(c.text)))
            << c.matcher << " '" << c.text << "'";
        EXPECT_EQ(c.admitsOther, M::admits(c.matcher, text(c.text), text("Other")))
            << c.matcher << " '" << c.text << "'";
    }
}

TEST(PhpMatcherTest, RuleWithoutAFunctionLevelIsNotFiled) {
    struct Case {
        const char* name;
        int matcher;
        bool filed;
    };
    // Whether a rule has a function level follows isPartOfRule on its name: an empty name counts
    // only under Any.
    const Case cases[] = {
        {"", M::Exact, false}, {"", M::StartsWith, false}, {"", M::EndsWith, false},
        {"", M::Any, true},    {"f", M::Exact, true},      {"f", M::Any, true},
    };
    for (const Case& c : cases) {
        // The arguments are name, matcher, capture flag, positions and label, here with no
        // positions.
        php::InternalFunction rule(c.name, c.matcher, false, util::ArrayList<int>(), "");
        EXPECT_EQ(c.filed, rule.hasFunctionLevel()) << "'" << c.name << "' " << c.matcher;
    }
}
