/*
 * Implements the byte blocks. AbstractBin holds the pointer, length and capacity and answers
 * index-checked reads, comparisons and hex output. Bin adds growth through reserve, which every
 * growing operation funnels into. Storage comes from mallocOrThrow and reallocOrThrow and goes
 * back through freeMemory in the base destructor. assign and append accept a source that points
 * into the bin itself: offsetOfInsideSource checks such a source and gives its offset, so it can
 * be found again after the storage moves.
 */
#include "util/Bin.h"

#include <apr_strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/Memory.h"

namespace util {

AbstractBin::~AbstractBin() { freeMemory(data_); }

bool AbstractBin::hasRoomFor(int n) const noexcept {
    // The unsigned gap is read as int32_t, so a gap of 3 against n = 5 is false.
    return static_cast<int32_t>(capacity_ - length_) >= n;
}

void AbstractBin::clear() noexcept { length_ = 0; }

void AbstractBin::checkIndex(size_t index) const {
    // Even a bin longer than 0x80000000 bytes answers only indexes up to 0x7FFFFFFF.
    if (index >= length_ || index > 0x7FFFFFFFu) {
        throw OutOfRangeException("Out of range");
    }
}

void AbstractBin::dump(Log* log) const {
    if (log == nullptr || !log->isEnabled(Log::DEBUG)) {
        return;
    }
    // "%04x: " grows to 8 digits for offsets past 0xffff; then 16 times "%02x ".
    char entry[8 + 2 + 16 * 3 + 1];
    for (uint32_t offset = 0; offset < length_; offset += 16) {
        int used = apr_snprintf(entry, sizeof(entry), "%04x: ", offset);
        // The last row stops at length_, so 20 bytes give a full row at 0000 and a row of 4 bytes
        // at 0010.
        for (uint32_t i = offset; i < length_ && i < offset + 16; ++i) {
            used += apr_snprintf(entry + used, sizeof(entry) - static_cast<size_t>(used), "%02x ", data_[i]);
        }
        log->logMessage(Log::DEBUG, entry, 0);
    }
}

unsigned char AbstractBin::byteAt(size_t index) const {
    checkIndex(index);
    return data_[index];
}

unsigned char* AbstractBin::at(size_t index) {
    checkIndex(index);
    return data_ + index;
}

const unsigned char* AbstractBin::at(size_t index) const {
    checkIndex(index);
    return data_ + index;
}

unsigned char AbstractBin::charAt(int index) const {
    // Going through ptrdiff_t keeps the sign: -1 becomes the largest size_t, which checkIndex
    // rejects like any index past the length.
    return byteAt(static_cast<size_t>(static_cast<ptrdiff_t>(index)));
}

bool AbstractBin::equals(const AbstractBin& other) const noexcept {
    if (length_ != other.length_) {
        return false;
    }
    // Empty bins may have null data, so memcmp is skipped for them.
    return length_ == 0 || std::memcmp(data_, other.data_, length_) == 0;
}

bool AbstractBin::endsWith(const AbstractBin& other) const noexcept {
    if (other.length_ > length_) {
        return false;
    }
    return other.length_ == 0 ||
           std::memcmp(data_ + (length_ - other.length_), other.data_, other.length_) == 0;
}

String& AbstractBin::toHexString(String& out, const char* separator, unsigned maxBytes) const {
    out.clear();
    if (length_ == 0) {
        return out;
    }
    // Example: 3 bytes, separator ":", maxBytes 2. Then cut is true, n is 2 and total is 4 + 1 + 3
    // = 8, so bytes 0xab 0xcd give "ab:cd...".
    const bool cut = maxBytes != 0 && maxBytes < length_;
    const size_t n = cut ? maxBytes : length_;
    const char* sep = separator != nullptr ? separator : "";
    const size_t sepLength = std::strlen(sep);
    const size_t total = n * 2 + (n - 1) * sepLength + (cut ? 3 : 0);
    // setLength takes an int, so a length that would not fit is refused as an allocation failure
    // before anything is written.
    if (total > 0x7FFFFFFEu) {
        throw std::bad_alloc();
    }
    // One exact allocation instead of one reformat per byte.
    out.setLength(static_cast<int>(total));
    char* p = out.getBuffer();
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && sepLength > 0) {
            std::memcpy(p, sep, sepLength);
            p += sepLength;
        }
        *p++ = kDigits[data_[i] >> 4];
        *p++ = kDigits[data_[i] & 0x0F];
    }
    if (cut) {
        std::memcpy(p, "...", 3);
    }
    return out;
}

Bin::Bin(unsigned growBy) noexcept : growBy_(growBy) {}

Bin::Bin(unsigned initialCapacity, unsigned growBy) : growBy_(growBy) {
    reserve(initialCapacity, true, false);
}

Bin::Bin(const void* data, unsigned len) : growBy_(0) {
    if (len > 0) {
        data_ = static_cast<unsigned char*>(mallocOrThrow(len));
        std::memcpy(data_, data, len);
        capacity_ = len;
        length_ = len;
    }
}

// Delegates to the pointer constructor, so the copy's capacity is exactly the other's length and
// its growth step is 0.
Bin::Bin(const Bin& other) : Bin(other.data_, other.length_) {}

Bin::Bin(Bin&& other) noexcept : growBy_(other.growBy_) {
    data_ = other.data_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    // The source is left empty with no storage, so its destructor frees nothing the new bin owns.
    other.data_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
}

Bin::~Bin() = default;

void Bin::reserve(unsigned n, bool exact, bool force) {
    if (!force && capacity_ >= n) {
        return;
    }
    // Worked in 64 bits so that capacity + growth step cannot wrap, and capped at UINT32_MAX.
    // Example: capacity 10, growth step 16, non-exact n 12: stepped is 26, so wanted is 26.
    uint64_t wanted = n;
    if (!exact) {
        const uint64_t stepped = std::min<uint64_t>(uint64_t(capacity_) + growBy_, UINT32_MAX);
        wanted = std::max<uint64_t>(wanted, stepped);
    }
    if (wanted == 0) {
        wanted = 1;  // never ask the allocator for zero bytes
    }
    // On failure reallocOrThrow raises and the old block stays ours.
    data_ = static_cast<unsigned char*>(reallocOrThrow(data_, static_cast<size_t>(wanted)));
    capacity_ = static_cast<uint32_t>(wanted);
    if (length_ > capacity_) {
        // A forced shrink below the length: bytes past the storage are gone, and a length
        // beyond it would let later reads and copies run off the end.
        length_ = capacity_;
    }
}

void Bin::fill(unsigned char value, int n) {
    if (n < 0) {
        // A negative count would become a 4 GiB fill.
        throw OutOfRangeException("Out of range");
    }
    // Growth is non-exact, so fills of rising size grow by at least the growth step.
    reserve(static_cast<unsigned>(n), false, false);
    if (n > 0) {
        std::memset(data_, value, static_cast<size_t>(n));
    }
    length_ = static_cast<uint32_t>(n);
}

void Bin::setLength(unsigned n) {
    reserve(n, true, false);
    length_ = n;
}

void Bin::truncate(unsigned n) {
    // A request at or above the capacity returns at once and leaves the length unchanged.
    if (n >= capacity_) {
        return;
    }
    // A forced exact reserve reallocates down to n bytes; the length is then set to n.
    reserve(n, true, true);
    length_ = n;
}

Bin& Bin::operator=(const Bin& other) {
    if (this == &other) {
        return *this;
    }
    // Storage that is already long enough is kept; only a shorter bin grows, non-exactly. The
    // other's growth step is not copied.
    if (length_ < other.length_) {
        reserve(other.length_, false, false);
    }
    length_ = other.length_;
    if (length_ > 0) {
        std::memcpy(data_, other.data_, length_);
    }
    return *this;
}

int64_t Bin::offsetOfInsideSource(const void* data, size_t len) const {
    if (data_ == nullptr) {
        return -1;
    }
    const uintptr_t source = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data_);
    // A start anywhere in the allocated capacity counts as inside; one in the spare bytes past the
    // length then fails the length check.
    if (source < begin || source >= begin + capacity_) {
        return -1;
    }
    const uint64_t offset = source - begin;
    // Example: length 10, source at offset 8 with len 4: 12 > 10 raises.
    if (offset + len > length_) {
        throw OutOfRangeException("Out of range");
    }
    return static_cast<int64_t>(offset);
}

void Bin::assign(const void* data, unsigned len) {
    // Called only for its check: an inside source that runs past the length raises before anything
    // is freed.
    offsetOfInsideSource(data, len);
    unsigned char* fresh = nullptr;
    uint32_t freshCapacity = 0;
    if (len > 0) {
        // Copy before freeing: the source may be our own bytes.
        freshCapacity = std::max(len, growBy_);
        fresh = static_cast<unsigned char*>(mallocOrThrow(freshCapacity));
        std::memcpy(fresh, data, len);
    }
    // Freed only after the copy, so the old block can be the source. A len of 0 leaves the bin
    // with no storage.
    freeMemory(data_);
    data_ = fresh;
    capacity_ = freshCapacity;
    length_ = len;
}

void Bin::append(const void* data, unsigned len) {
    if (len == 0) {
        return;
    }
    // Growing may move our storage, so an inside source is remembered by its offset.
    const int64_t offset = offsetOfInsideSource(data, len);
    const uint64_t total = uint64_t(length_) + len;
    // The new length must fit the 32-bit length_; a longer result raises bad_alloc before reserve
    // runs.
    if (total > UINT32_MAX) {
        throw std::bad_alloc();
    }
    reserve(static_cast<unsigned>(total), false, false);
    // Recomputed from data_ after reserve, because realloc may have moved the block that the
    // source pointed into.
    const void* source = offset >= 0 ? static_cast<const void*>(data_ + offset) : data;
    std::memcpy(data_ + length_, source, len);
    length_ = static_cast<uint32_t>(total);
}

void Bin::resizeExact(unsigned n) {
    // An equal capacity skips the reallocation; otherwise a forced exact reserve grows or shrinks
    // the storage to n.
    if (n != capacity_) {
        reserve(n, true, true);
    }
    length_ = n;
}

}  // namespace util
