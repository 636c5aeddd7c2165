#ifndef BX_TECHNOLOGY_WS_UEMDEBUGGINGSTATE_H
#define BX_TECHNOLOGY_WS_UEMDEBUGGINGSTATE_H

#include "util/ArrayList.h"
#include "util/String.h"

namespace technology {
namespace ws {

// Debug switches of the JavaScript agent and the client filters that select the pages they
// apply to. Travels through the configuration as its text form:
//   "|clientIpFilter=a,b|sessionIdFilter=s|isDebugJavaAgent=true"
// (empty when nothing is set). Built while a configuration snapshot is read, read-only after.
class UemDebuggingState {
public:
    UemDebuggingState();
    UemDebuggingState(const UemDebuggingState& other) = default;
    UemDebuggingState& operator=(const UemDebuggingState& other) = default;
    ~UemDebuggingState() = default;

    // Empties both filters and clears every switch.
    virtual void clear();
    // Replaces the whole state from the text form; unusable pieces are ignored silently.
    virtual void parse(const util::String& text);
    virtual util::String toString() const;

    virtual bool isDebugJavaScriptAgent() const { return debugJavaScriptAgent_; }
    virtual bool isDebugJavaScriptAgentConsole() const { return debugJavaScriptAgentConsole_; }
    virtual bool isDebugJavaScriptAgentPostback() const { return debugJavaScriptAgentPostback_; }
    virtual bool isDebugPageEnabledOnBrennoxilMonitor() const {
        return debugPageEnabledOnBrennoxilMonitor_;
    }
    virtual bool isDebugJavaAgent() const { return debugJavaAgent_; }
    virtual bool isDebugWebServerAgent() const { return debugWebServerAgent_; }
    virtual bool isDebugSendEmptyJavaScriptAgent() const { return debugSendEmptyJavaScriptAgent_; }

    // True when both filters are empty, or the address or the session id is listed.
    virtual bool matches(const util::String& clientAddress, const util::String& sessionId) const;

    const util::ArrayList<util::String>& getClientIpFilter() const { return clientIpFilter_; }
    const util::ArrayList<util::String>& getSessionIdFilter() const { return sessionIdFilter_; }

    // Same filter entries in the same order and the same switches.
    bool operator==(const UemDebuggingState& other) const;
    bool operator!=(const UemDebuggingState& other) const { return !(*this == other); }

private:
    util::ArrayList<util::String> clientIpFilter_;
    util::ArrayList<util::String> sessionIdFilter_;
    bool debugJavaScriptAgent_;
    bool debugJavaScriptAgentConsole_;
    bool debugJavaScriptAgentPostback_;
    bool debugPageEnabledOnBrennoxilMonitor_;
    bool debugJavaAgent_;
    bool debugWebServerAgent_;
    bool debugSendEmptyJavaScriptAgent_;
};

}  // namespace ws
}  // namespace technology

#endif
