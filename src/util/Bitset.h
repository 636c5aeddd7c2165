#ifndef BX_UTIL_BITSET_H
#define BX_UTIL_BITSET_H

#include <cstdint>

#include "util/String.h"

// Fixed-size set of bits stored as bytes: bit i lives in byte i / 8 at bit position i % 8,
// least significant bit first. The wire form is size / 8 bytes (every bit set the system
// exchanges has a size that is a multiple of 8); the storage holds (size + 7) / 8 bytes so
// that the bits of a partial last byte have a place too.
// Global by design: every layer that reads or writes bit sets names it without a namespace.
class Bitset {
public:
    // All bits clear; no storage for size 0. A negative size raises OutOfRangeException.
    explicit Bitset(int size);
    // size / 8 bytes copied from the array.
    Bitset(int size, const uint8_t* bytes);
    Bitset(const Bitset& other);
    Bitset& operator=(const Bitset& other);
    ~Bitset();

    // Copies the other's bits (both sets have the same size).
    void copyBits(const Bitset& other);

    // Bits 0..size - 1; any other number raises util::OutOfRangeException naming the bit and
    // the size, and the set is unchanged.
    void set(int i);
    void unset(int i);
    // set or unset for every bit from..to inclusive; nothing when from > to.
    void setRange(int from, int to, bool value);
    // False outside 0..size - 1.
    bool isSet(int i) const noexcept;

    // Storage bytes of the wire form, 0..size / 8 - 1: getByte answers 0 outside that range
    // and setByte writes nothing there.
    void setByte(int byteIndex, uint8_t value) noexcept;
    uint8_t getByte(int byteIndex) const noexcept;

    void clear() noexcept;
    int getSize() const noexcept { return size_; }
    uint8_t* getBytes() noexcept { return bytes_; }
    const uint8_t* getBytes() const noexcept { return bytes_; }

    // Byte-wise OR / AND of the other's bits into this one (both sets have the same size).
    void orWith(const Bitset& other) noexcept;
    void andWith(const Bitset& other) noexcept;
    bool equals(const Bitset& other) const noexcept;

    // "{", " %d" for every set bit in ascending order, "}".
    util::String toString() const;
    int countSetBits() const noexcept;

private:
    int storageBytes() const noexcept { return (size_ + 7) / 8; }
    // Raises the out-of-range error of set or unset for a bit outside 0..size - 1.
    void checkBit(const char* operation, int i) const;
    // Bytes that both sets hold (they have the same size wherever callers combine them).
    int commonBytes(const Bitset& other) const noexcept;

    uint8_t* bytes_;
    int32_t size_;
};

#endif
