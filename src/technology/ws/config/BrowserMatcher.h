#ifndef BX_TECHNOLOGY_WS_CONFIG_BROWSERMATCHER_H
#define BX_TECHNOLOGY_WS_CONFIG_BROWSERMATCHER_H

#include <cstdint>

#include "technology/ws/UserAgent.h"
#include "util/String.h"

namespace technology {
namespace ws {
namespace config {

// One browser condition of an application: a browser type, a version with a comparison and a
// condition on the user agent's flag. Five int32 values, in this order on the wire.
class BrowserMatcher {
public:
    static constexpr int32_t UP_TO = 1;  // comparison: up to and including the version
    static constexpr int32_t FROM = 3;   // comparison: from the version on; others: exactly
    static constexpr int32_t FLAG_SET = 1;    // flag condition: the flag must be set
    static constexpr int32_t FLAG_CLEAR = 2;  // flag condition: the flag must be clear

    BrowserMatcher() : browser_(0), comparison_(0), majorVersion_(0), minorVersion_(0), flagCondition_(0) {}
    BrowserMatcher(int32_t browser, int32_t comparison, int32_t majorVersion, int32_t minorVersion,
                   int32_t flagCondition)
        : browser_(browser),
          comparison_(comparison),
          majorVersion_(majorVersion),
          minorVersion_(minorVersion),
          flagCondition_(flagCondition) {}

    int32_t getBrowser() const { return browser_; }
    int32_t getComparison() const { return comparison_; }
    int32_t getMajorVersion() const { return majorVersion_; }
    int32_t getMinorVersion() const { return minorVersion_; }
    int32_t getFlagCondition() const { return flagCondition_; }

    // With ignoreMinor only the major versions are compared.
    bool matches(const technology::ws::UserAgent& agent, bool ignoreMinor) const;

    // "BrowserMatcher[browser,comparison,major.minor,flagCondition]"
    util::String toString() const;

    bool operator==(const BrowserMatcher& other) const {
        return browser_ == other.browser_ && comparison_ == other.comparison_ &&
               majorVersion_ == other.majorVersion_ && minorVersion_ == other.minorVersion_ &&
               flagCondition_ == other.flagCondition_;
    }
    bool operator!=(const BrowserMatcher& other) const { return !(*this == other); }

private:
    int32_t browser_;
    int32_t comparison_;
    int32_t majorVersion_;
    int32_t minorVersion_;
    int32_t flagCondition_;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
