#ifndef BX_UTIL_MAP_H
#define BX_UTIL_MAP_H

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "util/ArrayList.h"
#include "util/Exceptions.h"
#include "util/Pair.h"
#include "util/String.h"
#include "util/TypedLinkedList.h"

namespace util {

// Bucket hash of a text key: h = h * 31 + c over the characters after the first, each taken
// as a signed byte, wrapping at 32 bits; "ab" hashes to 'b', and keys that differ only in
// their first character share a bucket.
//
// Keys are equal under natural-order equality, which ignores white space and stops at the
// first NUL ("a b" equals "ab "). The hash therefore looks only at the characters that
// comparison sees: white space is skipped and the walk ends at a NUL, so equal keys always
// meet in one bucket. Keys without white space hash exactly as the plain formula says.
inline int64_t mapHash(const String& key) noexcept {
    const char* p = key.c_str();
    const char* end = p + key.length();
    uint32_t h = 0;
    bool first = true;
    for (; p < end && *p != '\0'; ++p) {
        if (std::isspace(static_cast<unsigned char>(*p))) {
            continue;
        }
        if (first) {
            first = false;
            continue;
        }
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    }
    return static_cast<int32_t>(h);
}

// Integer keys are their own hash.
template <typename K>
inline typename std::enable_if<std::is_integral<K>::value, int64_t>::type mapHash(K key) noexcept {
    return static_cast<int64_t>(key);
}

inline bool mapKeyEquals(const String& a, const String& b) noexcept { return a.equals(b); }

template <typename K>
inline bool mapKeyEquals(const K& a, const K& b) {
    return a == b;
}

// Small chained hash map: an entry count and an array of bucket lists of (key, value) pairs.
// The bucket of a key is its hash, sign-extended, AND (bucket count - 1), so the bucket count
// is a power of two (16 for most maps, 4 for URL parameters). Before every put, a map whose
// count has reached three quarters of its buckets doubles them. Iteration runs bucket by
// bucket and through each bucket in insertion order. Owners serialise access.
template <typename K, typename V>
class Map {
public:
    using Entry = Pair<K, V>;
    using Bucket = TypedLinkedList<Entry>;
    using BucketNode = typename Bucket::Node;

    template <typename MapT, typename Ref, typename Ptr>
    class BasicIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = Ptr;
        using reference = Ref;

        BasicIterator() : map_(nullptr), bucket_(0), node_(nullptr) {}
        BasicIterator(MapT* map, size_t bucket, BucketNode* node)
            : map_(map), bucket_(bucket), node_(node) {
            settle();
        }
        template <typename M2, typename R2, typename P2>
        BasicIterator(const BasicIterator<M2, R2, P2>& other)
            : map_(other.map()), bucket_(other.bucket()), node_(other.node()) {}

        Ref operator*() const { return node_->element; }
        Ptr operator->() const { return &node_->element; }
        BasicIterator& operator++() {
            node_ = node_->next;
            settle();
            return *this;
        }
        BasicIterator operator++(int) {
            BasicIterator before(*this);
            ++*this;
            return before;
        }
        template <typename M2, typename R2, typename P2>
        bool operator==(const BasicIterator<M2, R2, P2>& other) const {
            return node_ == other.node();
        }
        template <typename M2, typename R2, typename P2>
        bool operator!=(const BasicIterator<M2, R2, P2>& other) const {
            return node_ != other.node();
        }

        MapT* map() const { return map_; }
        size_t bucket() const { return bucket_; }
        BucketNode* node() const { return node_; }

    private:
        // Moves past the tail sentinels of exhausted buckets; null at the end of the map.
        void settle() {
            if (map_ == nullptr) {
                return;
            }
            const size_t buckets = map_->buckets_.size();
            while (bucket_ < buckets && node_ == map_->buckets_[bucket_].getTail()) {
                ++bucket_;
                node_ = bucket_ < buckets ? map_->buckets_[bucket_].getHead()->next : nullptr;
            }
            if (bucket_ >= buckets) {
                node_ = nullptr;
            }
        }

        MapT* map_;
        size_t bucket_;
        BucketNode* node_;
    };

    using iterator = BasicIterator<Map, Entry&, Entry*>;
    using const_iterator = BasicIterator<const Map, const Entry&, const Entry*>;

    explicit Map(size_t bucketCount = 16) : count_(0), buckets_(bucketCount) {
        Bucket empty;
        for (size_t i = 0; i < bucketCount; ++i) {
            buckets_.add(empty);
        }
    }

    // Same bucket count, every bucket copied in order.
    Map(const Map& other) : count_(other.count_), buckets_(other.buckets_) {}

    Map& operator=(const Map& other) {
        if (this != &other) {
            Map copy(other);
            swap(copy);
        }
        return *this;
    }

    virtual ~Map() {}

    // Stores a copy of the pair: an equal key present gets both key and value replaced,
    // otherwise the pair is appended to its bucket.
    void put(const K& key, const V& value) {
        if (count_ >= buckets_.size() * 3 / 4) {
            // key or value may live inside this map; keep them alive across the rehash.
            const K keyCopy(key);
            const V valueCopy(value);
            rehash();
            store(keyCopy, valueCopy);
        } else {
            store(key, value);
        }
    }

    // Puts every entry of the other map, bucket by bucket and in list order. A source without
    // buckets raises OutOfRangeException.
    void putAll(const Map& other) {
        if (other.buckets_.size() == 0) {
            throw OutOfRangeException("Out of range");
        }
        if (&other == this) {
            // Every key is already present with its own value.
            return;
        }
        for (size_t i = 0; i < other.buckets_.size(); ++i) {
            const Bucket& bucket = other.buckets_[i];
            for (const Entry& entry : bucket) {
                put(entry.first, entry.second);
            }
        }
    }

    // The stored value of an equal key, or null.
    V* get(const K& key) {
        BucketNode* node = findNode(key);
        return node != nullptr ? &node->element.second : nullptr;
    }
    const V* get(const K& key) const {
        const BucketNode* node = findNode(key);
        return node != nullptr ? &node->element.second : nullptr;
    }

    bool containsKey(const K& key) const { return get(key) != nullptr; }

    // Removes the entry of an equal key; false when there is none.
    bool remove(const K& key) {
        if (buckets_.size() == 0) {
            return false;
        }
        Bucket& bucket = buckets_[bucketIndex(key)];
        BucketNode* node = findIn(bucket, key);
        if (node == nullptr) {
            return false;
        }
        bucket.removeNode(node);
        --count_;
        return true;
    }

    // Removes the entry the iterator points at; returns an iterator to the next entry.
    iterator erase(iterator position) {
        BucketNode* following = buckets_[position.bucket()].removeNode(position.node());
        --count_;
        return iterator(this, position.bucket(), following);
    }

    // Empties every bucket; the bucket count stays.
    void clear() {
        for (size_t i = 0; i < buckets_.size(); ++i) {
            buckets_[i].clear();
        }
        count_ = 0;
    }

    size_t size() const { return static_cast<size_t>(count_); }
    bool isEmpty() const { return count_ == 0; }
    size_t getBucketCount() const { return buckets_.size(); }

    static int64_t hash(const K& key) { return mapHash(key); }

    // Hash sign-extended to 64 bits, AND (bucket count - 1). Needs at least one bucket.
    size_t bucketIndex(const K& key) const {
        return static_cast<size_t>(static_cast<uint64_t>(hash(key)) & (buckets_.size() - 1));
    }

    iterator begin() { return buckets_.size() == 0 ? end() : iterator(this, 0, firstNode()); }
    iterator end() { return iterator(); }
    const_iterator begin() const {
        return buckets_.size() == 0 ? end() : const_iterator(this, 0, firstNode());
    }
    const_iterator end() const { return const_iterator(); }

    void swap(Map& other) noexcept {
        std::swap(count_, other.count_);
        std::swap(buckets_, other.buckets_);
    }

private:
    BucketNode* firstNode() const { return buckets_[0].getHead()->next; }

    // The node of the bucket that holds an equal key, or null.
    static BucketNode* findIn(const Bucket& bucket, const K& key) {
        for (BucketNode* n = bucket.getHead()->next; n != bucket.getTail(); n = n->next) {
            if (mapKeyEquals(n->element.first, key)) {
                return n;
            }
        }
        return nullptr;
    }

    BucketNode* findNode(const K& key) const {
        return buckets_.size() == 0 ? nullptr : findIn(buckets_[bucketIndex(key)], key);
    }

    void store(const K& key, const V& value) {
        Bucket& bucket = buckets_[bucketIndex(key)];
        BucketNode* node = findIn(bucket, key);
        if (node != nullptr) {
            node->element.first = key;
            node->element.second = value;
            return;
        }
        bucket.add(Entry(key, value));
        ++count_;
    }

    // Twice the buckets, every entry put again in iteration order. A map made without buckets
    // gets one, so that a put always finds a bucket.
    void rehash() {
        Map bigger(buckets_.size() == 0 ? 1 : buckets_.size() * 2);
        if (count_ > 0) {
            bigger.putAll(*this);
        }
        swap(bigger);
    }

    uint64_t count_;
    ArrayList<Bucket> buckets_;
};

}  // namespace util

#endif
