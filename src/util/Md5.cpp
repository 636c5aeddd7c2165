/*
 * Computes an MD5 digest over data fed in pieces. update appends bytes to the 64-byte buffer and
 * hands each full block to processBlock, which mixes sixteen little-endian words into the
 * four-word state; count_ keeps the total length in bits across two 32-bit words. final feeds the
 * padding and the length through update itself, so the last block takes the same path, then writes
 * the state little-endian as the digest. init must run before the first update (the constructor
 * calls it) and again before the context is reused.
 */
#include "util/Md5.h"

#include <cstring>

namespace util {

namespace {

// Shifts used here range from 4 to 23, so neither shift is by 32, which would be undefined for a
// 32-bit value.
inline uint32_t rotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Round functions: F takes each bit from y where x has a 1 and from z elsewhere; G does the same
// choice keyed on z.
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

// One step: a = b + ((a + f(b, c, d) + word + constant) <<< shift).
template <uint32_t (*f)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant, int shift) {
    // All additions wrap modulo 2^32 through unsigned arithmetic, as the digest requires.
    a = b + rotateLeft(a + f(b, c, d) + word + constant, shift);
}

inline void encodeLittleEndian(uint32_t value, unsigned char* out) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace

// Zero length, the standard MD5 starting state, and an empty buffer.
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

    // Working copies; the block's result is added back into state_ once all 64 steps have run.
    uint32_t a = state_[0];
    uint32_t b = state_[1];
    uint32_t c = state_[2];
    uint32_t d = state_[3];

    // The 64 steps written out: the round function, message word, constant and shift of each
    // step are then constants, which lets the compiler keep everything in registers.
    step<F>(a, b, c, d, x[0], T[0], 7);
    // Each step updates the next register in the order a, d, c, b and passes the others rotated,
    // so every four steps return to a.
    step<F>(d, a, b, c, x[1], T[1], 12);
    step<F>(c, d, a, b, x[2], T[2], 17);
    step<F>(b, c, d, a, x[3], T[3], 22);
    step<F>(a, b, c, d, x[4], T[4], 7);
    step<F>(d, a, b, c, x[5], T[5], 12);
    step<F>(c, d, a, b, x[6], T[6], 17);
    step<F>(b, c, d, a, x[7], T[7], 22);
    step<F>(a, b, c, d, x[8], T[8], 7);
    step<F>(d, a, b, c, x[9], T[9], 12);
    step<F>(c, d, a, b, x[10], T[10], 17);
    step<F>(b, c, d, a, x[11], T[11], 22);
    step<F>(a, b, c, d, x[12], T[12], 7);
    step<F>(d, a, b, c, x[13], T[13], 12);
    step<F>(c, d, a, b, x[14], T[14], 17);
    step<F>(b, c, d, a, x[15], T[15], 22);

    // Round two takes the words at (1 + 5k) mod 16: 1, 6, 11, 0, ...
    step<G>(a, b, c, d, x[1], T[16], 5);
    step<G>(d, a, b, c, x[6], T[17], 9);
    step<G>(c, d, a, b, x[11], T[18], 14);
    step<G>(b, c, d, a, x[0], T[19], 20);
    step<G>(a, b, c, d, x[5], T[20], 5);
    step<G>(d, a, b, c, x[10], T[21], 9);
    step<G>(c, d, a, b, x[15], T[22], 14);
    step<G>(b, c, d, a, x[4], T[23], 20);
    step<G>(a, b, c, d, x[9], T[24], 5);
    step<G>(d, a, b, c, x[14], T[25], 9);
    step<G>(c, d, a, b, x[3], T[26], 14);
    step<G>(b, c, d, a, x[8], T[27], 20);
    step<G>(a, b, c, d, x[13], T[28], 5);
    step<G>(d, a, b, c, x[2], T[29], 9);
    step<G>(c, d, a, b, x[7], T[30], 14);
    step<G>(b, c, d, a, x[12], T[31], 20);

    // Round three takes the words at (5 + 3k) mod 16: 5, 8, 11, 14, ...
    step<H>(a, b, c, d, x[5], T[32], 4);
    step<H>(d, a, b, c, x[8], T[33], 11);
    step<H>(c, d, a, b, x[11], T[34], 16);
    step<H>(b, c, d, a, x[14], T[35], 23);
    step<H>(a, b, c, d, x[1], T[36], 4);
    step<H>(d, a, b, c, x[4], T[37], 11);
    step<H>(c, d, a, b, x[7], T[38], 16);
    step<H>(b, c, d, a, x[10], T[39], 23);
    step<H>(a, b, c, d, x[13], T[40], 4);
    step<H>(d, a, b, c, x[0], T[41], 11);
    step<H>(c, d, a, b, x[3], T[42], 16);
    step<H>(b, c, d, a, x[6], T[43], 23);
    step<H>(a, b, c, d, x[9], T[44], 4);
    step<H>(d, a, b, c, x[12], T[45], 11);
    step<H>(c, d, a, b, x[15], T[46], 16);
    step<H>(b, c, d, a, x[2], T[47], 23);

    // Round four takes the words at 7k mod 16: 0, 7, 14, 5, ...
    step<I>(a, b, c, d, x[0], T[48], 6);
    step<I>(d, a, b, c, x[7], T[49], 10);
    step<I>(c, d, a, b, x[14], T[50], 15);
    step<I>(b, c, d, a, x[5], T[51], 21);
    step<I>(a, b, c, d, x[12], T[52], 6);
    step<I>(d, a, b, c, x[3], T[53], 10);
    step<I>(c, d, a, b, x[10], T[54], 15);
    step<I>(b, c, d, a, x[1], T[55], 21);
    step<I>(a, b, c, d, x[8], T[56], 6);
    step<I>(d, a, b, c, x[15], T[57], 10);
    step<I>(c, d, a, b, x[6], T[58], 15);
    step<I>(b, c, d, a, x[13], T[59], 21);
    step<I>(a, b, c, d, x[4], T[60], 6);
    step<I>(d, a, b, c, x[11], T[61], 10);
    step<I>(c, d, a, b, x[2], T[62], 15);
    step<I>(b, c, d, a, x[9], T[63], 21);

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

    // Bytes already waiting in the buffer: after 100 bytes, count_[0] is 800, 800 >> 3 is 100, and
    // 100 & 63 is 36.
    unsigned int used = (count_[0] >> 3) & 0x3f;
    // For lengths of 2^29 or more this shift drops high bits; those are added to the high word by
    // count >> 29 below.
    uint32_t addedBits = count << 3;
    count_[0] += addedBits;
    // An unsigned sum smaller than what was added means the low word wrapped, so carry one into
    // the high word.
    if (count_[0] < addedBits) {
        ++count_[1];
    }
    count_[1] += count >> 29;

    // With 36 bytes waiting and 100 added: the first 28 complete the buffer, input 28..91 is
    // processed in place, and the last 8 bytes go to the buffer start.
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

// The length is captured first because the padding update below advances count_.
void Md5::final(unsigned char digest[DIGEST_SIZE]) {
    unsigned char bits[8];
    encodeLittleEndian(count_[0], bits);
    encodeLittleEndian(count_[1], bits + 4);

    // 0x80, zeros up to 56 modulo 64, then the bit count.
    static const unsigned char padding[BLOCK_SIZE] = {0x80};
    unsigned int used = (count_[0] >> 3) & 0x3f;
    // Pads to 56 modulo 64: 36 bytes waiting gives 20, 60 gives 60 (spilling into a second block),
    // 56 gives 64; the 8 length bytes then end a block exactly.
    unsigned int padLength = (used < 56) ? (56 - used) : (120 - used);
    update(padding, static_cast<int>(padLength));
    update(bits, 8);

    for (int i = 0; i < 4; ++i) {
        encodeLittleEndian(state_[i], digest + 4 * i);
    }
    // Only the buffer is cleared; state_ and count_ keep the finished values until init runs.
    std::memset(buffer_, 0, sizeof(buffer_));
}

}  // namespace util
