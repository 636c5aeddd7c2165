#ifndef BX_UTIL_STRINGHASH_H
#define BX_UTIL_STRINGHASH_H

#include <apr.h>

namespace util {

// String hash in the calling form of an APR hash function (apr_hashfunc_t), for the hash
// tables of the PHP extension. A null key hashes to 0. A length of -1 (APR_HASH_KEY_STRING)
// means a zero-terminated key; its length is then written back. The key is read only up to
// its terminator or its given length.
//
// Each complete 8-byte little-endian word w: h = (h + w) * 31 (mod 2^64); the 1..7 bytes left
// over, as a little-endian number t, are added as t << (64 - 8n); the result is the low 32 bits
// of h ^ (h >> 32).
unsigned int hashStringWords(const char* key, apr_ssize_t* length);

}  // namespace util

#endif
