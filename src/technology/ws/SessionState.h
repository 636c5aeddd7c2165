#ifndef BX_TECHNOLOGY_WS_SESSIONSTATE_H
#define BX_TECHNOLOGY_WS_SESSIONSTATE_H

#include <apr.h>

#include "util/ArrayList.h"
#include "util/String.h"

namespace util {
class Log;
}  // namespace util

namespace technology {
namespace ws {

// One application the visitor touched and its one-digit state (0, 1 or 2 on the wire).
struct AppState {
    AppState() : state(0) {}
    AppState(const util::String& name, apr_int32_t value) : appName(name), state(value) {}

    util::String appName;
    apr_int32_t state;
};

// The per-visitor state a web-server agent keeps in the state cookie: the session id and the
// state of every application the visitor touched.
//
// Cookie: session id, optionally "|" and the Base64 form (no padding) of the application list
// "name|digit|name|digit...". When reading, a text after the first "|" that holds another "|"
// is taken as the plain list. A session id holds only [-.0-:A-Za-z_].
//
// Every malformed cookie gives one warning and leaves the state as far as it was filled; no
// operation throws on bad input. Request text in the warnings has its control bytes escaped
// ("\xNN", a backslash as "\\"), so a cookie cannot forge log lines.
class SessionState {
public:
    // getAppState of an application that is not listed.
    static constexpr apr_int32_t APP_STATE_UNKNOWN = 3;

    SessionState();

    const util::String& getSessionId() const { return sessionId_; }
    // Stores the text when every character is in [-.0-:A-Za-z_] (the empty text included);
    // otherwise warns "Malformed session state: session id '%s' invalid" and keeps the old id.
    void setSessionId(const util::String& text, util::Log* log);

    // A mobile session id "<digits>_<digits>_<form-encoded part>_m" (digits and "-", either may
    // be empty): the session id becomes "<digits>_<digits>" and the mobile part the decoded
    // third piece. Any other text changes nothing.
    void parseMobileSessionId(const util::String& text);
    const util::String& getMobilePart() const { return mobilePart_; }

    // Updates the first entry of that name, else appends one.
    void setAppState(const util::String& appName, apr_int32_t state);
    // The state of the first entry of that name; APP_STATE_UNKNOWN when none.
    apr_int32_t getAppState(const util::String& appName) const;
    const util::ArrayList<AppState>& getAppStates() const { return appStates_; }

    // The cookie text: "" for an empty state, the session id alone without applications. A
    // state 0 or 1 writes its digit, every other state "2". A text with a character outside
    // the cookie set ("$%+-./0-9:=A-Z_a-z|") gives the empty text.
    util::String formatCookie() const;

    // Replaces the state from a cookie (see the class comment); warnings need the log at
    // warning level. An empty cookie with a mobile part only empties the application list.
    void parseCookie(const util::String& cookie, util::Log* log);

private:
    void parseAppList(const util::String& list, util::Log* log);

    util::String sessionId_;
    util::ArrayList<AppState> appStates_;
    util::String mobilePart_;
};

}  // namespace ws
}  // namespace technology

#endif
