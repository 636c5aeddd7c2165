/*
 * Maps integer status codes to texts in an APR hash inside the mapping's own pool. add copies both
 * key and text into that pool, so the stored bytes live as long as the table, and lookup reads
 * them back. ConnectionErrorMapping fills its table at construction.
 */
#include "util/ErrorMapping.h"

#include <apr_strings.h>

#include <cstdint>
#include <cstring>

namespace util {

ErrorMapping::ErrorMapping() : pool_(static_cast<apr_pool_t*>(nullptr), "ErrorMapping_mpMemoryPool"), table_(nullptr) {
    table_ = apr_hash_make(pool_.getPool());
}

ErrorMapping::~ErrorMapping() = default;

bool ErrorMapping::add(int code, const char* text) {
    // A table that was not made, or a null text, is refused rather than stored.
    if (table_ == nullptr || text == nullptr) {
        return false;
    }
    // Codes are hashed as a 4-byte int32_t, so add and lookup must build the key the same way to
    // match.
    const int32_t key = code;
    if (apr_hash_get(table_, &key, sizeof(key)) != nullptr) {
        return false;
    }
    // Key and text live in the pool as long as the table.
    void* storedKey = apr_pmemdup(pool_.getPool(), &key, sizeof(key));
    char* storedText = apr_pstrdup(pool_.getPool(), text);
    apr_hash_set(table_, storedKey, sizeof(key), storedText);
    return true;
}

const char* ErrorMapping::lookup(int code) const {
    if (table_ == nullptr) {
        return nullptr;
    }
    const int32_t key = code;
    return static_cast<const char*>(apr_hash_get(table_, &key, sizeof(key)));
}

ConnectionErrorMapping::ConnectionErrorMapping() {
    add(111, "Connection refused");
    add(115, "Operation now in progress");
    add(103, "Software caused connection abort");
    add(104, "Connection reset by peer");
    add(70007, "Connection timed out");
    add(113, "No route to host");
    add(101, "Network is unreachable");
    add(88, "Socket not available or already closed");
}

}  // namespace util
