#ifndef BX_UTIL_HASHSET_H
#define BX_UTIL_HASHSET_H

#include <apr_pools.h>

#include <cstddef>
#include <memory>

#include "util/HashMap.h"
#include "util/Mutex.h"

namespace util {

// A set of keys over a locked HashMap (the value is always 0). Texts are compared by their
// characters, not their addresses. For C-text keys the texts must outlive the set.
template <typename T>
class HashSet {
public:
    using Map = HashMap<T, char>;

    // The map lives on a child pool of parent, guarded by a mutex made in the map's own pool.
    explicit HashSet(apr_pool_t* parent) : map_(new Map(parent)) {
        map_->setLock(new Mutex(map_->getPool(), "HashMapMutex"));
    }
    virtual ~HashSet() = default;

    HashSet(const HashSet&) = delete;
    HashSet& operator=(const HashSet&) = delete;

    void add(const T& key) { map_->put(key, 0); }
    bool contains(const T& key) const { return map_->get(key) != nullptr; }
    bool remove(const T& key) { return map_->remove(key); }
    void clear() { map_->clear(); }
    size_t size() const { return map_->size(); }
    bool isEmpty() const { return map_->isEmpty(); }

    // The underlying map: its lock, and a walk over the keys.
    Map& getMap() const noexcept { return *map_; }

private:
    std::unique_ptr<Map> map_;
};

}  // namespace util

#endif
