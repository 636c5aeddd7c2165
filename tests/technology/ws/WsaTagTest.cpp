// The web-server sub-agent's trace tag: what the incoming header text makes of it, the numbers
// it puts into reports, and the outgoing tag and answer texts.

#include "technology/ws/WsaTag.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/LogCapture.h"
#include "technology/ws/WebserverDebugFlags.h"

namespace ws = technology::ws;

namespace {

// The local server id handed to parse; a forward tag whose first number equals it counts as own,
// any other server id as foreign.
const apr_int32_t OWN_SERVER = 7;

// A report that records its integer attribute items.
struct RecordingReport {
    // Items are kept in call order, so a test can compare the exact key sequence that
    // writeAttributes emits.
    void addIntAttribute(apr_int16_t key, apr_int32_t value) { items.emplace_back(key, value); }
    std::vector<std::pair<int, int>> items;
};

// Builds the kind names in a fixed order and drops the trailing space; with no predicate true it
// returns "none", e.g. own plus blocked gives "own blocked".
std::string kinds(const ws::WsaTag& tag) {
    std::string out;
    out += tag.hasOwnTag() ? "own " : "";
    out += tag.hasForeignTag() ? "foreign " : "";
    out += tag.hasMonitorTag() ? "monitor " : "";
    out += tag.hasNameTag() ? "name " : "";
    out += tag.isBlocked() ? "blocked " : "";
    return out.empty() ? "none" : out.substr(0, out.size() - 1);
}

// Joins the seven getters with ';' in the same order as Case::numbers, so one string compares the
// whole numeric state.
std::string numbers(const ws::WsaTag& tag) {
    return std::to_string(tag.getServerId()) + ";" + std::to_string(tag.getAgentId()) + ";" +
           std::to_string(tag.getTagId()) + ";" + std::to_string(tag.getEventNumber()) + ";" +
           std::to_string(tag.getRootAgentId()) + ";" + std::to_string(tag.getRootTagId()) + ";" +
           std::to_string(tag.getFlags());
}

class WsaTagTest : public ::testing::Test {
protected:
    // Request debugging is added so that debug-level refusals reach the log; TearDown puts the
    // defaults back for the tests that follow.
    void SetUp() override { ws::detail::resetDebugFlags(ws::DEFAULT_DEBUG_FLAGS | ws::DEBUG_FLAG_REQUESTS, 0); }
    void TearDown() override { ws::detail::resetDebugFlags(ws::DEFAULT_DEBUG_FLAGS, ws::DEFAULT_DEBUG_FLAGS); }

    bxtest::LogCapture log_;
    ws::WsaTag tag_;
};

TEST_F(WsaTagTest, ParsesTheHeaderKinds) {
    struct Case {
        const char* text;
        apr_int32_t ownServer;
        const char* kinds;
        const char* numbers;  // server;agent;tag;event;root agent;root tag;flags
        const char* name;
    };
    // Every refused or non-forward header yields exactly these numbers whatever the previous case
    // left, so each parse starts from a clean tag.
    const char* const RESET = "-1;0;-1;0;0;-1;2";
    // In these cases the flags 6 come out as 2, and the trailing "TRUE" blocks an own tag while
    // "true" on another server's tag does not. Blanks and a plus sign inside fields are accepted.
    // Values outside the 32-bit range are refused, but -2147483648 is kept. "MT" ignores a
    // following name, and "NA=" must be a whole key whose value is trimmed of spaces and tabs.
    const Case cases[] = {
        {"FW1;7;3;100;5;3;99;2", OWN_SERVER, "own", "7;3;100;5;3;99;2", ""},
        {"FW1;7;3;100;5;3;99;6", 8, "foreign", "7;3;100;5;3;99;2", ""},
        {"FW1;7;3;100;5;3;99;2;TRUE", OWN_SERVER, "own blocked", "7;3;100;5;3;99;2", ""},
        {"FW1;7;3;100;5;3;99;2;true", 8, "foreign", "7;3;100;5;3;99;2", ""},
        {"FW 1; +7; 3;100;5;3;99;2", OWN_SERVER, "own", "7;3;100;5;3;99;2", ""},
        {"FW2;7;3;100;5;3;99;2", OWN_SERVER, "none", RESET, ""},
        {"FW1;7;-1;100;5;3;99;2", OWN_SERVER, "none", RESET, ""},
        {"FW1;7;3;100", OWN_SERVER, "none", RESET, ""},
        {"FW1;7;3;2147483648;5;3;99;2", OWN_SERVER, "none", RESET, ""},
        {"FW1;7;3;100;5;3;-2147483649;2", OWN_SERVER, "none", RESET, ""},
        {"FW1;7;3;100;5;3;-2147483648;2", OWN_SERVER, "own", "7;3;100;5;3;-2147483648;2", ""},
        {"MT", OWN_SERVER, "monitor", RESET, ""},
        {"MT;NA=shop", OWN_SERVER, "monitor", RESET, ""},
        {"NA=front", OWN_SERVER, "name", RESET, "front"},
        {"X=1;NA=  shop floor \t;Y=2", OWN_SERVER, "name", RESET, "shop floor"},
        {"XNA=shop", OWN_SERVER, "none", RESET, ""},
        {"XNA=shop;NA=second", OWN_SERVER, "name", RESET, "second"},
        {"", OWN_SERVER, "none", RESET, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        tag_.parse(log_.get(), c.text, c.ownServer);
        EXPECT_EQ(c.kinds, kinds(tag_));
        EXPECT_EQ(c.numbers, numbers(tag_));
        EXPECT_EQ(c.name, std::string(tag_.getName().c_str()));
        // hasTag must agree with the kind list: true exactly when some kind was found.
        EXPECT_EQ(!std::string(c.kinds).empty() && std::string(c.kinds) != "none", tag_.hasTag());
    }
}

// The version and format refusals log only at debug level under the request switch, so after the
// switch is cleared the count stays at 1. The agent id -1 refusal is a warning either way.
TEST_F(WsaTagTest, RefusalsAreLogged) {
    tag_.parse(log_.get(), "FW2;7;3;100;5;3;99;2", OWN_SERVER);
    tag_.parse(log_.get(), "FW1;7;3", OWN_SERVER);
    EXPECT_EQ("debug", log_.levelOf("Ignoring TraceTag with unsupported version: 2"));
    EXPECT_EQ("debug", log_.levelOf("Ignoring invalid TraceTag: FW1;7;3"));

    // Without the request debugging switch the two stay quiet; the agent id -1 never does.
    ws::detail::resetDebugFlags(ws::DEFAULT_DEBUG_FLAGS, ws::DEFAULT_DEBUG_FLAGS);
    tag_.parse(log_.get(), "FW1;7;3", OWN_SERVER);
    tag_.parse(log_.get(), "FW1;7;-1;100;5;3;99;2", OWN_SERVER);
    EXPECT_EQ(1, log_.count("Ignoring invalid TraceTag"));
    EXPECT_EQ("warning", log_.levelOf("Ignoring incoming tag for agent id -1: FW1;7;-1;100;5;3;99;2"));
}

// The header is outside text: the logged copy is cut and cannot start a line of its own.
TEST_F(WsaTagTest, LoggedHeaderIsCappedAndEscaped) {
    // The newline would start a forged log line and the 2000 'A's would make it long; the checks
    // expect one raw line, the newline written as \x0a, and the tail cut to "..." under 600
    // characters.
    const std::string hostile = "FW1;7;-1;1;1;1;1;2\n2026-01-01 00:00:00 [1:1] severe [native] forged" + std::string(2000, 'A');
    tag_.parse(log_.get(), hostile.c_str(), OWN_SERVER);
    const std::vector<std::string> lines = log_.rawLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("FW1;7;-1;1;1;1;1;2\\x0a2026-01-01"));
    EXPECT_NE(std::string::npos, lines[0].find("AAA..."));
    EXPECT_LT(lines[0].size(), 600u);
}

// From "FW1;7;3;100;5;3;99;2" PA yields the agent field 3 and PT the root tag 99. A foreign or
// blocked tag returns the given default, and so does the last header with agent 0 and root tag -1.
TEST_F(WsaTagTest, PaAndPtValuesOnlyForOwnUnblockedTags) {
    tag_.parse(log_.get(), "FW1;7;3;100;5;3;99;2", OWN_SERVER);
    EXPECT_EQ(3, tag_.getPaValue(-5));
    EXPECT_EQ(99, tag_.getPtValue(-5));
    tag_.parse(log_.get(), "FW1;7;3;100;5;3;99;2", 8);
    EXPECT_EQ(-5, tag_.getPaValue(-5));
    EXPECT_EQ(-5, tag_.getPtValue(-5));
    tag_.parse(log_.get(), "FW1;7;3;100;5;3;99;2;TRUE", OWN_SERVER);
    EXPECT_EQ(-5, tag_.getPaValue(-5));
    EXPECT_EQ(-5, tag_.getPtValue(-5));
    tag_.parse(log_.get(), "FW1;7;0;100;5;0;-1;2", OWN_SERVER);
    EXPECT_EQ(-5, tag_.getPaValue(-5));
    EXPECT_EQ(-5, tag_.getPtValue(-5));
}

// With no tag nothing is written. For the own tag, keys 12 to 16 carry tag 100, agent 3, event 5,
// root tag 99 and root agent 4, and key 25 is 1 for the trailing "true". Key 112 is -1 for own,
// and for the foreign tag key 25 is 0 and key 112 holds its server 9.
TEST_F(WsaTagTest, WritesItsNumbersIntoReports) {
    RecordingReport none;
    tag_.writeAttributes(none);
    EXPECT_TRUE(none.items.empty());

    tag_.parse(log_.get(), "FW1;7;3;100;5;4;99;2;true", OWN_SERVER);
    RecordingReport own;
    tag_.writeAttributes(own);
    const std::vector<std::pair<int, int>> ownItems = {{12, 100}, {13, 3}, {14, 5}, {15, 99},
                                                       {16, 4},   {25, 1}, {112, -1}};
    EXPECT_EQ(ownItems, own.items);

    tag_.parse(log_.get(), "FW1;9;3;100;5;4;99;2", OWN_SERVER);
    RecordingReport foreign;
    tag_.writeAttributes(foreign);
    ASSERT_EQ(7u, foreign.items.size());
    EXPECT_EQ(std::make_pair(25, 0), foreign.items[5]);
    EXPECT_EQ(std::make_pair(112, 9), foreign.items[6]);
}

// An untagged call becomes an own tag with flags 3, and a second call leaves 3. After a name-only
// header, prepareOutgoing(true) gives flags 5 and isAsync.
TEST_F(WsaTagTest, PreparingAnOutgoingCall) {
    tag_.prepareOutgoing(false);
    EXPECT_TRUE(tag_.hasOwnTag());
    EXPECT_EQ(3, tag_.getFlags());
    tag_.prepareOutgoing(true);  // already marked: stays
    EXPECT_EQ(3, tag_.getFlags());

    tag_.parse(log_.get(), "NA=front", OWN_SERVER);
    tag_.prepareOutgoing(true);
    EXPECT_EQ(5, tag_.getFlags());
    EXPECT_TRUE(tag_.isAsync());

    tag_.parse(log_.get(), "FW1;9;3;100;5;4;99;2", OWN_SERVER);
    tag_.prepareOutgoing(false);
    EXPECT_EQ(2, tag_.getFlags());  // another server's tag is passed on as it came
}

TEST_F(WsaTagTest, FormatsTheOutgoingTag) {
    // Arguments are agent 4, server 11, tag 300 and event 2. With no usable incoming tag the root
    // repeats agent 4 and tag 300 and flags are 3; an own incoming tag keeps its server 7 and root
    // 3;99, while a foreign one is treated like none.
    EXPECT_EQ(std::string("FW1;11;4;300;2;4;300;3"), tag_.formatTag(4, 11, 300, 2).c_str());
    tag_.parse(log_.get(), "FW1;7;3;100;5;3;99;2", OWN_SERVER);
    EXPECT_EQ(std::string("FW1;7;4;300;2;3;99;3"), tag_.formatTag(4, 11, 300, 2).c_str());
    tag_.parse(log_.get(), "FW1;9;3;100;5;3;99;2", OWN_SERVER);
    EXPECT_EQ(std::string("FW1;11;4;300;2;4;300;3"), tag_.formatTag(4, 11, 300, 2).c_str());
}

TEST_F(WsaTagTest, FormatsTheNameAnswer) {
    // Without a tag PT and PA come from the arguments 300 and 4. With an own tag they come from
    // its root tag 99 and agent 3, RS and SP appear only when non-empty, and PS always closes the
    // text.
    EXPECT_EQ(std::string("PT=300;PA=4;PS=11"), tag_.formatInfo(4, 300, "", "", 11).c_str());
    tag_.parse(log_.get(), "FW1;7;3;100;5;3;99;2", OWN_SERVER);
    EXPECT_EQ(std::string("PT=99;PA=3;RS=rs text;SP=sp;PS=0"), tag_.formatInfo(4, 300, "rs text", "sp", 0).c_str());
    EXPECT_EQ(std::string("PT=99;PA=3;SP=sp;PS=0"), tag_.formatInfo(4, 300, "", "sp", 0).c_str());
}

}  // namespace
