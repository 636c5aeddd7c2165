#ifndef BX_UTIL_BLOB_H
#define BX_UTIL_BLOB_H

#include <cstddef>
#include <cstdint>

#include "util/String.h"

namespace util {

// Growable byte string sized by 64-bit counts. It grows to one and a half times what it
// needs and gives memory back when it is mostly empty (see shrinkToFit). length <= capacity.
//
// Sizes and positions must fit a signed 64-bit count and lie within the blob where an
// operation needs them to; otherwise OutOfRangeException "Out of range" is raised and the
// blob is unchanged.
class Blob {
public:
    Blob() noexcept : length_(0), capacity_(0), data_(nullptr) {}
    // length = n, capacity = n + n / 2; the contents are left for the caller to fill.
    explicit Blob(size_t n);
    Blob(const void* data, size_t len);
    Blob(const char* data, size_t len) : Blob(static_cast<const void*>(data), len) {}
    explicit Blob(const String& text);
    // Same length and capacity, bytes copied.
    Blob(const Blob& other);
    ~Blob();

    // When the capacity is below len a new array of len + len / 2 bytes replaces the old one
    // (the bytes are copied before the old one goes); otherwise the bytes are moved in place.
    // The source may lie inside this blob but must end within its length.
    void assign(const void* data, size_t len);
    // Assigns the other's bytes, then shrinkToFit.
    Blob& operator=(const Blob& other);
    // Rebuilds the array at length + length / 2 when the capacity is at least 33 bytes and
    // less than half of it is in use.
    void shrinkToFit();
    void swap(Blob& other) noexcept;

    void append(const Blob& other);
    // Inserts the other's bytes before the byte at position (position <= length).
    void insert(size_t position, const Blob& other);
    // Length 0, then shrinkToFit.
    void clear();
    // n <= length: length = n, then shrinkToFit; a larger n changes nothing.
    void truncate(size_t n);
    // Removes [from, to); when to >= length it is truncate(from).
    void erase(size_t from, size_t to);

    bool equals(const Blob& other) const noexcept;
    bool operator==(const Blob& other) const noexcept { return equals(other); }
    bool operator!=(const Blob& other) const noexcept { return !equals(other); }

    // Positions or -1.
    int64_t indexOf(unsigned char byte, size_t start = 0) const noexcept;
    int64_t indexOf(const String& needle, size_t start = 0) const noexcept;
    int64_t indexOfIgnoreCase(const String& needle, size_t start = 0) const;
    bool startsWith(const String& prefix) const noexcept;

    // Bytes from the position to the end; empty when from is beyond the length.
    static Blob substring(const Blob& blob, size_t from);
    // Bytes [from, to); to is cut at the length; empty when from is beyond the length or
    // to < from.
    static Blob substring(const Blob& blob, size_t from, size_t to);
    // The first n bytes, or a copy when n exceeds the length.
    static Blob left(const Blob& blob, size_t n);

    int64_t getLength() const noexcept { return length_; }
    int64_t getCapacity() const noexcept { return capacity_; }
    unsigned char* getData() noexcept { return data_; }
    const unsigned char* getData() const noexcept { return data_; }
    bool isEmpty() const noexcept { return length_ == 0; }

private:
    static void checkSize(size_t n);
    // The offset of a source inside our array, or -1; raises when an inside source runs past
    // the length.
    int64_t offsetOfInsideSource(const void* data, size_t len) const;
    void insertBytes(size_t position, const unsigned char* bytes, size_t len);

    int64_t length_;
    int64_t capacity_;
    unsigned char* data_;
};

// A copy of a with b appended.
Blob operator+(const Blob& a, const Blob& b);

}  // namespace util

#endif
