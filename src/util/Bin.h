#ifndef BX_UTIL_BIN_H
#define BX_UTIL_BIN_H

#include <cstddef>
#include <cstdint>

#include "util/String.h"

namespace util {

class Log;

// Owned byte block with a 32-bit length. The bytes come from the C allocator; data is null
// only while the capacity is 0, and length <= capacity always holds.
class AbstractBin {
public:
    virtual ~AbstractBin();

    // capacity - length >= n, compared as signed 32-bit numbers.
    virtual bool hasRoomFor(int n) const noexcept;
    // Length 0; the storage stays allocated.
    virtual void clear() noexcept;

    // Index checks: an index not below the length, or above 0x7FFFFFFF, raises
    // OutOfRangeException "Out of range".
    unsigned char byteAt(size_t index) const;
    unsigned char* at(size_t index);
    const unsigned char* at(size_t index) const;
    // The index is widened with its sign, so negative ones fail the same check.
    unsigned char charAt(int index) const;

    bool equals(const AbstractBin& other) const noexcept;
    bool operator==(const AbstractBin& other) const noexcept { return equals(other); }
    bool operator!=(const AbstractBin& other) const noexcept { return !equals(other); }
    // The last other.length bytes equal the other's bytes; an empty other always matches.
    bool endsWith(const AbstractBin& other) const noexcept;

    // Lower-case hex of the first maxBytes bytes (all when 0) with separator between bytes;
    // "..." marks a cut. Replaces out and returns it.
    String& toHexString(String& out, const char* separator, unsigned maxBytes) const;
    String& toHexString(String& out, unsigned maxBytes) const { return toHexString(out, "", maxBytes); }

    // Hex dump at the debug level through log->logMessage, one entry per 16 bytes:
    // "%04x: " with the offset, then "%02x " per byte. Nothing without a log, or when the
    // debug level passes neither of its thresholds.
    void dump(Log* log) const;

    unsigned char* getData() noexcept { return data_; }
    const unsigned char* getData() const noexcept { return data_; }
    uint32_t getLength() const noexcept { return length_; }
    uint32_t getCapacity() const noexcept { return capacity_; }
    bool isEmpty() const noexcept { return length_ == 0; }

protected:
    AbstractBin() noexcept : data_(nullptr), length_(0), capacity_(0) {}
    AbstractBin(const AbstractBin&) = delete;
    AbstractBin& operator=(const AbstractBin&) = delete;

    void checkIndex(size_t index) const;

    unsigned char* data_;
    uint32_t length_;
    uint32_t capacity_;
};

// Growable byte block: non-exact growth adds at least the growth step.
class Bin : public AbstractBin {
public:
    // Empty, no storage.
    explicit Bin(unsigned growBy = 0) noexcept;
    // Storage of exactly initialCapacity bytes (none for 0), length 0.
    Bin(unsigned initialCapacity, unsigned growBy);
    // A copy of the bytes, growth step 0.
    Bin(const void* data, unsigned len);
    // A copy of the other's bytes (not its spare capacity), growth step 0.
    Bin(const Bin& other);
    Bin(Bin&& other) noexcept;
    ~Bin() override;

    virtual void fill(unsigned char value, int n);
    // Reserves exactly n when short of room; new bytes are left for the caller to fill.
    virtual void setLength(unsigned n);
    // Only when n is below the capacity: storage reallocated to exactly n bytes, length n.
    virtual void truncate(unsigned n);
    virtual Bin& operator=(const Bin& other);

    // Unless force, nothing when the capacity is already n. New capacity: n when exact, else
    // the larger of n and capacity + growth step; never 0. The length is not touched, except
    // that a forced shrink below it cuts it to the new capacity.
    void reserve(unsigned n, bool exact, bool force);

    // Replaces the contents with a copy of len bytes in fresh storage of max(len, growth step).
    // The source may lie inside this bin, but must end within its length.
    void assign(const void* data, unsigned len);

    void append(const void* data, unsigned len);
    void append(const Bin& other) { append(other.data_, other.length_); }
    void append(unsigned char byte) { append(&byte, 1); }
    Bin& operator+=(const Bin& other) {
        append(other);
        return *this;
    }

    // n > 0: storage of exactly n bytes and length = capacity = n.
    void resizeExact(unsigned n);

    unsigned getGrowBy() const noexcept { return growBy_; }

private:
    // Raises "Out of range" when [data, data + len) starts inside the storage but does not end
    // within the length; answers the offset of an inside source, or -1 for an outside one.
    int64_t offsetOfInsideSource(const void* data, size_t len) const;

    uint32_t growBy_;
};

}  // namespace util

#endif
