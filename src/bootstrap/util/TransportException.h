#ifndef BX_BOOTSTRAP_UTIL_TRANSPORTEXCEPTION_H
#define BX_BOOTSTRAP_UTIL_TRANSPORTEXCEPTION_H

#include <exception>
#include <string>

namespace util {

// A failure of the loader's HTTP work (the endpoint probe): the context, ": " and a detail.
class TransportException : public std::exception {
public:
    explicit TransportException(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.c_str(); }

protected:
    std::string message_;
};

class HttpTransportException : public TransportException {
public:
    explicit HttpTransportException(const std::string& message) : TransportException(message) {}
};

// A libcurl easy-interface failure; without a detail the message ends with libcurl's text for
// the code.
class CurlException : public HttpTransportException {
public:
    CurlException(const std::string& context, int code, const char* detail = nullptr);
    int getCode() const noexcept { return code_; }

private:
    int code_;
};

// A libcurl multi-interface failure, likewise.
class CurlmException : public HttpTransportException {
public:
    CurlmException(const std::string& context, int code, const char* detail = nullptr);
    int getCode() const noexcept { return code_; }

private:
    int code_;
};

}  // namespace util

#endif
