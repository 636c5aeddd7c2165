#include "agent/TagFields.h"

#include <cctype>
#include <cstdint>

namespace agent {

namespace {

// One number at p; true with *value and p moved past it, false when there is none or it does
// not fit (then *outOfRange).
bool scanNumber(const char*& p, apr_int32_t* value, bool* outOfRange) noexcept {
    const char* q = p;
    while (std::isspace(static_cast<unsigned char>(*q))) {
        ++q;
    }
    bool negative = false;
    if (*q == '+' || *q == '-') {
        negative = *q == '-';
        ++q;
    }
    if (!std::isdigit(static_cast<unsigned char>(*q))) {
        return false;
    }
    // The magnitude may reach 2^31 for the smallest int32; stop counting once beyond it.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t magnitude = 0;
    bool tooLarge = false;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
        if (!tooLarge) {
            magnitude = magnitude * 10 + (*q - '0');
            tooLarge = magnitude > limit;
        }
        ++q;
    }
    if (tooLarge) {
        *outOfRange = true;
        return false;
    }
    *value = static_cast<apr_int32_t>(negative ? -magnitude : magnitude);
    p = q;
    return true;
}

}  // namespace

int scanTagFields(const char* text, apr_int32_t* out, int count, bool* outOfRange) noexcept {
    *outOfRange = false;
    if (text == nullptr) {
        return 0;
    }
    const char* p = text;
    int read = 0;
    while (read < count) {
        if (read > 0) {
            if (*p != ';') {
                break;
            }
            ++p;
        }
        if (!scanNumber(p, &out[read], outOfRange)) {
            break;
        }
        ++read;
    }
    return read;
}

}  // namespace agent
