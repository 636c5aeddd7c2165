#ifndef UTIL_URLPATTERNRECORD_H
#define UTIL_URLPATTERNRECORD_H

#include "util/String.h"

namespace util {

/**
 * The two-part form of a URL pattern (path and query only) as older configuration
 * sources hand it over. Both util::UrlPattern and util::StringPattern convert from it.
 */
struct UrlPatternRecord {
    bool enabled = false;
    String uri;
    int uriMatchType = 1;
    String query;
    int queryMatchType = 1;
};

} // namespace util

#endif
