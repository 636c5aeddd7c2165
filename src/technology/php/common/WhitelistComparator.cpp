#include "technology/php/common/WhitelistComparator.h"

#include <cstring>

#include "util/StringHash.h"

namespace WhitelistComparator {

namespace {

// Compares x and y from their last bytes backwards.
bool reverseLess(const Key& x, const Key& y) {
    size_t i = x.length;
    size_t j = y.length;
    while (i > 0 && j > 0) {
        const signed char cx = static_cast<signed char>(x.name[--i]);
        const signed char cy = static_cast<signed char>(y.name[--j]);
        if (cx != cy) {
            return cx < cy;
        }
    }
    return x.length < y.length;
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
    if (a.matcher == 0 || b.matcher == 0) {
        const Key& rule = a.matcher != 0 ? a : b;
        const Key& name = a.matcher != 0 ? b : a;
        if (rule.length <= name.length && std::memcmp(name.name, rule.name, rule.length) == 0) {
            return false;
        }
    }
    return std::strcmp(a.name, b.name) < 0;
}

bool EndsWith::operator()(const Key& a, const Key& b) const {
    if (a.matcher == 0 || b.matcher == 0) {
        const Key& rule = a.matcher != 0 ? a : b;
        const Key& name = a.matcher != 0 ? b : a;
        if (rule.length <= name.length &&
            std::memcmp(name.name + (name.length - rule.length), rule.name, rule.length) == 0) {
            return false;
        }
    }
    return reverseLess(a, b);
}

}  // namespace WhitelistComparator
