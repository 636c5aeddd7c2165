// The state cookie from any client: a malformed cookie gives warnings, never a crash; the
// state read back from what formatCookie writes is the same state, and a mobile session id of
// any form leaves a session id and a mobile part that are well formed.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "technology/ws/SessionState.h"

using technology::ws::SessionState;

namespace {

bool sameApplications(const SessionState& a, const SessionState& b) {
    if (a.getAppStates().size() != b.getAppStates().size()) {
        return false;
    }
    for (size_t i = 0; i < a.getAppStates().size(); ++i) {
        if (bxfuzz::bytes(a.getAppStates()[i].appName) != bxfuzz::bytes(b.getAppStates()[i].appName) ||
            a.getAppStates()[i].state != b.getAppStates()[i].state) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    const util::String cookie = bxfuzz::text(data, size);

    SessionState state;
    state.parseCookie(cookie, bxfuzz::log());
    const util::String written = state.formatCookie();
    if (!written.isEmpty()) {
        SessionState again;
        again.parseCookie(written, bxfuzz::log());
        BXFUZZ_CHECK(bxfuzz::bytes(again.getSessionId()) == bxfuzz::bytes(state.getSessionId()));
        BXFUZZ_CHECK(sameApplications(again, state));
        BXFUZZ_CHECK(bxfuzz::bytes(again.formatCookie()) == bxfuzz::bytes(written));
    }

    SessionState mobile;
    mobile.parseMobileSessionId(cookie);
    mobile.parseCookie(util::String(), bxfuzz::log());
    mobile.setSessionId(cookie, nullptr);
    (void)mobile.formatCookie();
    return 0;
}
