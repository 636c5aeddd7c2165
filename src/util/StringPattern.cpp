/*
 * Holds a text pattern and tests texts against it by one of four match types, lower-casing both
 * sides when case is ignored. Unknown match types act as "starts" in match and matchTypeName.
 */
#include "util/StringPattern.h"

#include "util/UrlPatternRecord.h"

namespace util {

namespace {

// Maps any value other than ENDS, CONTAINS or EQUALS to STARTS; for example, 0 and 7 both become
// 1.
int normalisedType(int matchType) {
    switch (matchType) {
        case StringPattern::ENDS:
        case StringPattern::CONTAINS:
        case StringPattern::EQUALS:
            return matchType;
        default:
            return StringPattern::STARTS;
    }
}

}  // namespace

StringPattern::StringPattern() : pattern_(), matchType_(STARTS), ignoreCase_(false) {}

// The pattern is lowered once here, so matches only has to lower the text.
StringPattern::StringPattern(const String& pattern, int matchType, bool ignoreCase)
    : pattern_(pattern), matchType_(matchType), ignoreCase_(ignoreCase) {
    if (ignoreCase_) {
        pattern_.toLowerCase();
    }
}

// Unlike the three-argument form, this one normalises the match type, so getMatchType returns 1 to
// 4 for patterns built this way.
StringPattern::StringPattern(const String& pattern, int matchType)
    : pattern_(pattern), matchType_(normalisedType(matchType)), ignoreCase_(false) {}

StringPattern::StringPattern(const UrlPatternRecord& record)
    : pattern_(record.uri), matchType_(normalisedType(record.uriMatchType)), ignoreCase_(true) {
    pattern_.toLowerCase();
}

bool StringPattern::matches(const String& text) const {
    if (!ignoreCase_) {
        return match(text, pattern_, matchType_);
    }
    // Lowers a copy, leaving the caller's text unchanged.
    String lowered(text);
    lowered.toLowerCase();
    return match(lowered, pattern_, matchType_);
}

bool StringPattern::match(const String& text, const String& pattern, int matchType) {
    switch (matchType) {
        case CONTAINS:
            // indexOf never finds anything in an empty text, so the empty pattern is decided here.
            return pattern.length() == 0 || text.indexOf(pattern) >= 0;
        case EQUALS:
            return text.equals(pattern);
        case ENDS:
            return text.endsWith(pattern);
        default:
            return text.startsWith(pattern);
    }
}

const char* StringPattern::matchTypeName(int matchType) {
    switch (matchType) {
        case CONTAINS:
            return "contains";
        case EQUALS:
            return "equals";
        case ENDS:
            return "ends";
        default:
            return "starts";
    }
}

}  // namespace util
