/*
 * Wraps APR's shared-library loading. load makes a new root pool, loads the library into it and
 * keeps both. getSymbol resolves names in the library it holds, and unload releases the library
 * before destroying the pool it was loaded in. Failures become AprException texts built as
 * formats, so outside text is escaped first. lookupProcessSymbol opens the running process in a
 * pool local to the call and answers found or not without throwing.
 */
#include "util/DsoModule.h"

#include <apr_errno.h>

#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/String.h"

namespace util {

namespace {

// The message goes through throwOnErrorWithMessage as a format whose only conversion is the
// final "%s": percent signs in outside text (paths, names) must not act as conversions.
String escapePercent(const char* text) {
    String escaped(text != nullptr ? text : "(null)");
    escaped.replace(String("%"), String("%%"));
    return escaped;
}

}  // namespace

DsoModule::~DsoModule() { unload(); }

void DsoModule::load(const char* path) {
    // Any library and pool from an earlier load go first, so a second load does not strand them.
    unload();
    apr_pool_t* pool = nullptr;
    AprException::throwOnErrorWithMessage("Could not create APR pool: %s",
                                          aprPoolCreate(&pool, nullptr, nullptr, nullptr));
    // The pool is stored before the library loads, so the unload on the failure path destroys it
    // too.
    pool_ = pool;
    apr_dso_handle_t* handle = nullptr;
    apr_status_t status = apr_dso_load(&handle, path, pool_);
    if (status != APR_SUCCESS) {
        // Destroys the pool just made; handle_ is still null here, so afterwards isLoaded reports
        // false.
        unload();
        String format("Could not load module ");
        format.append(escapePercent(path));
        format.append(": %s");
        AprException::throwOnErrorWithMessage(format.c_str(), status);
    }
    handle_ = handle;
}

void* DsoModule::getSymbol(const char* name) {
    apr_dso_handle_sym_t symbol = nullptr;
    // Without a library the lookup counts as APR_EDSOOPEN and takes the same error path with an
    // empty loader text.
    apr_status_t status = handle_ != nullptr ? apr_dso_sym(&symbol, handle_, name) : APR_EDSOOPEN;
    if (status != APR_SUCCESS) {
        char buffer[1024];
        buffer[0] = '\0';
        const char* loaderText = buffer;
        if (handle_ != nullptr) {
            // The buffer is filled only when the loader recorded a text; otherwise the result is
            // APR's own fixed text.
            const char* result = apr_dso_error(handle_, buffer, sizeof(buffer));
            if (buffer[0] == '\0' && result != nullptr) {
                loaderText = result;
            }
        }
        String format("Could not resolve symbol ");
        format.append(escapePercent(name));
        format.append(": ");
        format.append(escapePercent(loaderText));
        // Only this final %s is a conversion; the message becomes e.g. "Could not resolve symbol
        // foo: <loader text>/<APR text>".
        format.append("/%s");
        AprException::throwOnErrorWithMessage(format.c_str(), status);
    }
    return symbol;
}

void DsoModule::unload() noexcept {
    // The library goes before the pool it was loaded in; an unload status is ignored because
    // unload is noexcept and also runs from the destructor.
    if (handle_ != nullptr) {
        (void)apr_dso_unload(handle_);
        handle_ = nullptr;
    }
    if (pool_ != nullptr) {
        apr_pool_destroy(pool_);
        pool_ = nullptr;
    }
}

bool lookupProcessSymbol(const char* name, apr_dso_handle_sym_t* out) {
    AprPool pool(nullptr, String());
    apr_dso_handle_t* self = nullptr;
    if (apr_dso_load(&self, nullptr, pool.getPool()) != APR_SUCCESS) {
        return false;
    }
    apr_dso_handle_sym_t symbol = nullptr;
    if (apr_dso_sym(&symbol, self, name) != APR_SUCCESS) {
        (void)apr_dso_unload(self);
        return false;
    }
    *out = symbol;
    return true;
}

}  // namespace util
