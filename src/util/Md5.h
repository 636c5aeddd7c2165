#ifndef BX_UTIL_MD5_H
#define BX_UTIL_MD5_H

#include <cstdint>

namespace util {

// MD5 message digest (RFC 1321) over data handed in piece by piece:
//   Md5 md5; md5.update(a, n); md5.update(b, m); md5.final(digest);
// After final() the context holds the padded state; call init() before reusing it.
class Md5 {
public:
    static constexpr int DIGEST_SIZE = 16;
    static constexpr int BLOCK_SIZE = 64;

    Md5() { init(); }

    void init();
    // Adds length bytes; a length of 0 or less changes nothing.
    void update(const void* data, int length);
    void final(unsigned char digest[DIGEST_SIZE]);

private:
    void processBlock(const unsigned char* block);

    uint32_t count_[2];  // message length in bits, low word first
    uint32_t state_[4];
    unsigned char buffer_[BLOCK_SIZE];
};

}  // namespace util

#endif
