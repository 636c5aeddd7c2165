/*
 * Implements the big-endian wire format over one owned util::Bin. Relative puts call checkRoom and
 * then advance the position. Index puts call checkIndex against the limit and leave the position
 * alone. Relative gets call checkRemaining before reading. Strings go out as an int16
 * character-set tag, an int32 length (-1 for null) and the bytes, and getUTF8 and its variants
 * read that same layout. A usual cycle is puts, then flip to turn the written length into the
 * limit, then gets. clear and setLimit give back the storage length that trimToLimit may have cut.
 */
#include "agent/communication/AbstractByteBuffer.h"

#include <utf8.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/Memory.h"

namespace agent {
namespace communication {

namespace {

// Shared by get(bytes), getText, getUTF8View and getBin.
const char* const GET_BYTES_UNDERFLOW =
    "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length";
// Shared by get() and getBitset, which reads its bytes through get().
const char* const GET_UNDERFLOW = "buffer underflow: get";

// Passed as maxBytes by the lenient puts, so strnlen stops only at the terminating zero.
const apr_uint32_t NO_LIMIT = 0xFFFFFFFFu;
// getBin expects its second int to be the length XOR this pattern.
const apr_uint32_t BIN_PARITY = 0xAAAAAAAAu;
// Tag and length in front of every wire string.
const apr_uint32_t STRING_HEADER = 6;

// High byte first: CCSID_UTF8 (1209, 0x04B9) goes out as 04 B9.
void storeShort(apr_byte_t* p, apr_uint16_t v) {
    p[0] = static_cast<apr_byte_t>(v >> 8);
    p[1] = static_cast<apr_byte_t>(v);
}

// Big-endian: the null-string length -1 goes out as FF FF FF FF.
void storeInt(apr_byte_t* p, apr_uint32_t v) {
    p[0] = static_cast<apr_byte_t>(v >> 24);
    p[1] = static_cast<apr_byte_t>(v >> 16);
    p[2] = static_cast<apr_byte_t>(v >> 8);
    p[3] = static_cast<apr_byte_t>(v);
}

// The high half goes first, so the eight bytes are big-endian as a whole.
void storeLong(apr_byte_t* p, apr_uint64_t v) {
    storeInt(p, static_cast<apr_uint32_t>(v >> 32));
    storeInt(p + 4, static_cast<apr_uint32_t>(v));
}

// The tag and length in front of a wire string; a length of -1 marks the null string.
void storeHeader(apr_byte_t* p, apr_int16_t ccsid, apr_int32_t length) {
    storeShort(p, static_cast<apr_uint16_t>(ccsid));
    storeInt(p + 2, static_cast<apr_uint32_t>(length));
}

// The caller casts the result to int16, so FF FF reads back as -1.
apr_uint16_t loadShort(const apr_byte_t* p) {
    return static_cast<apr_uint16_t>((p[0] << 8) | p[1]);
}

apr_uint32_t loadInt(const apr_byte_t* p) {
    return (static_cast<apr_uint32_t>(p[0]) << 24) | (static_cast<apr_uint32_t>(p[1]) << 16) |
           (static_cast<apr_uint32_t>(p[2]) << 8) | static_cast<apr_uint32_t>(p[3]);
}

apr_uint64_t loadLong(const apr_byte_t* p) {
    return (static_cast<apr_uint64_t>(loadInt(p)) << 32) | loadInt(p + 4);
}

// memcpy copies the representation bits without breaking aliasing rules; the getters reverse this.
apr_uint32_t floatBits(float value) {
    apr_uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

apr_uint64_t doubleBits(double value) {
    apr_uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Lets the lenient puts skip the allocation and copy when the text holds no byte >= 0x80.
bool hasHighByte(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p >= 0x80) {
            return true;
        }
    }
    return false;
}

void replaceHighBytes(char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
            bytes[i] = '?';
        }
    }
}

// A copy of a zero-terminated text with every byte >= 0x80 replaced; null when the copy
// cannot be allocated.
std::unique_ptr<char, util::MemoryDeleter> asciiCopy(const char* text) {
    // The size counts the terminator, so the copy stays terminated; only the size - 1 text bytes
    // are scanned.
    size_t size = std::strlen(text) + 1;
    std::unique_ptr<char, util::MemoryDeleter> copy(static_cast<char*>(util::allocateMemory(size)));
    if (copy) {
        std::memcpy(copy.get(), text, size);
        replaceHighBytes(copy.get(), size - 1);
    }
    return copy;
}

// Units before the terminating zero, counting no further than max.
template <typename Unit>
apr_uint32_t boundedLength(const Unit* text, apr_uint32_t max) {
    // With max 0 the text is never read.
    apr_uint32_t n = 0;
    while (n < max && text[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

// The storage stays null until a subclass calls setStorage. The limit starts at the capacity, so a
// fresh buffer is ready for puts.
AbstractByteBuffer::AbstractByteBuffer(apr_uint32_t capacity)
    : storage_(nullptr), limit_(capacity), position_(0), capacity_(capacity), mark_(0) {}

AbstractByteBuffer::~AbstractByteBuffer() { delete storage_; }

void AbstractByteBuffer::setStorage(util::Bin* storage) {
    // The previous block is freed first, so the buffer owns at most one block.
    delete storage_;
    storage_ = storage;
}

void AbstractByteBuffer::throwOverflow(const char* text) { throw BufferOverflowException(text); }

// The sum is taken in 64 bits, so an index near the top of the range cannot wrap past the
// limit.
void AbstractByteBuffer::checkIndex(apr_uint32_t index, apr_uint64_t n, const char* text) const {
    // Example: index 0xFFFFFFFE, n 4 and limit 100. In 32 bits the sum wraps to 2 and would pass;
    // in 64 bits it is 0x100000002, which is above 100.
    if (static_cast<apr_uint64_t>(index) + n > limit_) {
        throw IndexOutOfBoundsException(text);
    }
}

void AbstractByteBuffer::checkRemaining(apr_uint32_t n, const char* text) const {
    if (n > remaining()) {
        throw BufferUnderflowException(text, position_, limit_);
    }
}

// ---- relative puts ----

void AbstractByteBuffer::put(AbstractByteBuffer& source) {
    // Copies the source from index 0 to its limit, whatever its position, so the source must be
    // flipped first. Its position then moves to the limit, so it reads as drained.
    apr_uint32_t n = source.limit();
    put(source.array(), n);
    source.setPosition(n);
}

void AbstractByteBuffer::put(const apr_byte_t* bytes, apr_uint32_t length) {
    // A failed check throws before any byte moves. A zero length passes and touches nothing.
    checkRoom(length, "buffer overflow: put(apr_byte_t*,apr_uint32_t)");
    if (length > 0) {
        // memmove: a buffer may be drained into itself.
        std::memmove(array() + position_, bytes, length);
        position_ += length;
    }
}

// Tag and length at the position; the caller has checked the room for the whole string.
void AbstractByteBuffer::writeHeader(apr_int16_t ccsid, apr_int32_t length) {
    storeHeader(array() + position_, ccsid, length);
    position_ += STRING_HEADER;
}

void AbstractByteBuffer::putNullString(apr_int16_t ccsid, const char* overflow) {
    // Six bytes: the tag, then FF FF FF FF.
    checkRoom(STRING_HEADER, overflow);
    writeHeader(ccsid, -1);
}

// Tag, length and bytes; the caller has checked the room for all of them.
void AbstractByteBuffer::writeUTF8(const char* text, apr_uint32_t length) {
    // The cast is in range: every caller rejects lengths above INT32_MAX first.
    writeHeader(CCSID_UTF8, static_cast<apr_int32_t>(length));
    if (length > 0) {
        std::memcpy(array() + position_, text, length);
        position_ += length;
    }
}

void AbstractByteBuffer::putUTF8(const char* text, apr_uint32_t maxBytes) {
    const char* const overflow = "buffer overflow: putUTF8";
    if (text == nullptr) {
        putNullString(CCSID_UTF8, overflow);
        return;
    }
    // Bounded scan: a caller with a limit need not terminate the text.
    apr_uint32_t n = static_cast<apr_uint32_t>(strnlen(text, maxBytes));
    // With maxBytes at NO_LIMIT, n can reach 0xFFFFFFFF, which the int32 length field cannot hold.
    if (n > INT32_MAX) {
        throw BufferOverflowException(overflow);
    }
    // Example: "hi" needs 8 bytes and is written as 04 B9 00 00 00 02 'h' 'i'.
    checkRoom(static_cast<apr_uint64_t>(n) + STRING_HEADER, overflow);
    writeUTF8(text, n);
}

void AbstractByteBuffer::putUTF16(const apr_uint16_t* units, apr_uint32_t maxUnits) {
    const char* const overflow = "buffer overflow: putUTF16";
    if (units == nullptr) {
        putNullString(CCSID_UTF16, overflow);
        return;
    }
    apr_uint32_t n = boundedLength(units, maxUnits);
    // The length field counts units, not bytes. The room check also bounds n: above INT32_MAX, 2n
    // alone exceeds any 32-bit remaining, so no separate limit check is needed.
    checkRoom(2 * static_cast<apr_uint64_t>(n) + STRING_HEADER, overflow);
    writeHeader(CCSID_UTF16, static_cast<apr_int32_t>(n));
    apr_byte_t* p = array() + position_;
    for (apr_uint32_t i = 0; i < n; ++i) {
        storeShort(p + 2 * i, units[i]);
    }
    position_ += 2 * n;
}

void AbstractByteBuffer::putString(const TaggedString* record) {
    if (record == nullptr) {
        // A null record becomes the null string under the ASCII tag.
        putNullString(CCSID_ASCII, "buffer overflow: putString");
        return;
    }
    // Each part checks itself: a record too long for the room leaves tag and length written.
    putShort(record->ccsid);
    putInt(record->length);
    put(reinterpret_cast<const apr_byte_t*>(record->data),
        static_cast<apr_uint32_t>(record->length));
}

void AbstractByteBuffer::skip(apr_uint32_t length) {
    // The skipped bytes keep whatever the storage held; an index put can fill them later.
    checkRoom(length, "buffer overflow: skip");
    position_ += length;
}

void AbstractByteBuffer::putASCIILenient(const char* text) {
    // Null or all-ASCII text goes straight out without a copy; null still becomes the null string.
    if (text == nullptr || !hasHighByte(text)) {
        putUTF8(text, NO_LIMIT);
        return;
    }
    std::unique_ptr<char, util::MemoryDeleter> copy = asciiCopy(text);
    if (!copy) {
        throw OutOfMemoryException("out of memory: putASCIILenient");
    }
    putUTF8(copy.get(), NO_LIMIT);
}

void AbstractByteBuffer::putASCIILenient(const char* text, apr_uint32_t length) {
    const char* const overflow = "buffer overflow: putASCIILenient";
    // Unlike putUTF8 given "", a length of 0 here writes the null string (length -1), not the
    // empty one.
    if (text == nullptr || length == 0) {
        putNullString(CCSID_UTF8, overflow);
        return;
    }
    if (length > INT32_MAX) {
        throw BufferOverflowException(overflow);
    }
    checkRoom(static_cast<apr_uint64_t>(length) + STRING_HEADER, overflow);
    // The bytes go straight into the buffer and are made ASCII there: no copy.
    apr_uint32_t start = position_ + STRING_HEADER;
    writeUTF8(text, length);
    // Exactly length bytes are copied and fixed, so the text need not be terminated.
    replaceHighBytes(reinterpret_cast<char*>(array() + start), length);
}

void AbstractByteBuffer::putNullTerminatedUTF8(const char* text, apr_uint32_t maxBytes) {
    const char* const overflow = "buffer overflow: putNullTerminatedUTF8";
    if (text == nullptr) {
        putNullString(CCSID_UTF8, overflow);
        return;
    }
    apr_uint32_t n = static_cast<apr_uint32_t>(strnlen(text, maxBytes));
    // The check uses >= because n + 1 must also fit in int32.
    if (n >= INT32_MAX) {
        throw BufferOverflowException(overflow);
    }
    // One extra byte holds the zero. Example: "ab" gets length 3 and the bytes 'a' 'b' 0, and the
    // position moves by 9.
    checkRoom(static_cast<apr_uint64_t>(n) + STRING_HEADER + 1, overflow);
    writeHeader(CCSID_UTF8, static_cast<apr_int32_t>(n + 1));
    apr_byte_t* p = array() + position_;
    std::memcpy(p, text, n);
    // The zero is written explicitly, because strnlen may have stopped at maxBytes with no
    // terminator in the text.
    p[n] = 0;
    position_ += n + 1;
}

void AbstractByteBuffer::putNullTerminatedASCIILenient(const char* text) {
    if (text == nullptr || !hasHighByte(text)) {
        putNullTerminatedUTF8(text, NO_LIMIT);
        return;
    }
    std::unique_ptr<char, util::MemoryDeleter> copy = asciiCopy(text);
    if (!copy) {
        throw OutOfMemoryException("out of memory: putNullTerminatedASCIILenient");
    }
    putNullTerminatedUTF8(copy.get(), NO_LIMIT);
}

// ---- position control ----

// Both setters keep position and mark inside the limit, so that remaining() can never wrap
// and no put reaches past the storage.
void AbstractByteBuffer::setPosition(apr_uint32_t position) {
    // A position equal to the limit is allowed and leaves nothing remaining.
    if (position > limit_) {
        throw IndexOutOfBoundsException("index out of bounds: setPosition");
    }
    position_ = position;
}

void AbstractByteBuffer::setLimit(apr_uint32_t limit) {
    if (limit > capacity_) {
        throw IndexOutOfBoundsException("index out of bounds: setLimit");
    }
    // The full length is restored before the new limit takes effect. Without this, a limit raised
    // after trimToLimit could point past the trimmed storage.
    resetStorageLength();
    limit_ = limit;
    if (position_ > limit_) {
        position_ = limit_;
    }
    if (mark_ > limit_) {
        mark_ = limit_;
    }
}

// With mark_ starting at 0, reset() without an earlier mark() rewinds to 0.
void AbstractByteBuffer::mark() { mark_ = position_; }

void AbstractByteBuffer::reset() { position_ = mark_; }

// Nothing is erased, and the mark is kept; it stays within the limit because the limit returns to
// the capacity.
void AbstractByteBuffer::clear() {
    resetStorageLength();
    position_ = 0;
    limit_ = capacity_;
}

// Example: after 20 bytes are written, the limit is 20 and the position 0, ready to read those 20
// bytes back.
void AbstractByteBuffer::flip() {
    limit_ = position_;
    position_ = 0;
    if (mark_ > limit_) {
        mark_ = limit_;
    }
}

// Afterwards the storage may hold fewer than capacity bytes. setLimit and clear call
// resetStorageLength before the limit can rise again.
void AbstractByteBuffer::trimToLimit() {
    if (storage_ != nullptr) {
        storage_->truncate(limit_);
    }
}

void AbstractByteBuffer::resetStorageLength() {
    // setLength is skipped when the storage already has the capacity.
    if (storage_ != nullptr && storage_->getLength() != capacity_) {
        storage_->setLength(capacity_);
    }
}

// ---- index-addressed access ----

apr_int32_t AbstractByteBuffer::getInt(apr_uint32_t index) const {
    // Index reads check only the limit; the position neither bounds nor moves.
    checkIndex(index, 4, "index out of bounds: getInt(apr_uint32_t)");
    return static_cast<apr_int32_t>(loadInt(array() + index));
}

void AbstractByteBuffer::put(apr_uint32_t index, apr_byte_t value) {
    checkIndex(index, 1, "buffer overflow: put(apr_uint32_t,apr_byte_t)");
    array()[index] = value;
}

void AbstractByteBuffer::put(apr_uint32_t index, const apr_byte_t* bytes, apr_uint32_t length) {
    checkIndex(index, length, "index out of bounds: put");
    if (length > 0) {
        // memmove allows the source bytes to overlap the storage.
        std::memmove(array() + index, bytes, length);
    }
}

void AbstractByteBuffer::putBool(apr_uint32_t index, bool value) {
    // true is stored as 1 and false as 0; getBool treats any nonzero byte as true.
    put(index, static_cast<apr_byte_t>(value ? 1 : 0));
}

void AbstractByteBuffer::putShort(apr_uint32_t index, apr_int16_t value) {
    checkIndex(index, 2, "index out of bounds: putShort");
    storeShort(array() + index, static_cast<apr_uint16_t>(value));
}

void AbstractByteBuffer::putInt(apr_uint32_t index, apr_int32_t value) {
    checkIndex(index, 4, "index out of bounds: putInt");
    storeInt(array() + index, static_cast<apr_uint32_t>(value));
}

void AbstractByteBuffer::putLong(apr_uint32_t index, apr_int64_t value) {
    checkIndex(index, 8, "index out of bounds: putLong");
    storeLong(array() + index, static_cast<apr_uint64_t>(value));
}

void AbstractByteBuffer::putFloat(apr_uint32_t index, float value) {
    // Stores the float's representation bits as an int; getFloat reverses this.
    putInt(index, static_cast<apr_int32_t>(floatBits(value)));
}

void AbstractByteBuffer::putDouble(apr_uint32_t index, double value) {
    putLong(index, static_cast<apr_int64_t>(doubleBits(value)));
}

// The string must fit between the index and the limit; the room after the position says
// nothing about that.
void AbstractByteBuffer::putUTF8(apr_uint32_t index, const char* text) {
    const char* const overflow = "index out of bounds: putUTF8";
    // A null text counts as zero bytes and is written as length -1 with no data. The 6 header
    // bytes must still fit below the limit, and the position does not move.
    size_t n = text == nullptr ? 0 : std::strlen(text);
    if (n > INT32_MAX ||
        static_cast<apr_uint64_t>(index) + n + STRING_HEADER > static_cast<apr_uint64_t>(limit_)) {
        throw BufferOverflowException(overflow);
    }
    apr_byte_t* p = array() + index;
    storeHeader(p, CCSID_UTF8, text == nullptr ? -1 : static_cast<apr_int32_t>(n));
    if (n > 0) {
        std::memcpy(p + STRING_HEADER, text, n);
    }
}

void AbstractByteBuffer::putUTF16(apr_uint32_t index, const wchar_t* text,
                                  apr_uint32_t maxUnits) {
    const char* const overflow = "index out of bounds: putUTF16";
    apr_uint32_t n = text == nullptr ? 0 : boundedLength(text, maxUnits);
    // As in the relative putUTF16, a count above INT32_MAX cannot pass this check, because 2n
    // alone exceeds any 32-bit limit.
    if (static_cast<apr_uint64_t>(index) + 2 * static_cast<apr_uint64_t>(n) + STRING_HEADER >
        static_cast<apr_uint64_t>(limit_)) {
        throw BufferOverflowException(overflow);
    }
    apr_byte_t* p = array() + index;
    storeHeader(p, CCSID_UTF16, text == nullptr ? -1 : static_cast<apr_int32_t>(n));
    for (apr_uint32_t i = 0; i < n; ++i) {
        storeShort(p + STRING_HEADER + 2 * i, static_cast<apr_uint16_t>(text[i]));
    }
}

// ---- relative gets ----

apr_byte_t AbstractByteBuffer::get() {
    checkRemaining(1, GET_UNDERFLOW);
    // The position advances only after the check succeeds.
    return array()[position_++];
}

void AbstractByteBuffer::get(apr_byte_t* destBuffer, apr_uint32_t length) {
    checkRemaining(length, GET_BYTES_UNDERFLOW);
    if (length > 0) {
        std::memcpy(destBuffer, array() + position_, length);
        position_ += length;
    }
}

bool AbstractByteBuffer::getBool() { return get() != 0; }

apr_int16_t AbstractByteBuffer::getShort() {
    checkRemaining(2, "buffer underflow: getShort");
    // The unsigned value is assembled first, then cast, so FF FF reads as -1.
    apr_int16_t v = static_cast<apr_int16_t>(loadShort(array() + position_));
    position_ += 2;
    return v;
}

apr_int32_t AbstractByteBuffer::getInt() {
    checkRemaining(4, "buffer underflow: getInt");
    apr_int32_t v = static_cast<apr_int32_t>(loadInt(array() + position_));
    position_ += 4;
    return v;
}

apr_int64_t AbstractByteBuffer::getLong() {
    checkRemaining(8, "buffer underflow: getLong");
    apr_int64_t v = static_cast<apr_int64_t>(loadLong(array() + position_));
    position_ += 8;
    return v;
}

float AbstractByteBuffer::getFloat() {
    checkRemaining(4, "buffer underflow: getFloat");
    apr_uint32_t bits = loadInt(array() + position_);
    position_ += 4;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

double AbstractByteBuffer::getDouble() {
    checkRemaining(8, "buffer underflow: getDouble");
    apr_uint64_t bits = loadLong(array() + position_);
    position_ += 8;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Lengths read from the data are checked against what remains before the string is sized:
// a damaged or hostile length raises underflow instead of allocating.
util::String& AbstractByteBuffer::getText(util::String& out, apr_int32_t length) {
    // Both the null string (-1) and an empty one read back as an empty out.
    if (length <= 0) {
        out.clear();
        return out;
    }
    checkRemaining(static_cast<apr_uint32_t>(length), GET_BYTES_UNDERFLOW);
    out.setLength(length);
    get(reinterpret_cast<apr_byte_t*>(out.getBuffer()), static_cast<apr_uint32_t>(length));
    return out;
}

// Reads only an int16 length and then the bytes; no tag comes first.
util::String& AbstractByteBuffer::getString(util::String& out) { return getText(out, getShort()); }

void AbstractByteBuffer::expectUTF8Tag() {
    // getShort consumes the two tag bytes even on a mismatch, so after the throw the position
    // stands past the tag.
    if (getShort() != CCSID_UTF8) {
        throw UTFDataFormatException("CCSID_UTF8 mismatch");
    }
}

util::String& AbstractByteBuffer::getUTF8(util::String& out) {
    expectUTF8Tag();
    return getText(out, getInt());
}

const char* AbstractByteBuffer::getUTF8View(apr_int32_t* length) {
    expectUTF8Tag();
    apr_int32_t n = getInt();
    if (length != nullptr) {
        *length = n;
    }
    if (n <= 0) {
        return nullptr;
    }
    checkRemaining(static_cast<apr_uint32_t>(n), GET_BYTES_UNDERFLOW);
    // The view points into the storage, so a later write over those bytes changes what it shows.
    const char* view = reinterpret_cast<const char*>(array() + position_);
    position_ += static_cast<apr_uint32_t>(n);
    return view;
}

util::String& AbstractByteBuffer::getUTF8Lenient(util::String& out) {
    getUTF8(out);
    const char* begin = out.c_str();
    // The check covers the exact length, NUL bytes included. Valid text is kept byte for byte;
    // otherwise every byte >= 0x80 is replaced, even those inside valid sequences.
    if (!utf8::is_valid(begin, begin + out.length())) {
        replaceHighBytes(out.getBuffer(), static_cast<size_t>(out.length()));
    }
    return out;
}

Bitset* AbstractByteBuffer::getBitset() {
    apr_int32_t bits = getInt();
    // A negative count, or one whose bytes are not there, is damaged data: refuse it before
    // the set is allocated. The bytes are read one by one, so the text is that of get().
    if (bits < 0 || bits > INT_MAX - 7) {
        throw BufferUnderflowException(GET_UNDERFLOW, position_, limit_);
    }
    // Rounds up: 10 bits need 2 bytes and give a set of 16 bits.
    apr_uint32_t bytes = (static_cast<apr_uint32_t>(bits) + 7) / 8;
    checkRemaining(bytes, GET_UNDERFLOW);
    std::unique_ptr<Bitset> set(new Bitset(static_cast<int>(bytes * 8)));
    for (apr_uint32_t i = 0; i < bytes; ++i) {
        set->setByte(static_cast<int>(i), get());
    }
    // The caller takes ownership of the returned set.
    return set.release();
}

apr_int32_t AbstractByteBuffer::getBin(util::Bin& out) {
    apr_int32_t length = getInt();
    apr_int32_t parity = getInt();
    // Compared as unsigned. Example: length 5 needs parity 0xAAAAAAAF.
    if (static_cast<apr_uint32_t>(parity) != (static_cast<apr_uint32_t>(length) ^ BIN_PARITY)) {
        throw ParityMismatchException("Parity mismatch reading Bin");
    }
    // A length <= 0 reads no bytes and leaves out as it was; the length is still returned, so the
    // caller can see it.
    if (length > 0) {
        apr_uint32_t n = static_cast<apr_uint32_t>(length);
        checkRemaining(n, GET_BYTES_UNDERFLOW);
        out.reserve(n, true, false);
        get(out.getData(), n);
        out.setLength(n);
    }
    return length;
}

}  // namespace communication
}  // namespace agent
