#ifndef BX_TECHNOLOGY_PHP_COMMON_WHITELISTCOMPARATOR_H
#define BX_TECHNOLOGY_PHP_COMMON_WHITELISTCOMPARATOR_H

#include <cstddef>

// Hashing and ordering of the whitelist's names. Every name is an interned C string of the
// whitelist's pool (or, at lookup time, the engine's own name), so nothing here copies text.
namespace WhitelistComparator {

// A key of the pattern maps: the text, its matcher and its length. Stored keys carry their
// matcher (2 starts with, 3 ends with); a looked-up name carries 0. The length is kept so that
// a comparison does not measure the texts again.
struct Key {
    const char* name;
    int matcher;
    size_t length;
};

Key ruleKey(const char* text, int matcher);
Key lookupKey(const char* name);

// The exact maps: word-wise string hash and strcmp equality.
struct WhitelistHash {
    size_t operator()(const char* name) const;
};

struct WhitelistStrCmp {
    bool operator()(const char* a, const char* b) const;
};

namespace detail {

// One pass over both texts for both questions: does the looked-up name match the rule text,
// and if not, how are the two ordered. Returns -1, 0 or 1 for a before, equal to or after b,
// where a rule text that the name begins with (or ends with) counts as equal.
inline int forwardOrder(const Key& a, const Key& b) {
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
inline int reverseOrder(const Key& a, const Key& b) {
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

}  // namespace detail

// Two rule texts are ordered by strcmp. A looked-up name that begins with a rule text counts as
// equal to it, so a map find under this order lands on a matching prefix.
struct StartsWith {
    bool operator()(const Key& a, const Key& b) const { return detail::forwardOrder(a, b) < 0; }
};

// Rule texts are ordered from their last bytes backwards (bytes as signed chars; a text that
// runs out first is the smaller). A looked-up name that ends with a rule text counts as equal.
struct EndsWith {
    bool operator()(const Key& a, const Key& b) const { return detail::reverseOrder(a, b) < 0; }
};

}  // namespace WhitelistComparator

#endif
