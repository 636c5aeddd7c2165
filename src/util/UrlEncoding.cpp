#include "util/UrlEncoding.h"

#include <climits>
#include <stdexcept>

namespace util {

namespace {

const char HEX_DIGITS[] = "0123456789ABCDEF";

// Bytes always go through unsigned char, so 0xC3 is written "%C3" and never
// sign-extended.
inline char* writeEscape(char* out, unsigned char byte) {
    *out++ = '%';
    *out++ = HEX_DIGITS[byte >> 4];
    *out++ = HEX_DIGITS[byte & 0x0F];
    return out;
}

// ASCII letters and digits by value: the process locale is the host's (PHP applications set
// their own), and under a single-byte locale isalnum would let raw high bytes through.
inline bool isFormSafe(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

// The unsafe set: every byte whose value as a signed char is 32 or less.
inline bool isUnsafe(unsigned char byte) {
    return static_cast<signed char>(byte) <= 32;
}

inline int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/**
 * Reserves count characters in an unshared array of result and hands it out; the
 * caller writes into it and sets the final length. Results are sized exactly up
 * front, so the array is written in place with no reallocation. A count a text
 * cannot hold raises std::length_error.
 */
char* reserve(String& result, long count) {
    if (count > INT_MAX - 1) {
        throw std::length_error("Encoded text too long");
    }
    result.fill('\0', static_cast<int>(count));
    return result.getBuffer();
}

} // namespace

String urlEncode(const String& text) {
    const int length = text.length();
    if (length <= 0) {
        return String();
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.c_str());

    long needed = 0;
    for (int i = 0; i < length; ++i) {
        needed += (isFormSafe(in[i]) || in[i] == ' ') ? 1 : 3;
    }

    String result;
    char* const begin = reserve(result, needed);
    char* out = begin;
    for (int i = 0; i < length; ++i) {
        const unsigned char byte = in[i];
        if (isFormSafe(byte)) {
            *out++ = static_cast<char>(byte);
        } else if (byte == ' ') {
            *out++ = '+';
        } else {
            out = writeEscape(out, byte);
        }
    }
    result.setLength(static_cast<int>(out - begin));
    return result;
}

String urlDecode(const String& text) {
    const int length = text.length();
    if (length <= 0) {
        return String();
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.c_str());

    String result;
    char* const begin = reserve(result, length);
    char* out = begin;
    for (int i = 0; i < length; ++i) {
        const unsigned char byte = in[i];
        if (byte == '+') {
            *out++ = ' ';
        } else if (byte == '%' && i + 2 < length) {
            const int high = hexValue(in[i + 1]);
            const int low = high < 0 ? -1 : hexValue(in[i + 2]);
            if (low < 0) {
                *out++ = '%';
            } else {
                *out++ = static_cast<char>((high << 4) | low);
                i += 2;
            }
        } else {
            *out++ = static_cast<char>(byte);
        }
    }
    result.setLength(static_cast<int>(out - begin));
    return result;
}

String percentEncodeUnsafeBytes(const String& text) {
    const int length = text.length();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.c_str());

    int unsafe = 0;
    for (int i = 0; i < length; ++i) {
        if (isUnsafe(in[i])) {
            ++unsafe;
        }
    }
    if (unsafe == 0) {
        return text;
    }

    String result;
    char* const begin = reserve(result, static_cast<long>(length) + 2L * unsafe);
    char* out = begin;
    for (int i = 0; i < length; ++i) {
        const unsigned char byte = in[i];
        if (isUnsafe(byte)) {
            out = writeEscape(out, byte);
        } else {
            *out++ = static_cast<char>(byte);
        }
    }
    result.setLength(static_cast<int>(out - begin));
    return result;
}

} // namespace util
