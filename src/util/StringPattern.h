#ifndef BX_UTIL_STRINGPATTERN_H
#define BX_UTIL_STRINGPATTERN_H

#include <cstdint>

#include "util/String.h"

namespace util {

struct UrlPatternRecord;

// One configured text pattern: a text, how it is matched and whether case counts.
//
// Match types: 1 starts with, 2 ends with, 3 contains, 4 equals; anything else matches as
// "starts". "starts" and "contains" compare exact bytes; "ends" and "equals" use the natural-
// order comparison of String (white space placement is ignored). A case-insensitive pattern
// keeps its text lower-cased and lower-cases the text it is matched against.
class StringPattern {
public:
    static constexpr int STARTS = 1;
    static constexpr int ENDS = 2;
    static constexpr int CONTAINS = 3;
    static constexpr int EQUALS = 4;

    // Empty, case-sensitive "starts" pattern (matches every text).
    StringPattern();
    // The match type is stored as given; the text is lower-cased when ignoreCase is set.
    StringPattern(const String& pattern, int matchType, bool ignoreCase);
    // Case-sensitive; a match type other than 2, 3 or 4 becomes 1.
    StringPattern(const String& pattern, int matchType);
    // The record's URI text and match type (normalised), compared case-insensitively.
    explicit StringPattern(const UrlPatternRecord& record);

    bool matches(const String& text) const;
    static bool match(const String& text, const String& pattern, int matchType);

    String getPattern() const { return pattern_; }
    int getMatchType() const { return matchType_; }
    bool isIgnoreCase() const { return ignoreCase_; }

    // "starts", "ends", "contains" or "equals"; unknown types read as "starts".
    static const char* matchTypeName(int matchType);

private:
    String pattern_;
    int32_t matchType_;
    bool ignoreCase_;
};

}  // namespace util

#endif
