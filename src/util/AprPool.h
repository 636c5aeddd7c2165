#ifndef BX_UTIL_APRPOOL_H
#define BX_UTIL_APRPOOL_H

#include <apr_errno.h>
#include <apr_pools.h>

#include "util/String.h"

namespace util {

// An owned APR pool with a name that identifies its owner ("Log_mpMemoryPool"). Everything
// allocated in it goes when the pool goes. A child of the pool it is handed, or a root pool.
class AprPool {
public:
    // A root pool when parent is null. Creation failure raises std::bad_alloc.
    AprPool(apr_pool_t* parent, const String& name);
    AprPool(AprPool& parent, const String& name);
    virtual ~AprPool();

    AprPool(const AprPool&) = delete;
    AprPool& operator=(const AprPool&) = delete;

    apr_pool_t* getPool() const noexcept { return pool_; }
    operator apr_pool_t*() const noexcept { return pool_; }  // NOLINT: hands the pool to APR calls
    const String& getName() const noexcept { return name_; }

private:
    apr_pool_t* pool_;
    String name_;
};

// Creates a pool; when no abort function is given, installs aprPoolAbort so that running out
// of memory inside APR raises std::bad_alloc.
apr_status_t aprPoolCreate(apr_pool_t** pool, apr_pool_t* parent, apr_abortfunc_t abortFunction,
                           apr_allocator_t* allocator);
// Throws std::bad_alloc for 12 (out of memory); returns every other code unchanged.
int aprPoolAbort(int code);

// Process-wide start of APR: on failure reports "apr_initialize failed! (errorcode %d)" on
// standard error and returns the status; never throws.
apr_status_t aprInitialize();
void aprTerminate();

// APR's text for the status, and the same as "%s (%i)" with the status.
String aprErrorString(apr_status_t status);
String aprErrorStringWithCode(apr_status_t status);

}  // namespace util

#endif
