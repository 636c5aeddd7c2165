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

// Two rule texts are ordered by strcmp. A looked-up name that begins with a rule text counts as
// equal to it, so a map find under this order lands on a matching prefix.
struct StartsWith {
    bool operator()(const Key& a, const Key& b) const;
};

// Rule texts are ordered from their last bytes backwards (bytes as signed chars; a text that
// runs out first is the smaller). A looked-up name that ends with a rule text counts as equal.
struct EndsWith {
    bool operator()(const Key& a, const Key& b) const;
};

}  // namespace WhitelistComparator

#endif
