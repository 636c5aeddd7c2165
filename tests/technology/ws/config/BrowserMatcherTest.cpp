/*
 * Checks how a BrowserMatcher decides whether a UserAgent fits it, and the text forms and
 * accessors of both types. The table test runs each row through matches twice, once comparing
 * minor versions and once ignoring them, so a single row fixes both results. The other tests pin
 * the order of the five constructor arguments (browser, comparison, major, minor, flag condition)
 * and the bracketed toString layouts that label the table's failures.
 */
#include <gtest/gtest.h>

#include "technology/ws/UserAgent.h"
#include "technology/ws/config/BrowserMatcher.h"

using technology::ws::UserAgent;
using technology::ws::config::BrowserMatcher;

TEST(BrowserMatcherTest, ComparisonTable) {
    // The matcher's braces give browser, comparison, major, minor and flag condition; the agent's
    // give browser, major, minor and flag. For example, matcher 3,1,10,0 against agent 10.5 fails
    // when minors count, because 10.5 is above 10.0. It passes when they are ignored, because
    // major 10 does not exceed 10.
    struct Case {
        BrowserMatcher matcher;
        UserAgent agent;
        bool exact;        // minor version compared
        bool ignoreMinor;  // minor version ignored
    } cases[] = {
        // Browser type must be equal.
        {{3, 1, 10, 0, 0}, {4, 9, 0, false}, false, false},
        // Up to 10.0.
        {{3, 1, 10, 0, 0}, {3, 10, 5, false}, false, true},
        {{3, 1, 10, 0, 0}, {3, 10, 0, false}, true, true},
        {{3, 1, 10, 0, 0}, {3, 9, 99, false}, true, true},
        {{3, 1, 10, 0, 0}, {3, 11, 0, false}, false, false},
        {{3, 1, 10, 5, 0}, {3, 10, 4, false}, true, true},
        // From 10.0.
        {{3, 3, 10, 0, 0}, {3, 10, 5, false}, true, true},
        {{3, 3, 10, 5, 0}, {3, 10, 4, false}, false, true},
        {{3, 3, 10, 5, 0}, {3, 10, 5, false}, true, true},
        {{3, 3, 10, 0, 0}, {3, 9, 99, false}, false, false},
        {{3, 3, 10, 0, 0}, {3, 11, 0, false}, true, true},
        // Any other comparison: exactly the version.
        {{3, 0, 10, 2, 0}, {3, 10, 2, false}, true, true},
        {{3, 2, 10, 2, 0}, {3, 10, 3, false}, false, true},
        {{3, 7, 10, 2, 0}, {3, 11, 2, false}, false, false},
        {{3, -1, 10, 2, 0}, {3, 9, 2, false}, false, false},
        // Flag conditions: 1 needs the flag, 2 needs it clear, others ignore it.
        {{3, 0, 10, 0, 1}, {3, 10, 0, true}, true, true},
        {{3, 0, 10, 0, 1}, {3, 10, 0, false}, false, false},
        {{3, 0, 10, 0, 2}, {3, 10, 0, false}, true, true},
        {{3, 0, 10, 0, 2}, {3, 10, 0, true}, false, false},
        {{3, 0, 10, 0, 5}, {3, 10, 0, true}, true, true},
        {{3, 0, 10, 0, 5}, {3, 10, 0, false}, true, true},
        // Signed comparison of versions.
        {{3, 1, 0, 0, 0}, {3, -1, 0, false}, true, true},
        {{3, 3, 0, 0, 0}, {3, -1, 0, false}, false, false},
    };
    for (const Case& c : cases) {
        // Each failure is labelled with both text forms, so a failing row can be found without an
        // index.
        SCOPED_TRACE(std::string(c.matcher.toString().c_str()) + " vs " +
                     c.agent.toString().c_str());
        // The second argument of matches says whether to ignore the minor version. Passing false
        // compares it.
        EXPECT_EQ(c.exact, c.matcher.matches(c.agent, false));
        EXPECT_EQ(c.ignoreMinor, c.matcher.matches(c.agent, true));
    }
}

TEST(BrowserMatcherTest, TextForms) {
    // Matcher text is browser, comparison, major.minor and flag condition. Negative fields keep
    // their sign, as in 0.-2.
    EXPECT_STREQ("BrowserMatcher[3,1,11.0,2]", BrowserMatcher(3, 1, 11, 0, 2).toString().c_str());
    EXPECT_STREQ("BrowserMatcher[-1,0,0.-2,7]", BrowserMatcher(-1, 0, 0, -2, 7).toString().c_str());
    // A default UserAgent has all numbers zero and the flag clear.
    EXPECT_STREQ("UserAgent[0,0.0,false]", UserAgent().toString().c_str());
    EXPECT_STREQ("UserAgent[3,10.5,true]", UserAgent(3, 10, 5, true).toString().c_str());
}

TEST(BrowserMatcherTest, ConstructorKeepsFieldOrder) {
    BrowserMatcher m(1, 2, 3, 4, 5);
    EXPECT_EQ(1, m.getBrowser());
    EXPECT_EQ(2, m.getComparison());
    EXPECT_EQ(3, m.getMajorVersion());
    EXPECT_EQ(4, m.getMinorVersion());
    EXPECT_EQ(5, m.getFlagCondition());
}

TEST(BrowserMatcherTest, UserAgentSetters) {
    UserAgent agent;
    agent.setBrowser(2);
    agent.setMajorVersion(8);
    agent.setMinorVersion(1);
    agent.setFlag(true);
    EXPECT_STREQ("UserAgent[2,8.1,true]", agent.toString().c_str());
    // Comparison 0 asks for exactly 8.1 and flag condition 1 needs the flag, so this agent
    // matches.
    EXPECT_TRUE(BrowserMatcher(2, 0, 8, 1, 1).matches(agent, false));
}
