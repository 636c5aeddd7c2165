/*
 * Implements the 64-bit byte string on new[] arrays. Construction, assignment and growing
 * insertion allocate one and a half times the needed length, while clear, truncate and assignment
 * give memory back through shrinkToFit. Every size first passes checkSize. offsetOfInsideSource
 * detects sources that point into the blob itself, so they are copied out before the array is
 * overwritten or replaced. append, insert and operator+ share insertBytes; searches use memchr and
 * memmem; the static substring helpers build fresh blobs.
 */
#include "util/Blob.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "util/Exceptions.h"

namespace util {

namespace {

// Lengths are stored as int64_t, so sizes above INT64_MAX are refused.
const size_t kMaxSize = static_cast<size_t>(INT64_MAX);

// Example: 10 needed bytes give a capacity of 15.
size_t grownCapacity(size_t n) { return n + n / 2; }

unsigned char* newArray(size_t capacity) {
    // A zero capacity keeps data_ null instead of allocating an empty array.
    return capacity > 0 ? new unsigned char[capacity] : nullptr;
}

}  // namespace

void Blob::checkSize(size_t n) {
    if (n > kMaxSize) {
        throw OutOfRangeException("Out of range");
    }
}

Blob::Blob(size_t n) : length_(0), capacity_(0), data_(nullptr) {
    checkSize(n);
    const size_t capacity = grownCapacity(n);
    data_ = newArray(capacity);
    capacity_ = static_cast<int64_t>(capacity);
    length_ = static_cast<int64_t>(n);
}

Blob::Blob(const void* data, size_t len) : Blob() { assign(data, len); }

Blob::Blob(const String& text) : Blob() {
    assign(text.c_str(), static_cast<size_t>(text.length()));
}

Blob::Blob(const Blob& other)
    : length_(other.length_), capacity_(other.capacity_), data_(newArray(static_cast<size_t>(other.capacity_))) {
    if (length_ > 0) {
        std::memcpy(data_, other.data_, static_cast<size_t>(length_));
    }
}

Blob::~Blob() { delete[] data_; }

int64_t Blob::offsetOfInsideSource(const void* data, size_t len) const {
    if (data_ == nullptr) {
        return -1;
    }
    const uintptr_t source = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data_);
    if (source < begin || source >= begin + static_cast<uintptr_t>(capacity_)) {
        return -1;
    }
    const uint64_t offset = source - begin;
    // Testing len against the length first keeps length_ - len from wrapping. Example: length 10,
    // offset 8, len 4: 8 > 6 raises.
    if (len > static_cast<uint64_t>(length_) || offset > static_cast<uint64_t>(length_) - len) {
        throw OutOfRangeException("Out of range");
    }
    return static_cast<int64_t>(offset);
}

void Blob::assign(const void* data, size_t len) {
    checkSize(len);
    // The check runs before any change, so a bad inside source leaves the blob as it was.
    offsetOfInsideSource(data, len);
    if (capacity_ < static_cast<int64_t>(len)) {
        const size_t capacity = grownCapacity(len);
        unsigned char* fresh = newArray(capacity);
        // Copy before releasing: the old array may hold the source.
        std::memcpy(fresh, data, len);
        delete[] data_;
        data_ = fresh;
        capacity_ = static_cast<int64_t>(capacity);
    } else if (len > 0) {
        // memmove, because an inside source overlaps the destination.
        std::memmove(data_, data, len);
    }
    length_ = static_cast<int64_t>(len);
}

Blob& Blob::operator=(const Blob& other) {
    assign(other.data_, static_cast<size_t>(other.length_));
    // Example: copying 10 bytes into a blob of capacity 90 rebuilds it at capacity 15.
    shrinkToFit();
    return *this;
}

void Blob::shrinkToFit() {
    // A capacity below 33 is never rebuilt. Example: capacity 60 and length 20: 20 < 30, so a new
    // array of 30 replaces it.
    if (capacity_ < 33 || length_ >= capacity_ / 2) {
        return;
    }
    const size_t capacity = grownCapacity(static_cast<size_t>(length_));
    unsigned char* fresh = newArray(capacity);
    if (length_ > 0) {
        std::memcpy(fresh, data_, static_cast<size_t>(length_));
    }
    delete[] data_;
    data_ = fresh;
    capacity_ = static_cast<int64_t>(capacity);
}

void Blob::swap(Blob& other) noexcept {
    std::swap(length_, other.length_);
    std::swap(capacity_, other.capacity_);
    std::swap(data_, other.data_);
}

void Blob::insertBytes(size_t position, const unsigned char* bytes, size_t len) {
    if (len == 0) {
        return;
    }
    const size_t length = static_cast<size_t>(length_);
    const size_t total = length + len;
    checkSize(total);
    // The grown path builds a separate blob and keeps the old array alive until the swap, so a
    // source inside it stays readable. Example: length 4, capacity 6, 3 bytes inserted at 1: total
    // 7, new capacity 10.
    if (static_cast<int64_t>(total) > capacity_) {
        Blob grown(total);
        if (position > 0) {
            std::memcpy(grown.data_, data_, position);
        }
        std::memcpy(grown.data_ + position, bytes, len);
        if (length > position) {
            std::memcpy(grown.data_ + position + len, data_ + position, length - position);
        }
        // After the swap the temporary owns the old array and frees it on return.
        swap(grown);
        return;
    }
    // Moving our tail would shift bytes that are themselves being inserted: copy them first.
    Blob own;
    if (offsetOfInsideSource(bytes, len) >= 0) {
        own.assign(bytes, len);
        bytes = own.data_;
    }
    // Shifts the tail right by len; memmove because the ranges overlap.
    if (length > position) {
        std::memmove(data_ + position + len, data_ + position, length - position);
    }
    std::memcpy(data_ + position, bytes, len);
    length_ = static_cast<int64_t>(total);
}

void Blob::append(const Blob& other) {
    // Appending is inserting at the end, so appending a blob to itself takes the inside-source
    // path.
    insertBytes(static_cast<size_t>(length_), other.data_, static_cast<size_t>(other.length_));
}

void Blob::insert(size_t position, const Blob& other) {
    // The position may equal the length, which appends.
    if (position > static_cast<size_t>(length_)) {
        throw OutOfRangeException("Out of range");
    }
    insertBytes(position, other.data_, static_cast<size_t>(other.length_));
}

void Blob::clear() {
    length_ = 0;
    shrinkToFit();
}

void Blob::truncate(size_t n) {
    if (n > static_cast<size_t>(length_)) {
        return;
    }
    length_ = static_cast<int64_t>(n);
    shrinkToFit();
}

void Blob::erase(size_t from, size_t to) {
    const size_t length = static_cast<size_t>(length_);
    // Removing through the end is a truncate; a from past the length then changes nothing.
    if (to >= length) {
        truncate(from);
        return;
    }
    if (from > to) {
        throw OutOfRangeException("Out of range");
    }
    // Example: length 10, erase(2, 5): bytes 5..9 move to 2 and the length becomes 7. Unlike
    // truncate, no shrinkToFit follows.
    std::memmove(data_ + from, data_ + to, length - to);
    length_ -= static_cast<int64_t>(to - from);
}

bool Blob::equals(const Blob& other) const noexcept {
    return length_ == other.length_ &&
           (length_ == 0 || std::memcmp(data_, other.data_, static_cast<size_t>(length_)) == 0);
}

int64_t Blob::indexOf(unsigned char byte, size_t start) const noexcept {
    const size_t length = static_cast<size_t>(length_);
    if (start >= length) {
        return -1;
    }
    const void* found = std::memchr(data_ + start, byte, length - start);
    return found == nullptr ? -1 : static_cast<const unsigned char*>(found) - data_;
}

int64_t Blob::indexOf(const String& needle, size_t start) const noexcept {
    const size_t length = static_cast<size_t>(length_);
    const size_t needleLength = static_cast<size_t>(needle.length());
    // A needle longer than the blob cannot match. An empty needle matches at start when start lies
    // within the blob.
    if (start >= length || needleLength > length) {
        return -1;
    }
    if (needleLength == 0) {
        return static_cast<int64_t>(start);
    }
    // memmem finds the first occurrence of the needle bytes, embedded NULs included.
    const void* found = ::memmem(data_ + start, length - start, needle.c_str(), needleLength);
    return found == nullptr ? -1 : static_cast<const unsigned char*>(found) - data_;
}

int64_t Blob::indexOfIgnoreCase(const String& needle, size_t start) const {
    // The blob is copied and folded with std::tolower, so matching is byte by byte under the
    // current C locale, and positions match the original.
    Blob haystack(*this);
    for (int64_t i = 0; i < haystack.length_; ++i) {
        haystack.data_[i] = static_cast<unsigned char>(std::tolower(haystack.data_[i]));
    }
    // Folded byte by byte: String::toLowerCase would stop at an embedded NUL.
    String lowered = String::copyOf(needle);
    char* chars = lowered.getBuffer();
    for (int i = 0; i < lowered.length(); ++i) {
        chars[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(chars[i])));
    }
    return haystack.indexOf(lowered, start);
}

bool Blob::startsWith(const String& prefix) const noexcept {
    const int64_t prefixLength = prefix.length();
    if (length_ < prefixLength) {
        return false;
    }
    return prefixLength == 0 || std::memcmp(data_, prefix.c_str(), static_cast<size_t>(prefixLength)) == 0;
}

Blob Blob::substring(const Blob& blob, size_t from) {
    return substring(blob, from, static_cast<size_t>(blob.length_));
}

Blob Blob::substring(const Blob& blob, size_t from, size_t to) {
    const size_t length = static_cast<size_t>(blob.length_);
    // Example: length 5, from 2, to 9: to is cut to 5, giving bytes 2..4.
    if (from > length || to < from) {
        return Blob();
    }
    if (to > length) {
        to = length;
    }
    return Blob(blob.data_ + from, to - from);
}

Blob Blob::left(const Blob& blob, size_t n) {
    if (n > static_cast<size_t>(blob.length_)) {
        // An n past the length yields a full copy, capacity included.
        return Blob(blob);
    }
    return Blob(blob.data_, n);
}

Blob operator+(const Blob& a, const Blob& b) {
    Blob result(a);
    // Copy, then append, so a and b are left untouched.
    result.append(b);
    return result;
}

}  // namespace util
