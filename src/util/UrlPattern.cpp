/*
 * Combines three StringPatterns behind an enabled flag. A pattern built from a UrlPatternRecord
 * gets a default-constructed third pattern, while the seven-argument form builds all three
 * patterns from its arguments.
 */
#include "util/UrlPattern.h"

namespace util {

UrlPattern::UrlPattern() : enabled(false) {
}

UrlPattern::UrlPattern(bool enabledFlag, const String& thirdText, int thirdType,
                       const String& uriText, int uriType, const String& queryText,
                       int queryType)
    : enabled(enabledFlag),
      uri(uriText, uriType, true),
      query(queryText, queryType, true),
      third(thirdText, thirdType, true) {
}

UrlPattern::UrlPattern(const UrlPatternRecord& record)
    : enabled(record.enabled),
      uri(record.uri, record.uriMatchType),
      query(record.query, record.queryMatchType),
      third() {
}

bool UrlPattern::matches(const String& path, const String& queryText) const {
    if (!enabled) {
        return false;
    }
    // The && stops at the first pattern that fails, so the query is not tested when the path does
    // not match.
    return uri.matches(path) && query.matches(queryText);
}

bool UrlPattern::matches(const String& x, const String& path, const String& queryText) const {
    if (!enabled) {
        return false;
    }
    return third.matches(x) && uri.matches(path) && query.matches(queryText);
}

} // namespace util
