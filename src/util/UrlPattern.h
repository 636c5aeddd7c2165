#ifndef UTIL_URLPATTERN_H
#define UTIL_URLPATTERN_H

#include "util/String.h"
#include "util/StringPattern.h"
#include "util/UrlPatternRecord.h"

namespace util {

/**
 * One entry of the web-server configuration's URL pattern list: decides from a
 * request's path and query (and, for the three-part form, one more text) whether the
 * entry applies.
 */
class UrlPattern {
public:
    /** A disabled entry with three empty "starts" patterns. */
    UrlPattern();

    /**
     * All three patterns compare ignoring case (their texts are stored lower-cased);
     * the match types are kept as given. The parameter order is the one the
     * configuration list reader uses.
     */
    UrlPattern(bool enabled, const String& thirdText, int thirdType, const String& uriText,
               int uriType, const String& queryText, int queryType);

    /** Case-sensitive uri and query patterns (types normalised), an empty third one. */
    UrlPattern(const UrlPatternRecord& record);

    UrlPattern(const UrlPattern& other) = default;
    UrlPattern& operator=(const UrlPattern& other) = default;

    /** Disabled entries match nothing; otherwise path and then query must match. */
    bool matches(const String& path, const String& query) const;

    /** Disabled entries match nothing; otherwise x, path and query must match, in that order. */
    bool matches(const String& x, const String& path, const String& query) const;

    bool isEnabled() const { return enabled; }
    String getUriPattern() const { return uri.getPattern(); }
    int getUriMatchType() const { return uri.getMatchType(); }
    String getQueryPattern() const { return query.getPattern(); }
    int getQueryMatchType() const { return query.getMatchType(); }
    String getThirdPattern() const { return third.getPattern(); }
    int getThirdMatchType() const { return third.getMatchType(); }

private:
    bool enabled;
    StringPattern uri;
    StringPattern query;
    StringPattern third;
};

} // namespace util

#endif
