#ifndef BX_UTIL_PAIR_H
#define BX_UTIL_PAIR_H

namespace util {

// Plain record of two values; destruction runs second, then first (member order).
template <typename A, typename B>
struct Pair {
    Pair() : first(), second() {}
    Pair(const A& a, const B& b) : first(a), second(b) {}

    A first;
    B second;
};

// A key text and a value text (header lists, exclude lists). Handled through pointers by the
// event transport, which keeps default-constructed ones in a pool.
template <typename K, typename V>
struct KeyValuePair {
    KeyValuePair() : key(), value() {}
    KeyValuePair(const K& k, const V& v) : key(k), value(v) {}

    bool operator==(const KeyValuePair& other) const {
        return key == other.key && value == other.value;
    }
    bool operator!=(const KeyValuePair& other) const { return !(*this == other); }

    K key;
    V value;
};

}  // namespace util

#endif
