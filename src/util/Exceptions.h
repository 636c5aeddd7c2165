#ifndef BX_UTIL_EXCEPTIONS_H
#define BX_UTIL_EXCEPTIONS_H

#include <apr_errno.h>

#include <cstddef>
#include <exception>

#include "util/String.h"

namespace util {

// Every failure of the foundation library is one of these. They are cheap to throw: a pointer
// to a constant text, a fixed buffer or one String; nothing is formatted until what() asks.

class OutOfRangeException : public std::exception {
public:
    // The text is referenced, never copied: pass a constant ("Out of range").
    explicit OutOfRangeException(const char* message = "Out of range") noexcept
        : message_(message) {}
    // A text made at run time is held (copies share it) so what() outlives the thrower's frame.
    explicit OutOfRangeException(const String& message) noexcept : message_(""), owned_(message) {}
    const char* what() const noexcept override;

private:
    const char* message_;
    String owned_;
};

class IllegalStateException : public std::exception {
public:
    explicit IllegalStateException(const char* message = "Illegal state") noexcept
        : message_(message) {}
    const char* what() const noexcept override { return message_; }

private:
    const char* message_;
};

class GenericError : public std::exception {
public:
    explicit GenericError(const char* message) noexcept : message_(message) {}
    const char* what() const noexcept override { return message_; }

private:
    const char* message_;
};

class InterruptedException : public std::exception {
public:
    InterruptedException() noexcept = default;
    const char* what() const noexcept override { return "interrupted"; }
};

// A POSIX call that returned an error number: "<call> failed: <errno>".
class ErrnoException : public std::exception {
public:
    ErrnoException(const char* functionName, int errorNumber);
    ~ErrnoException() override;
    const char* what() const noexcept override;

private:
    String message_;
};

class AprException : public std::exception {
public:
    explicit AprException(apr_status_t status) noexcept;

    // APR's text for the status, made on first use.
    const char* what() const noexcept override;
    virtual apr_status_t getStatus() const noexcept { return status_; }

    static void throwOnError(apr_status_t status);
    // format holds exactly one "%s" for APR's error text; other percent signs come doubled.
    static void throwOnErrorWithMessage(const char* format, apr_status_t status);

    static constexpr size_t TEXT_SIZE = 512;

private:
    apr_status_t status_;
    mutable bool textReady_;
    mutable char text_[TEXT_SIZE];
};

class ConnectionError : public std::exception {
public:
    static constexpr size_t MESSAGE_SIZE = 2048;

    explicit ConnectionError(const char* message) noexcept;
    ConnectionError(const char* message, int code) noexcept;
    // The message is formatted with APR's formatter; outside text only as "%s" arguments.
    ConnectionError(int code, const char* format, ...) noexcept;

    const char* what() const noexcept override { return message_; }
    int getCode() const noexcept { return code_; }

private:
    int code_;
    char message_[MESSAGE_SIZE];
};

// Allocation from the agent's heap (Memory.h) that raises std::bad_alloc where the heap has no
// block. Blocks are released with util::freeMemory, never with free().
void* mallocOrThrow(size_t size);
void* reallocOrThrow(void* block, size_t size);
void* callocOrThrow(size_t count, size_t size);
char* strdupOrThrow(const char* text);

}  // namespace util

#endif
