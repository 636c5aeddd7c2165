/*
 * Builds the keys of the pattern maps, measuring each text once with strlen so that comparisons
 * reuse the length. It also implements the exact maps' word-wise hash and strcmp equality.
 */
#include "technology/php/common/WhitelistComparator.h"

#include <cstring>

#include "util/StringHash.h"

namespace WhitelistComparator {

Key ruleKey(const char* text, int matcher) {
    return Key{text, matcher, std::strlen(text)};
}

Key lookupKey(const char* name) {
    return Key{name, 0, std::strlen(name)};
}

size_t WhitelistHash::operator()(const char* name) const {
    apr_ssize_t length = -1;
    return util::hashStringWords(name, &length);
}

bool WhitelistStrCmp::operator()(const char* a, const char* b) const {
    return std::strcmp(a, b) == 0;
}

}  // namespace WhitelistComparator
