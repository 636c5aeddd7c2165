/*
 * Keeps one heap copy of each distinct byte text, with a use count on each copy. The copies are
 * keyed in an APR hash table that lives in the cache's own pool. intern hands out the copy and
 * counts a use, and release gives one use back, freeing the copy when its count reaches zero. The
 * destructor frees every copy still held, whatever its count.
 */
#include "util/StringCache.h"

#include <cstdlib>
#include <cstring>

#include "util/Exceptions.h"
#include "util/Memory.h"

namespace util {

namespace {

apr_ssize_t keyLength(const char* text, int64_t length) {
    return length < 0 ? static_cast<apr_ssize_t>(std::strlen(text)) : static_cast<apr_ssize_t>(length);
}

}  // namespace

StringCache::StringCache(apr_pool_t* parent)
    : pool_(parent, "StringCache_mpMemoryPool"),
      table_(apr_hash_make(pool_.getPool())),
      totalBytes_(0),
      entryCount_(0),
      reuseCount_(0) {}

StringCache::~StringCache() {
    for (apr_hash_index_t* index = apr_hash_first(nullptr, table_); index != nullptr;
         index = apr_hash_next(index)) {
        void* value = nullptr;
        apr_hash_this(index, nullptr, nullptr, &value);
        Entry* entry = static_cast<Entry*>(value);
        freeMemory(entry->text);
        freeMemory(entry);
    }
    // The pool, and the table with it, goes with pool_.
}

const char* StringCache::intern(const char* text, int64_t length) {
    if (text == nullptr) {
        return nullptr;
    }
    apr_ssize_t size = keyLength(text, length);
    Entry* entry = static_cast<Entry*>(apr_hash_get(table_, text, size));
    if (entry != nullptr) {
        ++entry->refCount;
        ++reuseCount_;
        return entry->text;
    }
    // One byte more than the key, so the copy is always NUL-terminated, even when an explicit
    // length cut the text short.
    char* copy = static_cast<char*>(mallocOrThrow(static_cast<size_t>(size) + 1));
    std::memcpy(copy, text, static_cast<size_t>(size));
    copy[size] = '\0';
    // If the entry allocation throws, the copy is freed before rethrowing, so nothing leaks.
    try {
        entry = static_cast<Entry*>(mallocOrThrow(sizeof(Entry)));
    } catch (...) {
        freeMemory(copy);
        throw;
    }
    entry->refCount = 1;
    entry->text = copy;
    // The key is the cache's own copy, so the table never points into the caller's buffer.
    apr_hash_set(table_, entry->text, size, entry);
    ++entryCount_;
    totalBytes_ += static_cast<int64_t>(size) + 1;
    return entry->text;
}

void StringCache::release(const char* text, int64_t length) {
    if (text == nullptr) {
        return;
    }
    apr_ssize_t size = keyLength(text, length);
    Entry* entry = static_cast<Entry*>(apr_hash_get(table_, text, size));
    if (entry == nullptr) {
        return;
    }
    if (--entry->refCount > 0) {
        return;
    }
    // Removed from the table before the copy is freed, because the copy is the table's key.
    apr_hash_set(table_, entry->text, size, nullptr);
    --entryCount_;
    totalBytes_ -= static_cast<int64_t>(size) + 1;
    freeMemory(entry->text);
    freeMemory(entry);
}

}  // namespace util
