#ifndef BX_TECHNOLOGY_WS_CONFIG_STRINGPATTERNEX_H
#define BX_TECHNOLOGY_WS_CONFIG_STRINGPATTERNEX_H

#include "util/String.h"
#include "util/StringPattern.h"

namespace technology {
namespace ws {
namespace config {

// A page pattern of a user-experience application: a text pattern plus whether it was found
// automatically rather than configured. Matched exactly like its base.
class StringPatternEx : public util::StringPattern {
public:
    StringPatternEx() : util::StringPattern(), autoDetected(false) {}
    // The text is lower-cased when ignoreCase is set, as for util::StringPattern.
    StringPatternEx(const util::String& pattern, int matchType, bool ignoreCase,
                    bool autoDetectedPattern)
        : util::StringPattern(pattern, matchType, ignoreCase), autoDetected(autoDetectedPattern) {}
    StringPatternEx(const util::StringPattern& pattern, bool autoDetectedPattern)
        : util::StringPattern(pattern), autoDetected(autoDetectedPattern) {}
    StringPatternEx(const StringPatternEx& other) = default;
    StringPatternEx& operator=(const StringPatternEx& other) = default;

    bool isAutoDetected() const { return autoDetected; }

    bool autoDetected;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
