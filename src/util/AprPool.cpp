/*
 * Owns APR pools and wraps process-wide APR start, stop and error text. AprPool creates its pool
 * when constructed, through createPool. It destroys the pool, with everything allocated in it, in
 * the destructor. The AprPool& constructor only takes the parent's raw pool. aprPoolCreate ties
 * APR's out-of-memory abort to std::bad_alloc.
 */
#include "util/AprPool.h"

#include <apr_general.h>

#include <cstdio>
#include <new>

namespace util {

namespace {

apr_pool_t* createPool(apr_pool_t* parent) {
    apr_pool_t* pool = nullptr;
    // A null abort function and a null allocator take APR's defaults. A success that yields no
    // pool is also treated as running out of memory.
    if (apr_pool_create_ex(&pool, parent, nullptr, nullptr) != APR_SUCCESS || pool == nullptr) {
        throw std::bad_alloc();
    }
    return pool;
}

}  // namespace

AprPool::AprPool(apr_pool_t* parent, const String& name) : pool_(createPool(parent)), name_(name) {}

AprPool::AprPool(AprPool& parent, const String& name) : AprPool(parent.pool_, name) {}

AprPool::~AprPool() {
    if (pool_ != nullptr) {
        apr_pool_destroy(pool_);
        pool_ = nullptr;
    }
}

apr_status_t aprPoolCreate(apr_pool_t** pool, apr_pool_t* parent, apr_abortfunc_t abortFunction,
                           apr_allocator_t* allocator) {
    apr_status_t status = apr_pool_create_ex(pool, parent, abortFunction, allocator);
    if (status == APR_SUCCESS && abortFunction == nullptr) {
        // Installed only when the caller named no abort function, so a caller's own is kept.
        apr_pool_abort_set(aprPoolAbort, *pool);
    }
    return status;
}

int aprPoolAbort(int code) {
    if (code == APR_ENOMEM) {
        throw std::bad_alloc();
    }
    return code;
}

apr_status_t aprInitialize() {
    apr_status_t status = apr_initialize();
    if (status != APR_SUCCESS) {
        std::fprintf(stderr, "apr_initialize failed! (errorcode %d)\n", status);
    }
    return status;
}

void aprTerminate() { apr_terminate(); }

String aprErrorString(apr_status_t status) {
    char text[1024];
    // A longer text is cut to fit the 1024-byte buffer.
    apr_strerror(status, text, sizeof(text));
    return String(text);
}

String aprErrorStringWithCode(apr_status_t status) {
    String text;
    // Example: status 70007 gives APR's text followed by " (70007)".
    text.format("%s (%i)", aprErrorString(status).c_str(), status);
    return text;
}

}  // namespace util
