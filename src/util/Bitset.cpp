/*
 * Implements the bit set over a zeroed byte array that is freed through freeMemory. Every
 * constructor sizes the array by storageBytes, and copying goes through copyBits. Single-bit
 * writes raise through checkBit, while reads and byte access answer 0 or do nothing out of range.
 * Combining operations and equals work byte by byte, and countSetBits sums a popcount table built
 * at compile time.
 */
#include "util/Bitset.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "util/Exceptions.h"
#include "util/Memory.h"

namespace {

// Population count of every byte value.
struct BitCountTable {
    uint8_t counts[256];
    // Counts each value by shifting off its low bit, so 6 gives 2. Being constexpr, the table is
    // filled at compile time.
    constexpr BitCountTable() noexcept : counts{} {
        for (int value = 0; value < 256; ++value) {
            int count = 0;
            for (int bits = value; bits != 0; bits >>= 1) {
                count += bits & 1;
            }
            counts[value] = static_cast<uint8_t>(count);
        }
    }
};

constexpr BitCountTable kBitCounts;

}  // namespace

Bitset::Bitset(int size) : bytes_(nullptr), size_(size) {
    if (size < 0) {
        throw util::OutOfRangeException("Out of range");
    }
    if (size > 0) {
        bytes_ = static_cast<uint8_t*>(util::callocOrThrow(static_cast<size_t>(storageBytes()), 1));
    }
}

Bitset::Bitset(int size, const uint8_t* bytes) : Bitset(size) {
    // Only whole bytes are copied. For size 12 the storage has 2 bytes; one is copied and the
    // partial second byte stays clear.
    if (size / 8 > 0) {
        std::memcpy(bytes_, bytes, static_cast<size_t>(size / 8));
    }
}

Bitset::Bitset(const Bitset& other) : Bitset(other.size_) {
    copyBits(other);
}

Bitset& Bitset::operator=(const Bitset& other) {
    if (this != &other) {
        Bitset copy(other);
        // Copy and swap: the copy is made first, so a failed allocation leaves this set unchanged,
        // and the old bytes are freed with the temporary.
        std::swap(bytes_, copy.bytes_);
        std::swap(size_, copy.size_);
    }
    return *this;
}

Bitset::~Bitset() { util::freeMemory(bytes_); }

int Bitset::commonBytes(const Bitset& other) const noexcept {
    const int mine = storageBytes();
    const int theirs = other.storageBytes();
    return mine < theirs ? mine : theirs;
}

void Bitset::copyBits(const Bitset& other) {
    const int count = commonBytes(other);
    if (count > 0) {
        std::memcpy(bytes_, other.bytes_, static_cast<size_t>(count));
    }
}

void Bitset::checkBit(const char* operation, int i) const {
    if (i < 0 || i >= size_) {
        util::String message;
        message.format("Bitset::%s(): Tried to %s bit No: %i in a Bitset of size %i", operation, operation, i,
                       size_);
        throw util::OutOfRangeException(message);
    }
}

void Bitset::set(int i) {
    checkBit("set", i);
    // Example: bit 10 is byte 1, mask 1 << 2.
    bytes_[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

void Bitset::unset(int i) {
    checkBit("unset", i);
    bytes_[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
}

void Bitset::setRange(int from, int to, bool value) {
    // An int64_t counter lets to = INT_MAX end the loop without overflow. A bit out of range
    // raises through set or unset after the earlier bits have already changed.
    for (int64_t i = from; i <= to; ++i) {
        if (value) {
            set(static_cast<int>(i));
        } else {
            unset(static_cast<int>(i));
        }
    }
}

bool Bitset::isSet(int i) const noexcept {
    if (i < 0 || i >= size_) {
        return false;
    }
    return (bytes_[i / 8] & (1u << (i % 8))) != 0;
}

void Bitset::setByte(int byteIndex, uint8_t value) noexcept {
    // Limited to size / 8, so a partial last byte cannot be reached here.
    if (byteIndex >= 0 && byteIndex < size_ / 8) {
        bytes_[byteIndex] = value;
    }
}

uint8_t Bitset::getByte(int byteIndex) const noexcept {
    if (byteIndex < 0 || byteIndex >= size_ / 8) {
        return 0;
    }
    return bytes_[byteIndex];
}

void Bitset::clear() noexcept {
    if (bytes_ != nullptr) {
        std::memset(bytes_, 0, static_cast<size_t>(storageBytes()));
    }
}

void Bitset::orWith(const Bitset& other) noexcept {
    const int count = commonBytes(other);
    for (int i = 0; i < count; ++i) {
        bytes_[i] |= other.bytes_[i];
    }
}

void Bitset::andWith(const Bitset& other) noexcept {
    const int count = commonBytes(other);
    for (int i = 0; i < count; ++i) {
        bytes_[i] &= other.bytes_[i];
    }
}

bool Bitset::equals(const Bitset& other) const noexcept {
    if (size_ != other.size_) {
        return false;
    }
    const int count = storageBytes();
    // Equal sizes mean equal storage lengths, and a count of 0 means neither set has storage.
    return count == 0 || std::memcmp(bytes_, other.bytes_, static_cast<size_t>(count)) == 0;
}

util::String Bitset::toString() const {
    util::String text("{");
    for (int i = 0; i < size_; ++i) {
        // Example: bits 1 and 4 set give "{ 1 4}".
        if (isSet(i)) {
            text.append(' ');
            text.append(util::String::valueOf(i));
        }
    }
    text.append('}');
    return text;
}

int Bitset::countSetBits() const noexcept {
    int count = 0;
    const int total = storageBytes();
    for (int i = 0; i < total; ++i) {
        // Sums the table entry of every storage byte, the partial last byte included.
        count += kBitCounts.counts[bytes_[i]];
    }
    return count;
}
