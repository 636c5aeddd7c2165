/*
 * Hashes keys for APR hash tables by adding 8-byte little-endian words one step at a time, with
 * the leftover bytes folded into the high end.
 */
#include "util/StringHash.h"

#include <cstdint>
#include <cstring>

namespace util {

namespace {

// Byte 0 is least significant: {0x01, 0x02} gives 0x0201.
uint64_t littleEndian(const unsigned char* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

}  // namespace

unsigned int hashStringWords(const char* key, apr_ssize_t* length) {
    if (key == nullptr) {
        return 0;
    }
    if (*length == -1) {
        // strlen stops at the terminator; reading whole words could run past the key's storage.
        *length = static_cast<apr_ssize_t>(std::strlen(key));
    }
    // Any other negative length hashes as an empty key.
    const size_t size = *length > 0 ? static_cast<size_t>(*length) : 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(key);

    uint64_t hash = 0;
    const size_t words = size / 8;
    for (size_t i = 0; i < words; ++i) {
        hash = (hash + littleEndian(bytes + i * 8, 8)) * 31u;
    }
    const size_t rest = size % 8;
    if (rest != 0) {
        // The leftover bytes go to the top: 3 leftover bytes are shifted left by 40.
        hash += littleEndian(bytes + words * 8, rest) << (64 - 8 * rest);
    }
    return static_cast<unsigned int>(static_cast<uint32_t>(hash ^ (hash >> 32)));
}

}  // namespace util
