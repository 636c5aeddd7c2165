/*
 * Tests for UemDebuggingState, which reads a bar-separated "key=value" text into two address and
 * session filters plus seven boolean switches. The same state writes itself back as text with
 * toString and answers matches for a request's address and session. Each test parses text into a
 * fresh or reused state and then checks the getters, the canonical text, equality and copies.
 * parse always starts from an empty state. So the rules shown here cover one call's text: how
 * values are accepted, how repeated keys combine and which pieces are dropped.
 */
#include "technology/ws/UemDebuggingState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using technology::ws::UemDebuggingState;

namespace {

// Builds each std::string from the pointer and the length, so an empty entry such as the middle
// one of "a,,b" comes out as "" and the vectors compare entry by entry.
std::vector<std::string> entries(const util::ArrayList<util::String>& list) {
    std::vector<std::string> out;
    for (const util::String& s : list) {
        out.emplace_back(s.c_str(), static_cast<size_t>(s.length()));
    }
    return out;
}

// The seven switches in the order of the text form.
std::vector<bool> switches(const UemDebuggingState& state) {
    // Index i here matches kKeys[i], so expected[i] in the tests names one switch. For example,
    // index 4 is isDebugJavaAgent.
    return {state.isDebugJavaScriptAgent(),         state.isDebugJavaScriptAgentConsole(),
            state.isDebugJavaScriptAgentPostback(), state.isDebugPageEnabledOnBrennoxilMonitor(),
            state.isDebugJavaAgent(),               state.isDebugWebServerAgent(),
            state.isDebugSendEmptyJavaScriptAgent()};
}

const char* const kKeys[] = {
    "isDebugJavaScriptAgent", "isDebugJavaScriptAgentConsole", "isDebugJavaScriptAgentPostback",
    "isDebugPageEnabledOnBrennoxilMonitor", "isDebugJavaAgent", "isDebugWebServerAgent",
    "isDebugSendEmptyJavaScriptAgent",
};

}  // namespace

TEST(UemDebuggingStateTest, FreshStateIsEmptyAndParsingEmptyTextKeepsItClear) {
    UemDebuggingState state;
    EXPECT_STREQ("", state.toString().c_str());
    // The first parse sets a switch and a filter, and parsing "" must drop both. This shows that
    // parse clears the old state rather than merging into it.
    state.parse("|isDebugJavaAgent=true|clientIpFilter=a");
    state.parse("");
    EXPECT_STREQ("", state.toString().c_str());
    EXPECT_EQ(std::vector<bool>(7, false), switches(state));
    EXPECT_TRUE(state.getClientIpFilter().isEmpty());
}

TEST(UemDebuggingStateTest, EachSwitchKeySetsOnlyItsOwnGetter) {
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(kKeys[i]);
        UemDebuggingState state;
        // For i = 4 this builds "|isDebugJavaAgent=true". One true switch and no filters is
        // already the canonical form, so toString must return the same text.
        std::string text = std::string("|") + kKeys[i] + "=true";
        state.parse(text.c_str());
        std::vector<bool> expected(7, false);
        expected[i] = true;
        EXPECT_EQ(expected, switches(state));
        EXPECT_EQ(text, state.toString().c_str());
    }
}

TEST(UemDebuggingStateTest, FilterWithEmptyEntryRoundTrips) {
    UemDebuggingState state;
    // The empty middle entry is kept because it sits between others. A filter with no value at all
    // adds no entry, as the ignored-pieces test shows.
    state.parse("|clientIpFilter=a,,b|isDebugJavaAgent=true");
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), entries(state.getClientIpFilter()));
    EXPECT_TRUE(state.getSessionIdFilter().isEmpty());
    std::vector<bool> expected(7, false);
    expected[4] = true;
    EXPECT_EQ(expected, switches(state));
    // Only true switches and non-empty filters are written, which is why a fresh state prints "".
    EXPECT_STREQ("|clientIpFilter=a,,b|isDebugJavaAgent=true", state.toString().c_str());
}

TEST(UemDebuggingStateTest, FullStateRoundTripsInCanonicalOrder) {
    UemDebuggingState state;
    // Keys out of order on input; the text form puts filters first, then switches in order.
    state.parse("|isDebugSendEmptyJavaScriptAgent=true|sessionIdFilter=s1,s2|isDebugJavaScriptAgent=true"
                "|clientIpFilter=10.0.0.1|isDebugWebServerAgent=true");
    const char* canonical =
        "|clientIpFilter=10.0.0.1|sessionIdFilter=s1,s2|isDebugJavaScriptAgent=true"
        "|isDebugWebServerAgent=true|isDebugSendEmptyJavaScriptAgent=true";
    EXPECT_STREQ(canonical, state.toString().c_str());

    UemDebuggingState again;
    // Parsing the canonical text must give an equal state, so for this input parse and toString
    // undo each other.
    again.parse(state.toString());
    EXPECT_TRUE(again == state);
    EXPECT_STREQ(canonical, again.toString().c_str());
}

TEST(UemDebuggingStateTest, UnusablePiecesAreIgnored) {
    struct Case {
        const char* text;
    } cases[] = {
        {"|isDebugJavaAgent=TRUE"},   {"|isDebugJavaAgent=1"},        {"|isDebugJavaAgent="},
        {"|isDebugJavaAgent=true=x"}, {"|isDebugJavaAgent"},          {"|=true"},
        {"|unknownKey=true"},         {"isDebugJavaAgent=True"},      {"|clientIpFilter="},
        {"||||"},                     {"|clientIpFilter=a=b"},
    };
    // Every row must leave a state equal to a fresh one. A switch is set only by the exact
    // lowercase value "true". A piece with no '=', more than one '=', an empty or unknown key, or
    // an empty filter value is skipped. The row without a leading bar fails only because its value
    // is "True".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UemDebuggingState state;
        state.parse(c.text);
        EXPECT_EQ(std::vector<bool>(7, false), switches(state));
        EXPECT_TRUE(state.getClientIpFilter().isEmpty());
        EXPECT_STREQ("", state.toString().c_str());
    }
}

TEST(UemDebuggingStateTest, TextWithoutLeadingBarIsStillRead) {
    UemDebuggingState state;
    state.parse("isDebugJavaAgent=true");
    EXPECT_TRUE(state.isDebugJavaAgent());
}

TEST(UemDebuggingStateTest, RepeatedKeysLastSwitchWinsFiltersAccumulate) {
    UemDebuggingState state;
    state.parse("|clientIpFilter=a|isDebugJavaAgent=true|clientIpFilter=b|isDebugJavaAgent=false"
                "|sessionIdFilter=x|sessionIdFilter=y,z");
    // Filters append across repeated keys: "a" then "b" gives two entries. The switch keeps its
    // last value, so false wins here.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), entries(state.getClientIpFilter()));
    EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), entries(state.getSessionIdFilter()));
    EXPECT_FALSE(state.isDebugJavaAgent());
}

TEST(UemDebuggingStateTest, ParseReplacesAnOlderState) {
    UemDebuggingState state;
    state.parse("|clientIpFilter=a|isDebugJavaAgent=true");
    // The second parse replaces both the filter and the switch set by the first.
    state.parse("|clientIpFilter=b");
    EXPECT_EQ((std::vector<std::string>{"b"}), entries(state.getClientIpFilter()));
    EXPECT_FALSE(state.isDebugJavaAgent());
}

TEST(UemDebuggingStateTest, ClearEmptiesEverything) {
    UemDebuggingState state;
    state.parse("|clientIpFilter=a|sessionIdFilter=s|isDebugWebServerAgent=true");
    state.clear();
    EXPECT_STREQ("", state.toString().c_str());
    EXPECT_TRUE(state == UemDebuggingState());
}

TEST(UemDebuggingStateTest, CopiesAreIndependent) {
    UemDebuggingState state;
    state.parse("|clientIpFilter=a");
    // The copy keeps "a" after the source is parsed again. Assignment then takes over "b" and "c",
    // so no entry list is shared between the two.
    UemDebuggingState copy(state);
    state.parse("|clientIpFilter=b,c");
    EXPECT_EQ((std::vector<std::string>{"a"}), entries(copy.getClientIpFilter()));
    copy = state;
    EXPECT_EQ((std::vector<std::string>{"b", "c"}), entries(copy.getClientIpFilter()));
}

TEST(UemDebuggingStateTest, MatchesByAddressOrSession) {
    struct Case {
        const char* state;
        const char* address;
        const char* session;
        bool expected;
    } cases[] = {
        {"", "1.2.3.4", "s", true},
        {"", "", "", true},
        {"|isDebugJavaAgent=true", "1.2.3.4", "s", true},
        {"|sessionIdFilter=s1", "1.2.3.4", "s2", false},
        {"|sessionIdFilter=s1", "1.2.3.4", "s1", true},
        {"|clientIpFilter=1.2.3.4", "1.2.3.4", "x", true},
        {"|clientIpFilter=1.2.3.4", "1.2.3.5", "x", false},
        {"|clientIpFilter=1.2.3.4|sessionIdFilter=s1", "9.9.9.9", "s1", true},
        {"|clientIpFilter=1.2.3.4|sessionIdFilter=s1", "1.2.3.4", "zz", true},
        {"|clientIpFilter=1.2.3.4|sessionIdFilter=s1", "9.9.9.9", "zz", false},
        // An empty entry selects requests without an address.
        {"|clientIpFilter=a,,b", "", "x", true},
    };
    // With no filter every request matches, whatever the switches say. With filters, a request
    // matches when its address is in clientIpFilter or its session is in sessionIdFilter. An empty
    // entry matches an empty address.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.address + " / " + c.session);
        UemDebuggingState state;
        state.parse(c.state);
        EXPECT_EQ(c.expected, state.matches(c.address, c.session));
    }
}
