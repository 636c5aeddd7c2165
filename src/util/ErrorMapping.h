#ifndef BX_UTIL_ERRORMAPPING_H
#define BX_UTIL_ERRORMAPPING_H

#include <apr_hash.h>

#include "util/AprPool.h"

namespace util {

// Fixed texts for numeric status codes. Filled in the constructor of a derived table and only
// read afterwards, so lookups from several threads need no lock.
class ErrorMapping {
public:
    ErrorMapping();
    virtual ~ErrorMapping();

    ErrorMapping(const ErrorMapping&) = delete;
    ErrorMapping& operator=(const ErrorMapping&) = delete;

    // False when the code is already present: the first text for a code stays.
    bool add(int code, const char* text);
    // The text for the code, or null when there is none.
    const char* lookup(int code) const;

private:
    AprPool pool_;
    apr_hash_t* table_;
};

// The texts a connection reports for the socket statuses it meets most; every other code
// falls back to APR's own text.
class ConnectionErrorMapping : public ErrorMapping {
public:
    ConnectionErrorMapping();
};

}  // namespace util

#endif
