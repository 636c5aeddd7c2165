#ifndef BX_UTIL_STRINGCACHE_H
#define BX_UTIL_STRINGCACHE_H

#include <apr_hash.h>
#include <apr_pools.h>

#include <cstdint>

#include "util/AprPool.h"

namespace util {

// Interns texts with reference counts, so that many holders share one copy. Takes no lock:
// the owner serialises access.
class StringCache {
public:
    explicit StringCache(apr_pool_t* parent = nullptr);
    virtual ~StringCache();

    StringCache(const StringCache&) = delete;
    StringCache& operator=(const StringCache&) = delete;

    // The held copy of the text (length bytes, or up to its NUL when length is negative),
    // made on first use and counted on every use. Null for a null text.
    const char* intern(const char* text, int64_t length);
    const char* intern(const char* text) { return intern(text, -1); }

    // Gives one use back; the copy goes with the last one. Texts the cache does not hold are
    // ignored.
    void release(const char* text, int64_t length);
    void release(const char* text) { release(text, -1); }

    int64_t getEntryCount() const noexcept { return entryCount_; }
    // The sum over all held texts of their length + 1.
    int64_t getTotalBytes() const noexcept { return totalBytes_; }
    // How often a held text was handed out again.
    int64_t getReuseCount() const noexcept { return reuseCount_; }

private:
    struct Entry {
        uint32_t refCount;
        char* text;
    };

    AprPool pool_;
    apr_hash_t* table_;
    int64_t totalBytes_;
    int64_t entryCount_;
    int64_t reuseCount_;
};

}  // namespace util

#endif
