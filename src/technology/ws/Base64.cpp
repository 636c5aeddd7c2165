/*
 * Converts between bytes and standard-alphabet Base64 text. Each result goes into a NUL-terminated
 * malloc'd array owned by a unique_ptr until it is handed to the caller. The String helpers wrap
 * the array calls, add padding stripping or lenient re-padding, and copy the result into a
 * util::String. The array is freed when the helper returns.
 */
#include "technology/ws/Base64.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "util/Exceptions.h"
#include "util/Memory.h"

namespace technology {
namespace ws {
namespace base64 {

namespace {

// A character's index here is its 6-bit value; valueOf is the reverse mapping.
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index of a character in the alphabet, -1 for any other byte.
int valueOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Arrays come from util::mallocOrThrow, so they go back through util::freeMemory, also on an early
// return or a throw.
struct FreeDeleter {
    void operator()(unsigned char* p) const noexcept { util::freeMemory(p); }
};
using Array = std::unique_ptr<unsigned char, FreeDeleter>;

void fail(unsigned char** out, size_t* outLength) {
    *out = nullptr;
    *outLength = 0;
}

}  // namespace

bool encode(const unsigned char* data, size_t length, unsigned char** out, size_t* outLength) {
    // Rounds up: 5 bytes give 1 + 1 = 2 groups, 8 characters.
    const size_t groups = length / 3 + (length % 3 != 0 ? 1 : 0);
    // Ensures encodedLength + 1 cannot wrap around size_t.
    if (groups > (SIZE_MAX - 1) / 4) {
        throw std::bad_alloc();
    }
    const size_t encodedLength = groups * 4;
    Array array(static_cast<unsigned char*>(util::mallocOrThrow(encodedLength + 1)));
    unsigned char* w = array.get();
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes form 24 bits; each 6-bit slice, high to low, picks one character.
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        *w++ = ALPHABET[(v >> 18) & 63];
        *w++ = ALPHABET[(v >> 12) & 63];
        *w++ = ALPHABET[(v >> 6) & 63];
        *w++ = ALPHABET[v & 63];
    }
    // One byte left gives two characters and "=="; for example "M" becomes "TQ==".
    if (length - i == 1) {
        const uint32_t v = uint32_t(data[i]) << 16;
        *w++ = ALPHABET[(v >> 18) & 63];
        *w++ = ALPHABET[(v >> 12) & 63];
        *w++ = '=';
        *w++ = '=';
    } else if (length - i == 2) {
        // Two bytes left give three characters and "="; for example "Ma" becomes "TWE=".
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        *w++ = ALPHABET[(v >> 18) & 63];
        *w++ = ALPHABET[(v >> 12) & 63];
        *w++ = ALPHABET[(v >> 6) & 63];
        *w++ = '=';
    }
    *w = '\0';
    *out = array.release();
    *outLength = encodedLength;
    return true;
}

bool decode(const char* text, size_t length, unsigned char** out, size_t* outLength) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    size_t padding = 0;
    while (padding < length && in[length - 1 - padding] == '=') {
        ++padding;
    }
    // Empty text passes with padding 0 and decodes to zero bytes.
    if (length > 0 && padding == length) {
        fail(out, outLength);
        return false;
    }
    const size_t n = length - padding;
    const size_t groups = n / 4;
    const size_t rest = n % 4;

    // Bytes the leftover characters give, or -1 when the padding does not fit them.
    int tailBytes = -1;
    // For "TWE=": n 3, groups 0, rest 3, padding 1, so the tail gives 2 bytes.
    switch (rest) {
        case 0:
            tailBytes = padding == 0 ? 0 : -1;
            break;
        case 1:
            tailBytes = padding == 0 || padding == 3 ? 0 : -1;
            break;
        case 2:
            tailBytes = padding == 0 || padding == 2 ? 1 : -1;
            break;
        default:
            tailBytes = padding == 0 || padding == 1 ? 2 : (padding == 2 ? 1 : -1);
            break;
    }
    if (tailBytes < 0) {
        fail(out, outLength);
        return false;
    }

    const size_t decodedLength = groups * 3 + static_cast<size_t>(tailBytes);
    Array array(static_cast<unsigned char*>(util::mallocOrThrow(decodedLength + 1)));
    unsigned char* w = array.get();
    // Every character before the padding must be in the alphabet, also the leftovers that
    // give no byte.
    for (size_t i = 0; i < n; ++i) {
        if (valueOf(in[i]) < 0) {
            fail(out, outLength);
            return false;
        }
    }
    // Characters that give bytes: every whole group, then as many leftovers as the tail needs.
    const size_t used = groups * 4 + (tailBytes == 0 ? 0 : static_cast<size_t>(tailBytes) + 1);
    uint32_t bits = 0;
    int bitCount = 0;
    for (size_t i = 0; i < used; ++i) {
        // bitCount is under 8 after each write, so only the low 14 bits matter; higher bits are
        // shifted out of the uint32_t or masked off by & 0xff.
        bits = (bits << 6) | static_cast<uint32_t>(valueOf(in[i]));
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            *w++ = static_cast<unsigned char>((bits >> bitCount) & 0xff);
        }
    }
    *w = '\0';
    *out = array.release();
    *outLength = decodedLength;
    return true;
}

bool encodeString(const util::String& data, bool stripPadding, util::String& out) {
    unsigned char* encoded = nullptr;
    size_t encodedLength = 0;
    encode(reinterpret_cast<const unsigned char*>(data.c_str()), static_cast<size_t>(data.length()),
           &encoded, &encodedLength);
    Array owner(encoded);
    // util::String takes an int length, so longer output cannot be stored.
    if (encodedLength > INT32_MAX) {
        throw std::bad_alloc();
    }
    if (stripPadding) {
        while (encodedLength > 0 && encoded[encodedLength - 1] == '=') {
            --encodedLength;
        }
    }
    out = util::String(reinterpret_cast<const char*>(encoded), static_cast<int>(encodedLength));
    return true;
}

bool decodeString(const util::String& text, bool lenient, util::String& out) {
    util::String input(text);
    if (lenient) {
        // Pads to the next multiple of four: a length of 6 gets 2 "=".
        for (int missing = (4 - input.length() % 4) % 4; missing > 0; --missing) {
            input.append('=');
        }
    }
    unsigned char* decoded = nullptr;
    size_t decodedLength = 0;
    if (!decode(input.c_str(), static_cast<size_t>(input.length()), &decoded, &decodedLength)) {
        return false;
    }
    Array owner(decoded);
    // Uses the explicit length, so NUL bytes inside the decoded data are kept.
    out = util::String(reinterpret_cast<const char*>(decoded), static_cast<int>(decodedLength));
    return true;
}

}  // namespace base64

// Always gives the encoding, because encodeString never returns false.
util::String encodeBase64NoPadding(const util::String& data) {
    util::String out;
    return base64::encodeStringNoPadding(data, out) ? out : util::String();
}

// A failed decode and an empty input both give the empty text, so callers cannot tell them apart.
util::String decodeBase64Lenient(const util::String& text) {
    util::String out;
    return base64::decodeStringLenient(text, out) ? out : util::String();
}

}  // namespace ws
}  // namespace technology
