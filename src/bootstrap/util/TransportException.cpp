/*
 * Builds the libcurl exception messages as context, ": " and either the given detail or libcurl's
 * text for the code, keeping the code for getCode.
 */
#include "bootstrap/util/TransportException.h"

#include <curl/curl.h>

namespace util {

CurlException::CurlException(const std::string& context, int code, const char* detail)
    : HttpTransportException(context + ": " +
                             (detail != nullptr ? detail : curl_easy_strerror(static_cast<CURLcode>(code)))),
      code_(code) {}

CurlmException::CurlmException(const std::string& context, int code, const char* detail)
    : HttpTransportException(context + ": " +
                             (detail != nullptr ? detail : curl_multi_strerror(static_cast<CURLMcode>(code)))),
      code_(code) {}

}  // namespace util
