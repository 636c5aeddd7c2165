// Conversions of util::String between text and numbers, byte dumps and EBCDIC text.
#include <apr_strings.h>

#include <cctype>
#include <limits>

#include "util/String.h"

namespace util {

namespace {

// sscanf-like leniency (leading blanks, a sign, trailing text ignored), but a number that does
// not fit fails instead of wrapping.
bool parseSigned(const char* text, int base, long long minimum, long long maximum, long long* out) {
    // Returns false for a null text, for no digits, or for a number beyond the range, and writes
    // *out only on success. Parsing stops at the first byte that is not a digit of the base, so
    // "12ab" in base 10 gives 12.
    if (text == nullptr) {
        return false;
    }
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // The 0x prefix is skipped only when a hex digit follows, so "0x" alone reads as 0 with the x
    // ignored.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(p[2]))) {
        p += 2;
    }
    // Letters beyond f, and digits not below the base (8 in octal, a in decimal), end the number.
    auto digitValue = [base](char c) -> int {
        int value;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else {
            return -1;
        }
        return value < base ? value : -1;
    };
    if (digitValue(*p) < 0) {
        return false;
    }
    // Hex and octal take the unsigned range of the target (as "%x" and "%o" do) and reinterpret.
    unsigned long long magnitude = 0;
    // Decimal allows one more for a negative number: for an int target the limit is 2147483647, or
    // 2147483648 after '-'. Hex and octal allow 2 * maximum + 1, which is 4294967295 for an int.
    unsigned long long limit = (base == 10) ? static_cast<unsigned long long>(maximum) + (negative ? 1u : 0u)
                                            : static_cast<unsigned long long>(maximum) * 2u + 1u;
    for (int d; (d = digitValue(*p)) >= 0; ++p) {
        // Rejects before multiplying, since magnitude * base + d exceeds limit exactly when this
        // holds. With limit 2147483647, magnitude 214748364 and d 8, the test is 214748364 >
        // 214748363, so "2147483648" fails.
        if (magnitude > (limit - static_cast<unsigned long long>(d)) / static_cast<unsigned long long>(base)) {
            return false;
        }
        magnitude = magnitude * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(d);
    }
    long long value;
    if (base == 10) {
        // A magnitude of maximum + 1 maps straight to minimum, because negating it as a long long
        // would overflow when maximum is the largest long long.
        value = negative ? (magnitude == static_cast<unsigned long long>(maximum) + 1u
                                ? minimum
                                : -static_cast<long long>(magnitude))
                         : static_cast<long long>(magnitude);
    } else {
        // Two's-complement reading of the full unsigned width, then negated as sscanf would.
        unsigned long long width = static_cast<unsigned long long>(maximum) * 2u + 1u;
        // For an int, "-1" gives magnitude 1 and bits 0xFFFFFFFF, which exceeds the maximum and
        // becomes 0xFFFFFFFF - 0xFFFFFFFF - 1 = -1. The text "ffffffff" reaches the same bits and
        // also gives -1.
        unsigned long long bits = negative ? ((~magnitude + 1u) & width) : magnitude;
        value = bits > static_cast<unsigned long long>(maximum)
                    ? static_cast<long long>(bits - width - 1u)
                    : static_cast<long long>(bits);
    }
    *out = value;
    return true;
}

// parseSigned into a target of type T, whose range bounds the number.
template <typename T>
bool parseInto(const char* text, int base, T* out) {
    // The cast cannot change the value, since parseSigned kept it within the range of T.
    long long value;
    if (!parseSigned(text, base, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), &value)) {
        return false;
    }
    *out = static_cast<T>(value);
    return true;
}

// Indexed by an EBCDIC byte; each entry is the byte that replaces it.
const unsigned char kEbcdicToAscii[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x0A, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0x5B, 0x21, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
    0x26, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xC3, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
    0xCA, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0x5D,
    0xD1, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xD2, 0xD3, 0xD4, 0x5B, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0x5D, 0xE6, 0xE7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
    0x5C, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

}  // namespace

// Only the whole text "true" or "false", in any case, succeeds; anything else leaves *out as it
// was.
bool String::parseBool(const char* text, bool* out) {
    if (text == nullptr) {
        return false;
    }
    String value(text);
    if (value.equalsIgnoreCase("true")) {
        *out = true;
        return true;
    }
    if (value.equalsIgnoreCase("false")) {
        *out = false;
        return true;
    }
    return false;
}

bool String::parseInt(const char* text, int* out) { return parseInto(text, 10, out); }

bool String::parseLong(const char* text, long* out) { return parseInto(text, 10, out); }

// Takes the unsigned 32-bit range, so "ffffffff" yields -1 and "100000000" fails.
bool String::parseHex(const char* text, int* out) { return parseInto(text, 16, out); }

// Octal works the same way: "37777777777" yields -1.
bool String::parseOctal(const char* text, int* out) { return parseInto(text, 8, out); }

String String::valueOf(unsigned long value) {
    String text;
    text.format("%lu", value);
    return text;
}

String String::valueOf(long value) {
    String text;
    text.format("%ld", value);
    return text;
}

// Widened to long so that one formatting path serves both.
String String::valueOf(int value) { return valueOf(static_cast<long>(value)); }

String& String::appendBytes(const unsigned char* bytes, size_t count, bool hex, const char* separator) {
    if (bytes == nullptr) {
        return *this;
    }
    // Room for up to three decimal digits and the terminator; "%02d" pads 7 to "07" but prints 200
    // as "200".
    char item[8];
    for (size_t i = 0; i < count; ++i) {
        apr_snprintf(item, sizeof(item), hex ? "%02x" : "%02d", static_cast<unsigned int>(bytes[i]));
        append(item);
        // The separator goes only between items, never after the last.
        if (i + 1 < count && separator != nullptr) {
            append(separator);
        }
    }
    return *this;
}

// Translates in place, byte by byte, and returns whether every result lies below 0x80. A null or
// empty buffer is left alone and counts as true.
bool ebcdicToAscii(char* buffer, long length) {
    if (buffer == nullptr || length <= 0) {
        return true;
    }
    bool allAscii = true;
    for (long i = 0; i < length; ++i) {
        unsigned char translated = kEbcdicToAscii[static_cast<unsigned char>(buffer[i])];
        buffer[i] = static_cast<char>(translated);
        if (translated & 0x80) {
            allAscii = false;
        }
    }
    return allAscii;
}

}  // namespace util
