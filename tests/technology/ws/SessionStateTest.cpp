// The state cookie: formatting, the parse table with its warnings, mobile session ids, and
// request text that must not forge log lines.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/Text.h"
#include "support/LogCapture.h"
#include "technology/ws/Base64.h"
#include "technology/ws/SessionState.h"
#include "util/String.h"

using technology::ws::AppState;
using technology::ws::SessionState;

namespace {

using bxtest::str;
// Tests how SessionState writes and reads its cookie. formatCookie writes the session id, a '|'
// and a Base64 list of name|state pairs without padding, and parseCookie reads that text back. The
// table-driven parse test starts every case from a state that already holds an id and an entry, so
// each case shows what parseCookie replaces or clears and which warnings it sends to the
// LogCapture log. Further tests cover which ids setSessionId accepts and the escaping of control
// bytes in warnings. They also cover how parseMobileSessionId splits an id that ends in _m into a
// session id and a URL-decoded mobile part.
util::String text(const std::string& s) { return util::String(s.data(), static_cast<int>(s.size())); }

// Flattens getAppStates into name/state pairs in their stored order, so an EXPECT_EQ on the result
// checks order and duplicates as well as content.
std::vector<std::pair<std::string, int>> entries(const SessionState& state) {
    std::vector<std::pair<std::string, int>> out;
    for (const AppState& entry : state.getAppStates()) {
        out.emplace_back(str(entry.appName), entry.state);
    }
    return out;
}

using Entries = std::vector<std::pair<std::string, int>>;
using Lines = std::vector<std::string>;

TEST(SessionStateTest, FormatsTheDataModelExampleAndReadsItBack) {
    SessionState state;
    state.setSessionId("12_34", nullptr);
    state.setAppState("shop", 1);
    state.setAppState("blog", 0);
    // The cookie is the id, a '|' and the encoded list. The check on the literal text that follows
    // also pins the encoder's exact output.
    const std::string cookie = str(state.formatCookie());
    EXPECT_EQ("12_34|" + str(technology::ws::encodeBase64NoPadding("shop|1|blog|0")), cookie);
    EXPECT_EQ("12_34|c2hvcHwxfGJsb2d8MA", cookie);

    bxtest::LogCapture log;
    SessionState read;
    // Reads the text back into a fresh state, with a log to show that no warnings are written.
    read.parseCookie(text(cookie), log.get());
    EXPECT_EQ("12_34", str(read.getSessionId()));
    EXPECT_EQ((Entries{{"shop", 1}, {"blog", 0}}), entries(read));
    EXPECT_EQ(1, read.getAppState("shop"));
    EXPECT_EQ(0, read.getAppState("blog"));
    // A name that was never stored gives APP_STATE_UNKNOWN instead of any state value.
    EXPECT_EQ(SessionState::APP_STATE_UNKNOWN, read.getAppState("wiki"));
    // A well-formed cookie writes no line of any level to the log.
    EXPECT_TRUE(log.rawLines().empty());
}

TEST(SessionStateTest, FormatForms) {
    SessionState empty;
    // With no id and no entries, the cookie is the empty string.
    EXPECT_EQ("", str(empty.formatCookie()));

    SessionState idOnly;
    idOnly.setSessionId("abc", nullptr);
    // With no entries, the '|' and the list part are left out, so the cookie is just the id.
    EXPECT_EQ("abc", str(idOnly.formatCookie()));

    // Any state but 0 and 1 is written as 2; setAppState updates the first entry of a name.
    SessionState states;
    states.setAppState("a", 5);
    states.setAppState("b", 1);
    states.setAppState("b", 0);
    EXPECT_EQ((Entries{{"a", 5}, {"b", 0}}), entries(states));
    // An empty id still writes the '|' ahead of the encoded list, and the state 5 appears in it as
    // 2.
    EXPECT_EQ("|" + str(technology::ws::encodeBase64NoPadding("a|2|b|0")), str(states.formatCookie()));

    // Application names of any bytes are hidden in the Base64 part.
    SessionState odd;
    odd.setAppState("<x y>", 1);
    SessionState back;
    // parseCookie is given a null log here, and the round trip still restores the name with its
    // space and angle brackets.
    back.parseCookie(odd.formatCookie(), nullptr);
    EXPECT_EQ((Entries{{"<x y>", 1}}), entries(back));
}

TEST(SessionStateTest, SessionIdCharacterSet) {
    bxtest::LogCapture log;
    SessionState state;
    // Letters, digits, '-', '.', ':' and '_' are all accepted in one id.
    state.setSessionId("aZ09-.:_", log.get());
    EXPECT_EQ("aZ09-.:_", str(state.getSessionId()));
    for (const char* bad : {"a b", "a/b", "a;b", "a|b", "a\xc3\xa4"}) {
        // Each refused id leaves the earlier id in place and logs one warning. The two bytes of a
        // UTF-8 letter are refused like the ASCII space, '/', ';' and '|'.
        state.setSessionId(bad, log.get());
        EXPECT_EQ("aZ09-.:_", str(state.getSessionId())) << bad;
    }
    // The empty id is accepted and clears the id without a warning, which the count of five below
    // confirms.
    state.setSessionId("", log.get());
    EXPECT_EQ("", str(state.getSessionId()));
    const Lines messages = log.messages();
    // Five warnings in all, one for each refused id.
    ASSERT_EQ(5u, messages.size());
    EXPECT_EQ("Malformed session state: session id 'a b' invalid", messages[0]);
}

// One cookie, what the state holds afterwards, and the warnings it logs.
struct ParseCase {
    std::string name;
    std::string cookie;
    // The id expected after parsing. Every case starts from the id "old", so an empty value here
    // means parseCookie cleared it.
    std::string sessionId;
    // Expected entries in order. The starting entry "old" is in no case, so the cookie's list
    // replaces the earlier entries and is not appended to them.
    Entries entries;
    // The warning texts in the order they were logged, as LogCapture::messages returns them.
    Lines warnings;
};

// Encodes readable text the same way formatCookie encodes its list, so cases can state their
// Base64 part in plain text.
std::string b64(const std::string& plain) {
    return str(technology::ws::encodeBase64NoPadding(text(plain)));
}

// In these cases, a part after the id that contains '|' is read as a plain name|state list, and
// one without '|' is decoded as Base64. A damaged list keeps the entries before the damage, and a
// bad state skips only its own pair. A refused id is cleared to "" while the list is still read.
// Each warning quotes the list part, decoded where it was Base64, and not the id.
std::vector<ParseCase> parseCases() {
    return {
        {"id only", "abc", "abc", {}, {}},
        {"empty", "", "", {}, {}},
        {"plain list", "abc|shop|1|blog|0", "abc", {{"shop", 1}, {"blog", 0}}, {}},
        {"encoded list", "abc|" + b64("shop|1|blog|0"), "abc", {{"shop", 1}, {"blog", 0}}, {}},
        {"padded list", "abc|YWJ8MQ==", "abc", {{"ab", 1}}, {}},
        {"duplicates kept", "x|a|1|a|2", "x", {{"a", 1}, {"a", 2}}, {}},
        {"empty name", "x||1|b|0", "x", {{"", 1}, {"b", 0}}, {}},
        {"truncated before state", "abc|shop|1|blog|", "abc", {{"shop", 1}},
         {"Malformed state cookie (truncated before app state): shop|1|blog|"}},
        {"unterminated name", "abc|shop|1|blog", "abc", {{"shop", 1}},
         {"Malformed state cookie (unterminated app name): shop|1|blog"}},
        {"invalid state goes on", "x|a|7|b|1", "x", {{"b", 1}},
         {"Malformed state cookie (invalid app state): a|7|b|1"}},
        // Only 0, 1 and 2 are states: the digits next to them are refused, not kept to be
        // written back as a 2.
        {"highest state", "x|a|2|b|1", "x", {{"a", 2}, {"b", 1}}, {}},
        {"state past the range", "x|a|3|b|1", "x", {{"b", 1}},
         {"Malformed state cookie (invalid app state): a|3|b|1"}},
        {"state below the range", "x|a|/|b|1", "x", {{"b", 1}},
         {"Malformed state cookie (invalid app state): a|/|b|1"}},
        {"separator missing", "x|a|1b|2", "x", {{"a", 1}},
         {"Malformed state cookie (name separator missing): a|1b|2"}},
        {"bad id, list still read", "a b|shop|1|x", "", {{"shop", 1}},
         {"Malformed session state: session id 'a b' invalid",
          "Malformed state cookie (unterminated app name): shop|1|x"}},
        {"undecodable part shows as sent", "abc|a*b", "abc", {},
         {"Malformed state cookie (invalid obfuscated string): a*b"}},
        {"empty part", "abc|", "abc", {},
         {"Malformed state cookie (invalid obfuscated string): "}},
        {"decoded list damaged", "abc|" + b64("a|1|b"), "abc", {{"a", 1}},
         {"Malformed state cookie (unterminated app name): a|1|b"}},
        {"high bytes allowed", "x|\xc3\xa4|1|b", "x", {{"\xc3\xa4", 1}},
         {"Malformed state cookie (unterminated app name): \xc3\xa4|1|b"}},
    };
}

TEST(SessionStateTest, ParseTable) {
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.name);
        bxtest::LogCapture log;
        SessionState state;
        // An earlier id and entry that no case expects, so every case shows that parseCookie
        // replaces them.
        state.setSessionId("old", nullptr);
        state.setAppState("old", 2);
        state.parseCookie(text(c.cookie), log.get());
        EXPECT_EQ(c.sessionId, str(state.getSessionId()));
        EXPECT_EQ(c.entries, entries(state));
        // Comparing the whole list checks both the warning texts and that no further warnings were
        // logged.
        EXPECT_EQ(c.warnings, log.messages());
    }
}

TEST(SessionStateTest, ARefusedStateIsNotWrittenBack) {
    SessionState state;
    // The refused a|3 pair is dropped while b|1 is kept.
    state.parseCookie(text("x|a|3|b|1"), nullptr);
    // Formatting writes b alone, so a refused state is not turned into a 2 on the way out.
    EXPECT_EQ("x|" + b64("b|1"), str(state.formatCookie()));
}

TEST(SessionStateTest, WarningsNeedTheWarningLevel) {
    // The capture only passes SEVERE lines, and the warnings about a bad id and a bad list are
    // below that level.
    bxtest::LogCapture quiet(util::Log::SEVERE);
    SessionState state;
    state.parseCookie("a b|x|9|y", quiet.get());
    EXPECT_TRUE(quiet.rawLines().empty());
    // A null log is accepted, and the id is still read from the cookie.
    state.parseCookie("a|b", nullptr);  // no log at all
    EXPECT_EQ("a", str(state.getSessionId()));
}

TEST(SessionStateTest, ControlBytesLeaveTheStateAndCannotForgeLogLines) {
    bxtest::LogCapture log;
    SessionState state;
    state.setSessionId("keep", nullptr);
    state.setAppState("app", 1);
    // A tab in the id part makes parseCookie refuse the whole cookie before it reads any part of
    // it.
    state.parseCookie(text(std::string("a\tb|x|1")), log.get());
    // A newline plus a backslash. The warning doubles the backslash, so a literal "\x0a" in a
    // cookie cannot pass for an escaped newline.
    state.parseCookie(text("x\nFAKE severe [native] forged\\|a|1"), log.get());
    // The explicit length keeps the NUL and the byte after it in the text.
    state.parseCookie(text(std::string("x\0y", 3)), log.get());
    // After three refused cookies, the id and entry set earlier are untouched, unlike the empty
    // cookie tested below.
    EXPECT_EQ("keep", str(state.getSessionId()));
    EXPECT_EQ((Entries{{"app", 1}}), entries(state));
    EXPECT_EQ((Lines{"Malformed state cookie (contains unexpected characters): a\\x09b|x|1",
                     "Malformed state cookie (contains unexpected characters): "
                     "x\\x0aFAKE severe [native] forged\\\\|a|1",
                     "Malformed state cookie (contains unexpected characters): x\\x00y"}),
              log.messages());
    // Three raw lines: the escaped newline did not split any warning into two log lines.
    ASSERT_EQ(3u, log.rawLines().size());
}

TEST(SessionStateTest, DecodedControlBytesAreEscapedInWarnings) {
    // Control bytes hidden in the Base64 part pass the cookie check; the decoded list must still
    // not reach the log raw.
    bxtest::LogCapture log;
    SessionState state;
    // A length of 14 keeps the trailing NUL in the plain text. Inside Base64, the newline, DEL and
    // NUL pass the cookie-wide character check.
    state.parseCookie(text("x|" + b64(std::string("a|1|\nforged\x7f\0|", 14))), log.get());
    const Lines messages = log.messages();
    ASSERT_EQ(1u, log.rawLines().size());
    // The decoded list is quoted with \xNN escapes for newline, DEL and NUL, and the whole warning
    // stays one log line.
    EXPECT_EQ("Malformed state cookie (truncated before app state): a|1|\\x0aforged\\x7f\\x00|",
              messages[0]);
    // The pair before the damage is kept.
    EXPECT_EQ((Entries{{"a", 1}}), entries(state));
}

TEST(SessionStateTest, EmptyCookieWithAndWithoutMobilePart) {
    SessionState mobile;
    // Takes 12_34 as the session id and "a b" as the mobile part, since %20 decodes to a space.
    mobile.parseMobileSessionId("12_34_a%20b_m");
    mobile.setAppState("x", 1);
    // With a mobile part present, the empty cookie keeps the session id and mobile part and clears
    // only the entries.
    mobile.parseCookie("", nullptr);
    EXPECT_EQ("12_34", str(mobile.getSessionId()));
    EXPECT_EQ("a b", str(mobile.getMobilePart()));
    EXPECT_TRUE(mobile.getAppStates().isEmpty());

    SessionState plain;
    plain.setSessionId("s", nullptr);
    plain.setAppState("x", 1);
    plain.parseCookie("", nullptr);
    // Without a mobile part, the empty cookie clears the id as well as the entries.
    EXPECT_EQ("", str(plain.getSessionId()));
    EXPECT_TRUE(plain.getAppStates().isEmpty());
}

TEST(SessionStateTest, MobileSessionIds) {
    struct Case {
        const char* input;
        bool taken;
        const char* sessionId;
        const char* mobilePart;
    };
    // Taken inputs end in a lower-case "_m", and '+' decodes to a space like %20. "-1__x_m" splits
    // into the id "-1_" and the mobile part "x". An upper-case M, a trailing space, the empty
    // string, a letter in the id part and an extra '_' in the mobile part are each refused.
    const Case cases[] = {
        {"12_34_a%20b_m", true, "12_34", "a b"},
        {"12_34_a+b_m", true, "12_34", "a b"},
        {"-1__x_m", true, "-1_", "x"},
        {"___m", true, "_", ""},
        {"12_x_a_m", false, "", ""},
        {"12_34_a_b_m", false, "", ""},
        {"12_34_a_M", false, "", ""},
        {"12_34_a_m ", false, "", ""},
        {"_m", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        SessionState state;
        state.setSessionId("before", nullptr);
        // Every case starts from a fresh state with the id "before", so refused inputs show that
        // the earlier id survives.
        state.parseMobileSessionId(c.input);
        // A refused input keeps "before", and a taken one replaces it.
        EXPECT_EQ(c.taken ? c.sessionId : "before", str(state.getSessionId()));
        // The mobile part stays empty after a refused input.
        EXPECT_EQ(c.mobilePart, str(state.getMobilePart()));
    }
}

}  // namespace
