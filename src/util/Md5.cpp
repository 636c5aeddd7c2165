#include "util/Md5.h"

#include <cstring>

namespace util {

namespace {

inline uint32_t rotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// T[i] = floor(2^32 * |sin(i + 1)|)
const uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

const int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline void encodeLittleEndian(uint32_t value, unsigned char* out) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace

void Md5::init() {
    count_[0] = 0;
    count_[1] = 0;
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    std::memset(buffer_, 0, sizeof(buffer_));
}

void Md5::processBlock(const unsigned char* block) {
    // Words are assembled byte by byte, so a block at any address (and on any byte order)
    // is read safely.
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        const unsigned char* p = block + 4 * i;
        x[i] = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }

    uint32_t a = state_[0];
    uint32_t b = state_[1];
    uint32_t c = state_[2];
    uint32_t d = state_[3];

    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int k;
        int round = i / 16;
        switch (round) {
            case 0:
                f = F(b, c, d);
                k = i;
                break;
            case 1:
                f = G(b, c, d);
                k = (5 * i + 1) % 16;
                break;
            case 2:
                f = H(b, c, d);
                k = (3 * i + 5) % 16;
                break;
            default:
                f = I(b, c, d);
                k = (7 * i) % 16;
                break;
        }
        uint32_t rotated = rotateLeft(a + f + x[k] + T[i], S[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }

    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;

    // The message words may be secret material; do not leave them on the stack.
    std::memset(x, 0, sizeof(x));
}

void Md5::update(const void* data, int length) {
    if (length <= 0 || data == nullptr) {
        return;
    }
    const unsigned char* input = static_cast<const unsigned char*>(data);
    uint32_t count = static_cast<uint32_t>(length);

    unsigned int used = (count_[0] >> 3) & 0x3f;
    uint32_t addedBits = count << 3;
    count_[0] += addedBits;
    if (count_[0] < addedBits) {
        ++count_[1];
    }
    count_[1] += count >> 29;

    unsigned int room = BLOCK_SIZE - used;
    uint32_t i = 0;
    if (count >= room) {
        std::memcpy(buffer_ + used, input, room);
        processBlock(buffer_);
        for (i = room; i + BLOCK_SIZE <= count; i += BLOCK_SIZE) {
            processBlock(input + i);
        }
        used = 0;
    }
    std::memcpy(buffer_ + used, input + i, count - i);
}

void Md5::final(unsigned char digest[DIGEST_SIZE]) {
    unsigned char bits[8];
    encodeLittleEndian(count_[0], bits);
    encodeLittleEndian(count_[1], bits + 4);

    // 0x80, zeros up to 56 modulo 64, then the bit count.
    static const unsigned char padding[BLOCK_SIZE] = {0x80};
    unsigned int used = (count_[0] >> 3) & 0x3f;
    unsigned int padLength = (used < 56) ? (56 - used) : (120 - used);
    update(padding, static_cast<int>(padLength));
    update(bits, 8);

    for (int i = 0; i < 4; ++i) {
        encodeLittleEndian(state_[i], digest + 4 * i);
    }
    std::memset(buffer_, 0, sizeof(buffer_));
}

}  // namespace util
