#ifndef BX_UTIL_DSOMODULE_H
#define BX_UTIL_DSOMODULE_H

#include <apr_dso.h>
#include <apr_pools.h>

namespace util {

// A loaded shared library with a root pool of its own. Starts with neither pool nor library.
class DsoModule {
public:
    DsoModule() noexcept : pool_(nullptr), handle_(nullptr) {}
    ~DsoModule();

    DsoModule(const DsoModule&) = delete;
    DsoModule& operator=(const DsoModule&) = delete;

    // Raises AprException "Could not create APR pool: <APR text>" or
    // "Could not load module <path>: <APR text>". A library already held is unloaded first.
    void load(const char* path);
    // Raises AprException "Could not resolve symbol <name>: <loader text>/<APR text>".
    void* getSymbol(const char* name);
    // Unloads the library, then destroys the pool; both are forgotten.
    void unload() noexcept;

    bool isLoaded() const noexcept { return handle_ != nullptr; }

private:
    apr_pool_t* pool_;
    apr_dso_handle_t* handle_;
};

// Looks the name up in the running process itself. True with *out set when found; false when
// the symbol is missing or the process cannot be opened. Never throws for a missing symbol.
bool lookupProcessSymbol(const char* name, apr_dso_handle_sym_t* out);

// The same for a typed function pointer.
template <typename Function>
bool lookupProcessSymbol(const char* name, Function** out) {
    apr_dso_handle_sym_t address = nullptr;
    if (!lookupProcessSymbol(name, &address)) {
        return false;
    }
    *out = reinterpret_cast<Function*>(address);
    return true;
}

}  // namespace util

#endif
