#include "technology/php/common/WhitelistComparator.h"

#include <cstring>

#include "util/StringHash.h"

namespace WhitelistComparator {

namespace {

// One pass over both texts for both questions: does the looked-up name match the rule text,
// and if not, how are the two ordered. Returns -1, 0 or 1 for a before, equal to or after b,
// where a rule text that the name begins with (or ends with) counts as equal.
int forwardOrder(const Key& a, const Key& b) {
    const bool matching = a.matcher == 0 || b.matcher == 0;
    const size_t ruleLength = a.matcher != 0 ? a.length : b.length;
    size_t i = 0;
    while (i < a.length && i < b.length && a.name[i] == b.name[i]) {
        ++i;
    }
    if (matching && i == ruleLength) {
        return 0;  // the name begins with the rule text
    }
    if (i == a.length || i == b.length) {
        return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
    }
    // As strcmp: the first differing byte, unsigned.
    return static_cast<unsigned char>(a.name[i]) < static_cast<unsigned char>(b.name[i]) ? -1 : 1;
}

// The same from the last bytes backwards, bytes as signed chars.
int reverseOrder(const Key& a, const Key& b) {
    const bool matching = a.matcher == 0 || b.matcher == 0;
    const size_t ruleLength = a.matcher != 0 ? a.length : b.length;
    size_t k = 0;
    while (k < a.length && k < b.length && a.name[a.length - 1 - k] == b.name[b.length - 1 - k]) {
        ++k;
    }
    if (matching && k == ruleLength) {
        return 0;  // the name ends with the rule text
    }
    if (k == a.length || k == b.length) {
        return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
    }
    const signed char ca = static_cast<signed char>(a.name[a.length - 1 - k]);
    const signed char cb = static_cast<signed char>(b.name[b.length - 1 - k]);
    return ca < cb ? -1 : 1;
}

}  // namespace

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

bool StartsWith::operator()(const Key& a, const Key& b) const {
    return forwardOrder(a, b) < 0;
}

bool EndsWith::operator()(const Key& a, const Key& b) const {
    return reverseOrder(a, b) < 0;
}

}  // namespace WhitelistComparator
