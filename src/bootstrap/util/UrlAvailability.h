#ifndef BX_BOOTSTRAP_UTIL_URLAVAILABILITY_H
#define BX_BOOTSTRAP_UTIL_URLAVAILABILITY_H

#include <cstdint>
#include <map>
#include <string>

#include "util/ArrayList.h"
#include "util/String.h"

namespace util {

class Log;

// Whether the newer agent's endpoints answer from this host: one HEAD request per URL, all in
// parallel on the caller's thread (libcurl's multi interface, no signals), with one time limit
// for connecting and for the whole transfer. Only http and https are spoken, redirects too
// (at most 3 of them); certificates and host names are always verified, TLS 1.2 at least.
//
// Failures to set libcurl up raise TransportException or its subclasses; endpoints that do
// not answer, or answer badly, are results, not errors.
class UrlAvailability {
public:
    enum Status { OK = 0, UNAVAILABLE = 1, CERT_CHK_FAILED = 2 };

    static constexpr long MAX_REDIRECTS = 3;

    // proxy: empty for none (whatever the environment says); caFile: empty for the TLS
    // library's default trust store. verbose is read at every check: with it, libcurl's trace
    // goes to the log at debug, without credentials.
    UrlAvailability(const String& proxy, const String& caFile, const bool& verbose, Log* log);

    // URL -> status for every URL that finished; limitMicros bounds the whole check.
    std::map<std::string, Status> check(const ArrayList<String>& urls, int64_t limitMicros);
    // One URL; UNAVAILABLE when it is missing from the result.
    Status check(const String& url, int64_t limitMicros);

    // "OK", "UNAVAILABLE", "CERT_CHK_FAILED", "INVALID".
    static const char* statusName(int status);

    // libcurl's debug callback; public for tests. The user data is the log.
    static int trace(void* handle, int type, char* data, size_t size, void* log);

private:
    String proxy_;
    String caFile_;
    const bool& verbose_;
    Log* log_;
};

}  // namespace util

#endif
