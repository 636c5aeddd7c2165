/*
 * Keeps a visitor's session id and per-application states and turns them into, and back from, the
 * state cookie text. parseCookie clears the state, passes the text before the first "|" to
 * setSessionId, then hands the rest to parseAppList either as it stands or after lenient Base64
 * decoding; formatCookie builds the reverse form. parseMobileSessionId can fill the mobile part,
 * which parseCookie checks when the cookie is empty. Bad input only triggers a warning through
 * warn, which escapes the request text before logging it.
 */
#include "technology/ws/SessionState.h"

#include <cstring>

#include "technology/ws/Base64.h"
#include "technology/ws/LogText.h"
#include "util/Log.h"
#include "util/UrlEncoding.h"

namespace technology {
namespace ws {

namespace {

bool isSessionIdChar(unsigned char c) {
    // The range '0' to ':' takes in the ten digits and the colon.
    return (c >= '0' && c <= ':') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '-' || c == '.' || c == '_';
}

bool isCookieChar(unsigned char c) {
    return (c >= '0' && c <= ':') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c != '\0' && std::strchr("$%+-./=_|", c) != nullptr);
}

// An empty piece passes, which is how either digit part of a mobile id may be empty.
bool isMobileIdDigits(const util::String& piece) {
    for (int i = 0; i < piece.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(piece.c_str()[i]);
        if (!(c >= '0' && c <= '9') && c != '-') {
            return false;
        }
    }
    return true;
}

void warn(util::Log* log, const char* format, const util::String& text) {
    // The level is checked first so the text is only escaped when the warning will be written.
    if (log != nullptr && log->isEnabled(util::Log::WARNING)) {
        log->log(util::Log::WARNING, format, escapeForLog(text).c_str());
    }
}

// The next "|" at or after from, or -1; a decoded list may hold NUL bytes, so the search
// covers the whole length.
int findBar(const util::String& text, int from) {
    // from equal to the length gives -1, as when a list ends right after its last digit.
    if (from < 0 || from >= text.length()) {
        return -1;
    }
    const void* found = std::memchr(text.c_str() + from, '|', static_cast<size_t>(text.length() - from));
    return found == nullptr ? -1 : static_cast<int>(static_cast<const char*>(found) - text.c_str());
}

bool hasControlByte(const util::String& text) {
    for (int i = 0; i < text.length(); ++i) {
        if (static_cast<unsigned char>(text.c_str()[i]) < 0x20) {
            return true;
        }
    }
    return false;
}

}  // namespace

SessionState::SessionState() = default;

void SessionState::setSessionId(const util::String& text, util::Log* log) {
    for (int i = 0; i < text.length(); ++i) {
        if (!isSessionIdChar(static_cast<unsigned char>(text.c_str()[i]))) {
            warn(log, "Malformed session state: session id '%s' invalid", text);
            return;
        }
    }
    sessionId_ = text;
}

void SessionState::parseMobileSessionId(const util::String& text) {
    const int length = text.length();
    // For "12_34_a%20b_m" the split must give exactly four pieces: "12", "34", "a%20b" and "m"; a
    // raw "_" inside the mobile part adds a piece and the text is ignored.
    if (length < 2 || std::memcmp(text.c_str() + length - 2, "_m", 2) != 0) {
        return;
    }
    util::ArrayList<util::String> pieces;
    text.split('_', false, pieces);
    if (pieces.size() != 4 || !isMobileIdDigits(pieces[0]) || !isMobileIdDigits(pieces[1])) {
        return;
    }
    mobilePart_ = util::urlDecode(pieces[2]);
    util::String id(pieces[0]);
    id.append('_').append(pieces[1]);
    sessionId_ = id;
}

void SessionState::setAppState(const util::String& appName, apr_int32_t state) {
    for (AppState& entry : appStates_) {
        if (entry.appName.equals(appName)) {
            entry.state = state;
            return;
        }
    }
    appStates_.add(AppState(appName, state));
}

apr_int32_t SessionState::getAppState(const util::String& appName) const {
    for (const AppState& entry : appStates_) {
        if (entry.appName.equals(appName)) {
            return entry.state;
        }
    }
    return APP_STATE_UNKNOWN;
}

util::String SessionState::formatCookie() const {
    util::String text(sessionId_);
    if (!appStates_.isEmpty()) {
        util::String list;
        bool first = true;
        for (const AppState& entry : appStates_) {
            if (!first) {
                list.append('|');
            }
            first = false;
            list.append(entry.appName).append('|');
            // Any state other than 0 or 1, such as APP_STATE_UNKNOWN, is written as '2'.
            list.append(entry.state == 0 ? '0' : (entry.state == 1 ? '1' : '2'));
        }
        text.append('|').append(encodeBase64NoPadding(list));
    }
    // The check covers the whole result, Base64 part included, so one bad character empties the
    // entire cookie.
    for (int i = 0; i < text.length(); ++i) {
        if (!isCookieChar(static_cast<unsigned char>(text.c_str()[i]))) {
            return util::String();
        }
    }
    return text;
}

void SessionState::parseCookie(const util::String& cookie, util::Log* log) {
    // The session id is kept; only the application list is emptied.
    if (cookie.isEmpty() && !mobilePart_.isEmpty()) {
        appStates_.clear();
        return;
    }
    // This test comes before the clearing below, so a cookie with control bytes leaves the old
    // state untouched.
    if (hasControlByte(cookie)) {
        warn(log, "Malformed state cookie (contains unexpected characters): %s", cookie);
        return;
    }
    // Clearing first means a rejected session id leaves the id empty, because setSessionId then
    // keeps this cleared value.
    sessionId_.clear();
    appStates_.clear();

    const int bar = findBar(cookie, 0);
    setSessionId(bar < 0 ? cookie : cookie.substring(0, bar), log);
    if (bar < 0) {
        return;
    }
    const util::String rest = cookie.substring(bar + 1);
    // A second "|" marks the plain, unencoded list.
    if (findBar(rest, 0) >= 0) {
        parseAppList(rest, log);
        return;
    }
    const util::String list = decodeBase64Lenient(rest);
    // An empty decode result counts as a failure.
    if (list.isEmpty()) {
        // The text as it came: the decoded value is empty by definition here.
        warn(log, "Malformed state cookie (invalid obfuscated string): %s", rest);
        return;
    }
    parseAppList(list, log);
}

void SessionState::parseAppList(const util::String& list, util::Log* log) {
    const int length = list.length();
    int p = -1;  // the position before the next name
    do {
        // For "a|1|b|2": k=1, name "a", state 1, p=3; then k=5, name "b", state 2, p=7, which
        // equals the length, so the loop ends.
        const int k = findBar(list, p + 1);
        if (k < 0) {
            warn(log, "Malformed state cookie (unterminated app name): %s", list);
            return;
        }
        const util::String name = list.substring(p + 1, k);
        if (k + 1 >= length) {
            warn(log, "Malformed state cookie (truncated before app state): %s", list);
            return;
        }
        const char digit = list.c_str()[k + 1];
        if (digit >= '0' && digit <= '2') {
            appStates_.add(AppState(name, digit - '0'));
        } else {
            // A bad digit skips only that entry; parsing continues with the next name.
            warn(log, "Malformed state cookie (invalid app state): %s", list);
        }
        // p now points at the "|" expected after the digit.
        p = k + 2;
        if (p < length && list.c_str()[p] != '|') {
            warn(log, "Malformed state cookie (name separator missing): %s", list);
            return;
        }
    } while (p < length);
}

}  // namespace ws
}  // namespace technology
