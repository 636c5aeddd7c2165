/*
 * Checks a parsed user agent against one matcher and formats the matcher for logs.
 */
#include "technology/ws/config/BrowserMatcher.h"

namespace technology {
namespace ws {
namespace config {

bool BrowserMatcher::matches(const technology::ws::UserAgent& agent, bool ignoreMinor) const {
    // The browser and the flag condition are tested first, and versions are compared only after
    // both pass. A flag condition other than 1 or 2 accepts either flag state.
    if (agent.getBrowser() != browser_) {
        return false;
    }
    if (flagCondition_ == FLAG_SET && !agent.getFlag()) {
        return false;
    }
    if (flagCondition_ == FLAG_CLEAR && agent.getFlag()) {
        return false;
    }
    const int32_t major = agent.getMajorVersion();
    const int32_t minor = agent.getMinorVersion();
    switch (comparison_) {
        case UP_TO:
            // Different majors decide on their own, and the minor counts only when the majors are
            // equal. Example: UP_TO 5.2 accepts 4.9 and 5.1, rejects 5.3 unless ignoreMinor is
            // set, and rejects 6.0.
            if (major != majorVersion_) {
                return major < majorVersion_;
            }
            return ignoreMinor || minor <= minorVersion_;
        case FROM:
            if (major != majorVersion_) {
                return major > majorVersion_;
            }
            return ignoreMinor || minor >= minorVersion_;
        default:
            return major == majorVersion_ && (ignoreMinor || minor == minorVersion_);
    }
}

util::String BrowserMatcher::toString() const {
    util::String out;
    out.format("BrowserMatcher[%d,%d,%d.%d,%d]", browser_, comparison_, majorVersion_, minorVersion_,
               flagCondition_);
    return out;
}

}  // namespace config
}  // namespace ws
}  // namespace technology
