#ifndef BX_UTIL_HASHMAP_H
#define BX_UTIL_HASHMAP_H

#include <apr_hash.h>
#include <apr_pools.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>

#include "util/AprPool.h"
#include "util/AutoLock.h"
#include "util/Exceptions.h"
#include "util/Lock.h"
#include "util/String.h"

namespace util {

// How a key reaches the APR table: the bytes it is hashed and compared by, and the copy an
// entry keeps. Fixed-size keys (integers, small records) are their own bytes, so they must
// have no padding: two equal records must also be equal byte for byte.
template <typename K>
struct HashMapKey {
    static_assert(std::has_unique_object_representations_v<K>,
                  "fixed-size hash keys are compared by their bytes and must have no padding");
    static const void* bytes(const K& key) noexcept { return &key; }
    static apr_ssize_t length(const K&) noexcept { return static_cast<apr_ssize_t>(sizeof(K)); }
    static bool isNull(const K&) noexcept { return false; }
    static K stored(const K& key) { return key; }
};

// Text keys are NUL-terminated. The entry keeps a copy of its own, so the table's key can
// never point into a buffer the caller frees or rewrites.
template <>
struct HashMapKey<String> {
    static const void* bytes(const String& key) noexcept { return key.c_str(); }
    static apr_ssize_t length(const String&) noexcept { return APR_HASH_KEY_STRING; }
    static bool isNull(const String&) noexcept { return false; }
    static String stored(const String& key) { return String::copyOf(key); }
};

// C-text keys are used as given: the text must outlive the map (constant tables only).
template <>
struct HashMapKey<const char*> {
    static const void* bytes(const char* key) noexcept { return key; }
    static apr_ssize_t length(const char*) noexcept { return APR_HASH_KEY_STRING; }
    static bool isNull(const char* key) noexcept { return key == nullptr; }
    static const char* stored(const char* key) { return key; }
};

// The copy of a value an entry keeps. Texts get a representation of their own: a text that
// wraps a caller's buffer would otherwise share it.
template <typename V>
struct HashMapValue {
    static V stored(const V& value) { return value; }
};

template <>
struct HashMapValue<String> {
    static String stored(const String& value) { return String::copyOf(value); }
};

// Map over an APR hash table in a pool of its own. Every key has one separately allocated
// entry; the table maps the key's bytes to it.
//
// With an attached lock every operation runs under it, and operations that call others take
// it again, so only a re-entrant lock (util::Mutex) may be attached. Without one, the map is
// used by one thread at a time.
//
// Iteration walks the table in its own order (not insertion order) through the table's
// built-in iterator: one walk per map at a time, with the lock held by the caller where
// several threads share the map. Removing the entry a walk stands on is allowed.
template <typename K, typename V, apr_hashfunc_t HashFunction = apr_hashfunc_default>
class HashMap {
public:
    struct Entry {
        Entry(const K& k, const V& v) : key(k), value(v) {}
        // The table's key points into this key; it never changes while the entry lives.
        const K key;
        V value;
    };

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = Entry*;
        using reference = Entry&;

        explicit Iterator(apr_hash_index_t* index) noexcept : index_(index) {}

        Entry& operator*() const noexcept { return *entry(); }
        Entry* operator->() const noexcept { return entry(); }
        Iterator& operator++() noexcept {
            index_ = apr_hash_next(index_);
            return *this;
        }
        bool operator==(const Iterator& other) const noexcept { return index_ == other.index_; }
        bool operator!=(const Iterator& other) const noexcept { return index_ != other.index_; }

    private:
        Entry* entry() const noexcept {
            void* value = nullptr;
            apr_hash_this(index_, nullptr, nullptr, &value);
            return static_cast<Entry*>(value);
        }

        apr_hash_index_t* index_;
    };

    // A child pool of parent (a root pool when parent is null) under the given name.
    explicit HashMap(apr_pool_t* parent, const String& poolName = String())
        : pool_(parent, poolName),
          table_(apr_hash_make_custom(pool_.getPool(), HashFunction)),
          lock_() {}

    virtual ~HashMap() {
        try {
            clear();
        } catch (...) {
            // The lock failed; no other thread may use a map being destroyed.
            freeEntries();
        }
        table_ = nullptr;
        lock_.reset();
    }

    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    // Attaches a lock; the map owns and deletes it from then on (a previous one goes now).
    // Attach before the map is shared. The lock must be re-entrant.
    void setLock(Lock* lock) { lock_.reset(lock); }
    Lock* getLock() const noexcept { return lock_.get(); }

    apr_pool_t* getPool() const noexcept { return pool_.getPool(); }
    const AprPool& getAprPool() const noexcept { return pool_; }

    // Replaces the value of a present key (the entry stays); otherwise adds an entry holding
    // copies of key and value. A null C-text key raises IllegalStateException.
    void put(const K& key, const V& value) {
        AutoLock<Lock> guard(lock_.get());
        if (KeyTraits::isNull(key)) {
            throw IllegalStateException("Null hash map key");
        }
        V* present = get(key);
        if (present != nullptr) {
            *present = HashMapValue<V>::stored(value);
            return;
        }
        std::unique_ptr<Entry> fresh(new Entry(KeyTraits::stored(key), HashMapValue<V>::stored(value)));
        apr_hash_set(table_, KeyTraits::bytes(fresh->key), KeyTraits::length(fresh->key), fresh.get());
        fresh.release();
    }

    // The value held for the key, or null. Valid while the entry lives.
    V* get(const K& key) const {
        AutoLock<Lock> guard(lock_.get());
        Entry* entry = find(key);
        return entry != nullptr ? &entry->value : nullptr;
    }

    bool containsKey(const K& key) const { return get(key) != nullptr; }

    // Removes and frees the key's entry; true when there was one.
    bool remove(const K& key) {
        AutoLock<Lock> guard(lock_.get());
        Entry* entry = find(key);
        if (entry == nullptr) {
            return false;
        }
        apr_hash_set(table_, KeyTraits::bytes(entry->key), KeyTraits::length(entry->key), nullptr);
        delete entry;
        return true;
    }

    // Removes and frees every entry in table order; the table stays.
    void clear() {
        AutoLock<Lock> guard(lock_.get());
        freeEntries();
    }

    size_t size() const {
        AutoLock<Lock> guard(lock_.get());
        return apr_hash_count(table_);
    }
    bool isEmpty() const { return size() == 0; }

    Iterator begin() const noexcept { return Iterator(apr_hash_first(nullptr, table_)); }
    Iterator end() const noexcept { return Iterator(nullptr); }

private:
    using KeyTraits = HashMapKey<K>;

    Entry* find(const K& key) const {
        if (KeyTraits::isNull(key)) {
            return nullptr;
        }
        return static_cast<Entry*>(apr_hash_get(table_, KeyTraits::bytes(key), KeyTraits::length(key)));
    }

    // Removes and frees every entry in table order; the caller holds the lock where needed.
    void freeEntries() noexcept {
        for (apr_hash_index_t* index = apr_hash_first(nullptr, table_); index != nullptr;) {
            void* value = nullptr;
            apr_hash_this(index, nullptr, nullptr, &value);
            // The walk has already stepped past this entry inside APR, so it may go.
            index = apr_hash_next(index);
            Entry* entry = static_cast<Entry*>(value);
            apr_hash_set(table_, KeyTraits::bytes(entry->key), KeyTraits::length(entry->key), nullptr);
            delete entry;
        }
    }

    AprPool pool_;
    apr_hash_t* table_;
    std::unique_ptr<Lock> lock_;
};

}  // namespace util

#endif
