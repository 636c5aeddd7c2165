/*
 * Implements the foundation exceptions and the throwing allocation helpers. AprException asks APR
 * for its text only when what() is first called. throwOnErrorWithMessage instead formats the
 * caller's message around that text at once and marks it ready. ConnectionError copies or formats
 * its message into its own fixed buffer. The OrThrow allocators wrap the agent heap and turn a
 * null block into std::bad_alloc.
 */
#include "util/Exceptions.h"

#include <apr_general.h>
#include <apr_strings.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "util/Memory.h"

namespace util {

const char* OutOfRangeException::what() const noexcept {
    if (!owned_.isEmpty()) {
        return owned_.c_str();
    }
    return message_ != nullptr ? message_ : "Out of range";
}

ErrnoException::ErrnoException(const char* functionName, int errorNumber) {
    message_.format("%s failed: %d", functionName != nullptr ? functionName : "(null)", errorNumber);
}

ErrnoException::~ErrnoException() = default;

const char* ErrnoException::what() const noexcept { return message_.c_str(); }

AprException::AprException(apr_status_t status) noexcept : status_(status), textReady_(false) {
    text_[0] = '\0';
}

const char* AprException::what() const noexcept {
    if (!textReady_) {
        // Runs at most once; text_ and textReady_ are mutable so the const what() can fill them.
        apr_strerror(status_, text_, TEXT_SIZE);
        textReady_ = true;
    }
    return text_;
}

void AprException::throwOnError(apr_status_t status) {
    if (status != APR_SUCCESS) {
        throw AprException(status);
    }
}

void AprException::throwOnErrorWithMessage(const char* format, apr_status_t status) {
    if (status == APR_SUCCESS) {
        return;
    }
    AprException error(status);
    char reason[TEXT_SIZE];
    apr_strerror(status, reason, sizeof(reason));
    // APR's reason fills the single %s: "Could not load module x: %s" becomes that prefix plus the
    // reason, cut to TEXT_SIZE bytes.
    apr_snprintf(error.text_, TEXT_SIZE, format != nullptr ? format : "%s", reason);
    error.textReady_ = true;
    throw error;
}

ConnectionError::ConnectionError(const char* message) noexcept : ConnectionError(message, -1) {}

ConnectionError::ConnectionError(const char* message, int code) noexcept : code_(code) {
    apr_cpystrn(message_, message != nullptr ? message : "", MESSAGE_SIZE);
}

ConnectionError::ConnectionError(int code, const char* format, ...) noexcept : code_(code) {
    message_[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        apr_vsnprintf(message_, MESSAGE_SIZE, format, args);
        va_end(args);
    }
    // Keeps the last byte a terminator whatever the formatter wrote.
    message_[MESSAGE_SIZE - 1] = '\0';
}

void* mallocOrThrow(size_t size) {
    void* block = allocateMemory(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* reallocOrThrow(void* block, size_t size) {
    void* grown = reallocateMemory(block, size);
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    return grown;
}

void* callocOrThrow(size_t count, size_t size) {
    // Rejects a count whose product with size would overflow size_t before any allocation: with
    // size 2, any count above SIZE_MAX / 2 fails.
    if (size != 0 && count > SIZE_MAX / size) {
        throw std::bad_alloc();
    }
    void* block = mallocOrThrow(count * size);
    std::memset(block, 0, count * size);
    return block;
}

char* strdupOrThrow(const char* text) {
    // A null text is copied as the empty text, so the result is at least a one-byte block.
    if (text == nullptr) {
        text = "";
    }
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(mallocOrThrow(size));
    std::memcpy(copy, text, size);
    return copy;
}

}  // namespace util
