/*
 * Holds the JavaScript agent's debug switches and client filters, and converts them to and from a
 * pipe-separated text of key=value pairs. parse clears the state, splits the text at '|' and each
 * piece at '='. It sends filter keys to appendPieces and switch keys to the member at the same
 * index in kSwitchKeys. toString walks the same key table in the same order, so parse reads back
 * what toString writes. matches tests a request against the filters.
 */
#include "technology/ws/UemDebuggingState.h"

namespace technology {
namespace ws {

namespace {

const char* const kClientIpFilter = "clientIpFilter";
const char* const kSessionIdFilter = "sessionIdFilter";

// The switch keys in the order of the text form.
enum Switch {
    DEBUG_JAVASCRIPT_AGENT,
    DEBUG_JAVASCRIPT_AGENT_CONSOLE,
    DEBUG_JAVASCRIPT_AGENT_POSTBACK,
    DEBUG_PAGE_ENABLED_ON_MONITOR,
    DEBUG_JAVA_AGENT,
    DEBUG_WEB_SERVER_AGENT,
    DEBUG_SEND_EMPTY_JAVASCRIPT_AGENT,
    // SWITCH_COUNT sizes kSwitchKeys and the pointer and value arrays in parse and toString. A new
    // switch needs a key, a member and a slot at the same index in each of them.
    SWITCH_COUNT
};

// Indexed by Switch. Entry i must name the member at index i of the arrays in parse and toString,
// or a key would set or print the wrong switch.
const char* const kSwitchKeys[SWITCH_COUNT] = {
    "isDebugJavaScriptAgent",
    "isDebugJavaScriptAgentConsole",
    "isDebugJavaScriptAgentPostback",
    "isDebugPageEnabledOnBrennoxilMonitor",
    "isDebugJavaAgent",
    "isDebugWebServerAgent",
    "isDebugSendEmptyJavaScriptAgent",
};

// An empty filter writes nothing, so a state with no filters and no switches prints as the empty
// text. Otherwise this adds '|key=' and the entries joined by commas: [a, b] gives
// '|clientIpFilter=a,b'.
void appendFilter(util::String& out, const char* key, const util::ArrayList<util::String>& filter) {
    if (filter.isEmpty()) {
        return;
    }
    out.append('|').append(key).append('=');
    out.append(util::String::join(',', filter, false));
}

// Appends rather than replaces, so a repeated key accumulates: 'clientIpFilter=a|clientIpFilter=b'
// yields [a, b].
void appendPieces(const util::String& value, util::ArrayList<util::String>& filter) {
    util::ArrayList<util::String> pieces;
    value.split(',', false, pieces);
    for (const util::String& piece : pieces) {
        filter.add(piece);
    }
}

bool contains(const util::ArrayList<util::String>& list, const util::String& text) {
    for (const util::String& entry : list) {
        if (entry.equals(text)) {
            return true;
        }
    }
    return false;
}

bool sameEntries(const util::ArrayList<util::String>& a, const util::ArrayList<util::String>& b) {
    // Different sizes differ at once. Equal sizes are then checked position by position, so [a, b]
    // and [b, a] are unequal.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Byte equality: the state is compared as carried, not as keys are matched.
        if (a[i].length() != b[i].length() || !a[i].startsWith(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

UemDebuggingState::UemDebuggingState()
    : clientIpFilter_(16),
      sessionIdFilter_(16),
      debugJavaScriptAgent_(false),
      debugJavaScriptAgentConsole_(false),
      debugJavaScriptAgentPostback_(false),
      debugPageEnabledOnBrennoxilMonitor_(false),
      debugJavaAgent_(false),
      debugWebServerAgent_(false),
      debugSendEmptyJavaScriptAgent_(false) {}

void UemDebuggingState::clear() {
    clientIpFilter_.clear();
    sessionIdFilter_.clear();
    debugJavaScriptAgent_ = false;
    debugJavaScriptAgentConsole_ = false;
    debugJavaScriptAgentPostback_ = false;
    debugPageEnabledOnBrennoxilMonitor_ = false;
    debugJavaAgent_ = false;
    debugWebServerAgent_ = false;
    debugSendEmptyJavaScriptAgent_ = false;
}

void UemDebuggingState::parse(const util::String& text) {
    // Starting from the cleared state means anything the text does not mention ends up empty or
    // false instead of keeping an old value.
    clear();
    bool* const switches[SWITCH_COUNT] = {
        &debugJavaScriptAgent_, &debugJavaScriptAgentConsole_, &debugJavaScriptAgentPostback_,
        &debugPageEnabledOnBrennoxilMonitor_, &debugJavaAgent_, &debugWebServerAgent_,
        &debugSendEmptyJavaScriptAgent_,
    };
    util::ArrayList<util::String> pieces;
    text.split('|', false, pieces);
    util::ArrayList<util::String> pair(2);
    for (const util::String& piece : pieces) {
        piece.split('=', false, pair);
        // Drops pieces without exactly one '=' and pieces with an empty key or value, such as
        // 'a=b=c' or 'isDebugJavaAgent='.
        if (pair.size() != 2 || pair[0].isEmpty() || pair[1].isEmpty()) {
            continue;
        }
        const util::String& key = pair[0];
        const util::String& value = pair[1];
        if (key.equals(kClientIpFilter)) {
            appendPieces(value, clientIpFilter_);
            continue;
        }
        if (key.equals(kSessionIdFilter)) {
            appendPieces(value, sessionIdFilter_);
            continue;
        }
        for (int i = 0; i < SWITCH_COUNT; ++i) {
            // Only the exact value 'true' turns a switch on; any other value turns it off. A later
            // piece for the same key overrides an earlier one, and unknown keys match nothing and
            // are ignored.
            if (key.equals(kSwitchKeys[i])) {
                *switches[i] = value.equals("true");
                break;
            }
        }
    }
}

util::String UemDebuggingState::toString() const {
    const bool switches[SWITCH_COUNT] = {
        debugJavaScriptAgent_, debugJavaScriptAgentConsole_, debugJavaScriptAgentPostback_,
        debugPageEnabledOnBrennoxilMonitor_, debugJavaAgent_, debugWebServerAgent_,
        debugSendEmptyJavaScriptAgent_,
    };
    util::String out;
    appendFilter(out, kClientIpFilter, clientIpFilter_);
    appendFilter(out, kSessionIdFilter, sessionIdFilter_);
    // Only switches that are on are written, as '|key=true', because parse treats an absent key as
    // false. One client address 'a' plus isDebugJavaAgent gives
    // '|clientIpFilter=a|isDebugJavaAgent=true'.
    for (int i = 0; i < SWITCH_COUNT; ++i) {
        if (switches[i]) {
            out.append('|').append(kSwitchKeys[i]).append("=true");
        }
    }
    return out;
}

bool UemDebuggingState::matches(const util::String& clientAddress, const util::String& sessionId) const {
    // With no filters, every request matches. Once either list has entries, only a listed address
    // or a listed session id matches; an empty list never contributes a match.
    if (clientIpFilter_.isEmpty() && sessionIdFilter_.isEmpty()) {
        return true;
    }
    return contains(clientIpFilter_, clientAddress) || contains(sessionIdFilter_, sessionId);
}

bool UemDebuggingState::operator==(const UemDebuggingState& other) const {
    return sameEntries(clientIpFilter_, other.clientIpFilter_) &&
           sameEntries(sessionIdFilter_, other.sessionIdFilter_) &&
           debugJavaScriptAgent_ == other.debugJavaScriptAgent_ &&
           debugJavaScriptAgentConsole_ == other.debugJavaScriptAgentConsole_ &&
           debugJavaScriptAgentPostback_ == other.debugJavaScriptAgentPostback_ &&
           debugPageEnabledOnBrennoxilMonitor_ == other.debugPageEnabledOnBrennoxilMonitor_ &&
           debugJavaAgent_ == other.debugJavaAgent_ &&
           debugWebServerAgent_ == other.debugWebServerAgent_ &&
           debugSendEmptyJavaScriptAgent_ == other.debugSendEmptyJavaScriptAgent_;
}

}  // namespace ws
}  // namespace technology
