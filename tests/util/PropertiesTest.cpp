/*
 * Checks util::Properties, a string map held in an APR pool. It reads values back as int, bool or
 * text with a fallback, writes ints and bools as text, copies entries from another map and prints
 * itself. Each typed getter is run over a table of stored texts, with a fresh Properties per case
 * so that an absent key really is absent.
 */
#include <apr_pools.h>
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "util/AprPool.h"
#include "util/Properties.h"
#include "util/String.h"

namespace {

class PropertiesTest : public ::testing::Test {
protected:
    // pool_ is declared before props_, so it exists when props_ is built on it.
    util::AprPool pool_{static_cast<apr_pool_t*>(nullptr), "PropertiesTest"};
    util::Properties props_{pool_};
};

struct IntCase {
    const char* value;  // null: key absent
    int expected;
};

TEST_F(PropertiesTest, GetIntReadsCIntegersAndFallsBackOnAnythingElse) {
    const int fallback = -77;
    // Texts are read as C integers: a 0x or 0X prefix means hex and a leading 0 means octal, so
    // "010" is 8 and "09" falls back. Values outside int, trailing characters and texts without
    // digits give the fallback, but an empty text reads as 0.
    const IntCase cases[] = {
        {"42", 42},
        {"0x1a", 26},
        {"0X1A", 26},
        {"010", 8},
        {"-5", -5},
        {"", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", fallback},
        {"-2147483649", fallback},
        {"99999999999999999999999", fallback},
        {"12abc", fallback},
        {"12 ", fallback},
        {"abc", fallback},
        {"09", fallback},
        {nullptr, fallback},
    };
    for (const IntCase& c : cases) {
        util::Properties props(pool_);
        if (c.value != nullptr) {
            props.setProperty("n", c.value);
        }
        EXPECT_EQ(c.expected, props.getInt("n", fallback)) << (c.value ? c.value : "(absent)");
    }
}

struct BoolCase {
    const char* value;
    bool withTrueDefault;
    bool withFalseDefault;
};

TEST_F(PropertiesTest, GetBoolTakesTrueAndFalseInAnyCaseOnly) {
    // Each row gives the text, then the result with a true default and with a false default. Only
    // "true" or "false" in any case overrides the default; blanks, extra letters, "yes" and "1" do
    // not.
    const BoolCase cases[] = {
        {"true", true, true},     {"TRUE", true, true},      {"True", true, true},
        {"false", false, false},  {"FaLsE", false, false},   {"yes", true, false},
        {"1", true, false},       {"", true, false},         {"tr ue", true, false},
        {" true", true, false},   {"truex", true, false},    {nullptr, true, false},
    };
    for (const BoolCase& c : cases) {
        util::Properties props(pool_);
        if (c.value != nullptr) {
            props.setProperty("b", c.value);
        }
        const char* label = c.value ? c.value : "(absent)";
        EXPECT_EQ(c.withTrueDefault, props.getBool("b", true)) << label;
        EXPECT_EQ(c.withFalseDefault, props.getBool("b", false)) << label;
    }
}

TEST_F(PropertiesTest, GetStringGivesTheTextOrTheDefault) {
    props_.setProperty("host", "collector.local");
    EXPECT_STREQ("collector.local", props_.getString("host", "x"));
    EXPECT_STREQ("x", props_.getString("port", "x"));
    // Without a default, an absent key gives null.
    EXPECT_EQ(nullptr, props_.getString("port"));
    props_.setProperty("empty", "");
    // An empty stored text comes back as it is, not replaced by the default.
    EXPECT_STREQ("", props_.getString("empty", "x"));
}

TEST_F(PropertiesTest, SettersStoreTextsAndReplaceInPlace) {
    EXPECT_TRUE(props_.setProperty("k", "one"));
    EXPECT_TRUE(props_.setProperty("k", "two"));
    // Setting an existing key replaces its value rather than adding a second entry.
    EXPECT_EQ(1u, props_.size());
    EXPECT_STREQ("two", props_.getString("k"));

    props_.setInt("neg", -5);
    EXPECT_STREQ("-5", props_.getString("neg"));
    EXPECT_EQ(-5, props_.getInt("neg", 0));
    props_.setInt("min", INT_MIN);
    // INT_MIN is written out in full and reads back unchanged, so the text round-trips at the edge
    // of int.
    EXPECT_STREQ("-2147483648", props_.getString("min"));
    EXPECT_EQ(INT_MIN, props_.getInt("min", 0));

    props_.setBool("on", true);
    props_.setBool("off", false);
    EXPECT_STREQ("true", props_.getString("on"));
    EXPECT_STREQ("false", props_.getString("off"));
    EXPECT_TRUE(props_.getBool("on", false));
    EXPECT_FALSE(props_.getBool("off", true));
}

TEST_F(PropertiesTest, ToStringPrecedesEveryEntryWithOneBlank) {
    EXPECT_STREQ("", props_.toString().c_str());
    props_.setProperty("a", "1");
    EXPECT_STREQ(" a=1", props_.toString().c_str());

    props_.setProperty("b", "22");
    props_.setProperty("c", "");
    // The percent signs must appear unchanged in the printed text.
    props_.setProperty("pct", "%s%d");
    std::string text = props_.toString().c_str();
    // Table order is not insertion order: compare the pieces between the blanks.
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(' ', text[0]);
    std::multiset<std::string> pieces;
    size_t start = 1;
    // Splits at every blank; no stored text contains one, so each piece is exactly one key=value.
    for (size_t blank = text.find(' ', start); ; blank = text.find(' ', start)) {
        pieces.insert(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) {
            break;
        }
        start = blank + 1;
    }
    std::multiset<std::string> expected = {"a=1", "b=22", "c=", "pct=%s%d"};
    EXPECT_EQ(expected, pieces);
}

TEST_F(PropertiesTest, PutAllCopiesAndReplaces) {
    util::Properties other(pool_);
    other.setProperty("a", "new");
    other.setProperty("b", "2");
    props_.setProperty("a", "old");
    props_.setProperty("c", "3");
    props_.putAll(other);
    // Copying a map into itself changes nothing.
    props_.putAll(props_);
    EXPECT_EQ(3u, props_.size());
    EXPECT_STREQ("new", props_.getString("a"));
    EXPECT_STREQ("2", props_.getString("b"));
    EXPECT_STREQ("3", props_.getString("c"));
    // putAll leaves the source map as it was.
    EXPECT_EQ(2u, other.size());
}

TEST_F(PropertiesTest, OwnsItsPoolAndLock) {
    EXPECT_STREQ("Property_Properties", props_.getAprPool().getName().c_str());
    // The map's own pool is a child of the pool it was given.
    EXPECT_EQ(pool_.getPool(), apr_pool_parent_get(props_.getPool()));
    ASSERT_NE(nullptr, props_.getLock());
    EXPECT_STREQ("HashMapMutex", props_.getLock()->getName());
    // Getters take the lock again under a holder's lock: it is re-entrant.
    props_.getLock()->lock();
    props_.setInt("n", 3);
    EXPECT_EQ(3, props_.getInt("n", 0));
    props_.getLock()->unlock();
}

}  // namespace
