/*
 * Writes events into fixed-size pool buffers handed out by a BufferManager, growing an event into
 * a chain of buffers when it outgrows one. Each put goes through room, which answers the buffer
 * being written if the item fits there whole, and otherwise asks the manager for another buffer
 * (type -1) and links it in. advance then counts the bytes in that buffer and, once a chain
 * exists, adds them to the running total kept by the second buffer. Numbers go out big-endian,
 * variable ints as LEB128 with zigzag for signed values, and strings as a CCSID short, an int32
 * length and the bytes; finish stamps the length into the frame last.
 */
#include "agent/communication/EventBuffer.h"

#include <cstring>
#include <new>

#include "agent/communication/Buffer.h"
#include "agent/communication/BufferManager.h"

namespace agent {
namespace communication {

// data() and the packing of buffers in a pool both assume the header fields take exactly
// HEADER_SIZE bytes, so any added field must keep this true.
static_assert(sizeof(EventBuffer) == EventBuffer::HEADER_SIZE, "the header is 24 bytes");

namespace {

// Most significant byte first: 0x0102 is stored as 0x01, 0x02. store32 and store64 keep the same
// order.
inline void store16(apr_byte_t* p, apr_uint16_t v) noexcept {
    p[0] = static_cast<apr_byte_t>(v >> 8);
    p[1] = static_cast<apr_byte_t>(v);
}

inline void store32(apr_byte_t* p, apr_uint32_t v) noexcept {
    p[0] = static_cast<apr_byte_t>(v >> 24);
    p[1] = static_cast<apr_byte_t>(v >> 16);
    p[2] = static_cast<apr_byte_t>(v >> 8);
    p[3] = static_cast<apr_byte_t>(v);
}

inline void store64(apr_byte_t* p, apr_uint64_t v) noexcept {
    store32(p, static_cast<apr_uint32_t>(v >> 32));
    store32(p + 4, static_cast<apr_uint32_t>(v));
}

inline apr_uint32_t floatBits(float v) noexcept {
    apr_uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

inline apr_uint64_t doubleBits(double v) noexcept {
    apr_uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// LEB128 into p; answers the bytes written.
inline apr_uint32_t storeVarint(apr_byte_t* p, apr_uint64_t v) noexcept {
    apr_uint32_t n = 0;
    // Seven bits per byte, low bits first, with the top bit set while more bytes follow: 300 goes
    // out as 0xAC, 0x02, and any value below 128 as one byte.
    while (v >= 0x80) {
        p[n++] = static_cast<apr_byte_t>(v | 0x80);
        v >>= 7;
    }
    p[n++] = static_cast<apr_byte_t>(v);
    return n;
}

// Counts the bytes storeVarint will write, so room can ask for the whole item before anything is
// stored; a 32-bit value needs at most 5, a 64-bit one at most 10.
inline apr_uint32_t varintSize(apr_uint64_t v) noexcept {
    apr_uint32_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

inline apr_uint32_t zigzag32(apr_int32_t v) noexcept {
    // Small numbers of either sign become small unsigned ones: 0 to 0, -1 to 1, 1 to 2, -2 to 3.
    // The arithmetic shift gives all ones for a negative value, which flips the doubled bits.
    return (static_cast<apr_uint32_t>(v) << 1) ^ static_cast<apr_uint32_t>(v >> 31);
}

inline apr_uint64_t zigzag64(apr_int64_t v) noexcept {
    return (static_cast<apr_uint64_t>(v) << 1) ^ static_cast<apr_uint64_t>(v >> 63);
}

}  // namespace

EventBuffer* EventBuffer::create(void* memory, BufferManager* manager) noexcept {
    // memory must hold HEADER_SIZE plus the manager's buffer size.
    return new (memory) EventBuffer(manager);
}

void EventBuffer::reset() noexcept {
    link_ = 0;
    used_ = 0;
    // current_ shares its storage with total_, so this also overwrites the total; a buffer that
    // becomes a second buffer gets its total afterwards in nextBuffer.
    current_ = this;
}

apr_uint32_t EventBuffer::capacity() const noexcept { return manager_->getBufferSize(); }

EventBuffer* EventBuffer::nextInChain() const noexcept {
    if (link_ == 0) {
        return nullptr;
    }
    // link_ holds this buffer's address minus the next one's, as nextBuffer sets it, so
    // subtracting it again yields the next buffer; 0 cannot be a real offset and therefore ends
    // the chain.
    return reinterpret_cast<EventBuffer*>(const_cast<char*>(reinterpret_cast<const char*>(this)) - link_);
}

apr_uint32_t EventBuffer::getEventLength() const noexcept {
    const EventBuffer* second = secondBuffer();
    // Once a second buffer exists, its total_ is the event length; the first buffer's used_ then
    // counts only the bytes written before the chain grew.
    return second == nullptr ? getUsed() : static_cast<apr_uint32_t>(second->total_);
}

EventBuffer* EventBuffer::nextBuffer(EventBuffer* cur) {
    EventBuffer* next = manager_->getBuffer(-1);
    // With no further buffer the whole event fails, and the exception reaches the caller of the
    // put.
    if (next == nullptr) {
        throw Buffer::BufferOverflowException("no buffer available");
    }
    next->reset();
    cur->link_ = static_cast<apr_int32_t>(reinterpret_cast<char*>(cur) - reinterpret_cast<char*>(next));
    current_ = next;
    // Only the first move seeds the total, with the first buffer's bytes; later moves keep the
    // second buffer's total and add to it through advance.
    if (cur == this) {
        next->total_ = used_;
    }
    return next;
}

EventBuffer* EventBuffer::room(apr_uint32_t n) {
    EventBuffer* cur = current_;
    // Example: capacity 1024, 1020 used and a putLong of 8. 1028 does not fit, so the long starts
    // a fresh buffer, the four spare bytes stay outside the event, and the length becomes 1020 + 8
    // = 1028.
    if (cur->getUsed() + n <= capacity()) {
        return cur;
    }
    if (n > capacity()) {
        // Could never lie in one buffer.
        throw Buffer::BufferOverflowException("item larger than an event buffer");
    }
    return nextBuffer(cur);
}

void EventBuffer::advance(EventBuffer* cur, apr_uint32_t n) noexcept {
    cur->used_ += static_cast<apr_int32_t>(n);
    // The first buffer's link_ turns non-zero as soon as the event spans two buffers; from then on
    // every write also grows the second buffer's total.
    if (link_ != 0) {
        secondBuffer()->total_ += static_cast<apr_int32_t>(n);
    }
}

void EventBuffer::put(apr_byte_t value) {
    EventBuffer* cur = room(1);
    cur->data()[cur->used_] = value;
    advance(cur, 1);
}

void EventBuffer::put2Bytes(apr_byte_t a, apr_byte_t b) {
    EventBuffer* cur = room(2);
    apr_byte_t* p = cur->data() + cur->used_;
    p[0] = a;
    p[1] = b;
    advance(cur, 2);
}

void EventBuffer::put3Bytes(apr_byte_t a, apr_byte_t b, apr_byte_t c) {
    EventBuffer* cur = room(3);
    apr_byte_t* p = cur->data() + cur->used_;
    p[0] = a;
    p[1] = b;
    p[2] = c;
    advance(cur, 3);
}

void EventBuffer::putShort(apr_int16_t value) {
    EventBuffer* cur = room(2);
    store16(cur->data() + cur->used_, static_cast<apr_uint16_t>(value));
    advance(cur, 2);
}

void EventBuffer::putWords(const apr_int32_t* values, apr_uint32_t n) {
    // All 4*n bytes are asked for at once, so the values of one putInts or putLongs call never get
    // split between buffers.
    EventBuffer* cur = room(4 * n);
    apr_byte_t* p = cur->data() + cur->used_;
    for (apr_uint32_t i = 0; i < n; ++i) store32(p + 4 * i, static_cast<apr_uint32_t>(values[i]));
    advance(cur, 4 * n);
}

void EventBuffer::putWords(const apr_int64_t* values, apr_uint32_t n) {
    EventBuffer* cur = room(8 * n);
    apr_byte_t* p = cur->data() + cur->used_;
    for (apr_uint32_t i = 0; i < n; ++i) store64(p + 8 * i, static_cast<apr_uint64_t>(values[i]));
    advance(cur, 8 * n);
}

void EventBuffer::putInt(apr_int32_t value) { putWords(&value, 1); }

void EventBuffer::putInts(apr_int32_t a, apr_int32_t b) {
    const apr_int32_t v[] = {a, b};
    putWords(v, 2);
}

void EventBuffer::putInts(apr_int32_t a, apr_int32_t b, apr_int32_t c) {
    const apr_int32_t v[] = {a, b, c};
    putWords(v, 3);
}

void EventBuffer::putLong(apr_int64_t value) { putWords(&value, 1); }

void EventBuffer::putLongs(apr_int64_t a, apr_int64_t b) {
    const apr_int64_t v[] = {a, b};
    putWords(v, 2);
}

void EventBuffer::putLongs(apr_int64_t a, apr_int64_t b, apr_int64_t c) {
    const apr_int64_t v[] = {a, b, c};
    putWords(v, 3);
}

void EventBuffer::putFloat(float value) { putInt(static_cast<apr_int32_t>(floatBits(value))); }

void EventBuffer::putFloats(float a, float b) {
    putInts(static_cast<apr_int32_t>(floatBits(a)), static_cast<apr_int32_t>(floatBits(b)));
}

void EventBuffer::putDouble(double value) { putLong(static_cast<apr_int64_t>(doubleBits(value))); }

void EventBuffer::putByteAndInts(apr_byte_t value, apr_int32_t a, apr_int32_t b) {
    EventBuffer* cur = room(9);
    apr_byte_t* p = cur->data() + cur->used_;
    p[0] = value;
    store32(p + 1, static_cast<apr_uint32_t>(a));
    store32(p + 5, static_cast<apr_uint32_t>(b));
    advance(cur, 9);
}

void EventBuffer::putLongAndInts(apr_int64_t value, apr_int32_t a, apr_int32_t b) {
    EventBuffer* cur = room(16);
    apr_byte_t* p = cur->data() + cur->used_;
    store64(p, static_cast<apr_uint64_t>(value));
    store32(p + 8, static_cast<apr_uint32_t>(a));
    store32(p + 12, static_cast<apr_uint32_t>(b));
    advance(cur, 16);
}

void EventBuffer::putVarint32(apr_uint32_t value) {
    EventBuffer* cur = room(varintSize(value));
    advance(cur, storeVarint(cur->data() + cur->used_, value));
}

void EventBuffer::putZigzag32(apr_int32_t value) { putVarint32(zigzag32(value)); }

void EventBuffer::putZigzag32s(apr_int32_t a, apr_int32_t b) {
    apr_uint32_t za = zigzag32(a);
    apr_uint32_t zb = zigzag32(b);
    // Both varints are sized before either is stored, so the pair lands in one buffer.
    EventBuffer* cur = room(varintSize(za) + varintSize(zb));
    apr_byte_t* p = cur->data() + cur->used_;
    apr_uint32_t n = storeVarint(p, za);
    n += storeVarint(p + n, zb);
    advance(cur, n);
}

void EventBuffer::putZigzag64(apr_int64_t value) {
    apr_uint64_t z = zigzag64(value);
    EventBuffer* cur = room(varintSize(z));
    advance(cur, storeVarint(cur->data() + cur->used_, z));
}

void EventBuffer::putZigzag64s(apr_int64_t a, apr_int64_t b) {
    apr_uint64_t za = zigzag64(a);
    apr_uint64_t zb = zigzag64(b);
    EventBuffer* cur = room(varintSize(za) + varintSize(zb));
    apr_byte_t* p = cur->data() + cur->used_;
    apr_uint32_t n = storeVarint(p, za);
    n += storeVarint(p + n, zb);
    advance(cur, n);
}

void EventBuffer::putBytes(const void* bytes, apr_uint32_t length) {
    const apr_byte_t* src = static_cast<const apr_byte_t*>(bytes);
    EventBuffer* cur = current_;
    // Unlike the other puts, the bytes are cut at each buffer's end: a full buffer makes
    // nextBuffer link another. A length of 0 writes and links nothing.
    while (length > 0) {
        apr_uint32_t free = capacity() - cur->getUsed();
        if (free == 0) {
            cur = nextBuffer(cur);
            continue;
        }
        apr_uint32_t n = length < free ? length : free;
        std::memcpy(cur->data() + cur->used_, src, n);
        advance(cur, n);
        src += n;
        length -= n;
    }
}

void EventBuffer::skip(apr_uint32_t length) {
    // The whole length must fit in one buffer, so a skip larger than the buffer size throws.
    EventBuffer* cur = room(length);
    advance(cur, length);
}

apr_byte_t* EventBuffer::reserveInt() {
    EventBuffer* cur = room(4);
    // Buffers never move, so the pointer stays usable until the event is committed or released;
    // the four bytes count towards the length before they hold a value.
    apr_byte_t* place = cur->data() + cur->used_;
    advance(cur, 4);
    return place;
}

void EventBuffer::storeInt(apr_byte_t* place, apr_int32_t value) noexcept {
    store32(place, static_cast<apr_uint32_t>(value));
}

void EventBuffer::putTaggedString(const char* text, apr_int32_t length, apr_int16_t ccsid) {
    putShort(ccsid);
    // null text gives -1, a non-positive length gives 0 with no bytes, and otherwise the length is
    // followed by the bytes, spread over buffers by putBytes.
    if (text == nullptr) {
        putInt(-1);
    } else if (length <= 0) {
        putInt(0);
    } else {
        putInt(length);
        putBytes(text, static_cast<apr_uint32_t>(length));
    }
}

void EventBuffer::putTaggedString(const TaggedString* record) {
    if (record == nullptr) {
        putTaggedString(nullptr, -1, 0);
        return;
    }
    putTaggedString(record->data, record->length, static_cast<apr_int16_t>(record->ccsid));
}

void EventBuffer::putUTF8(const char* text, apr_int32_t maxChars) {
    putShort(Buffer::CCSID_UTF8);
    if (text == nullptr) {
        putInt(-1);
        return;
    }
    if (text[0] == '\0' || maxChars <= 0) {
        putInt(0);
        return;
    }
    // Scan whole characters: the count covers only complete, well-formed ones.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t bytes = 0;
    // chars counts characters and bytes counts the UTF-8 bytes they take: for the text "é!" with
    // maxChars 1, lead 0xC3 gives width 2, and the loop stops with bytes = 2.
    for (apr_int32_t chars = 0; chars < maxChars && p[bytes] != 0; ++chars) {
        unsigned char lead = p[bytes];
        size_t width;
        const char* error;
        if (lead < 0x80) {
            width = 1;
            error = nullptr;
        } else if (lead < 0xC0) {
            throw Buffer::UTFDataFormatException("illegal utf8 encoding");
        } else if (lead < 0xE0) {
            width = 2;
            error = "illegal utf8 encoding of 2 bytes character";
        } else if (lead < 0xF0) {
            width = 3;
            error = "illegal utf8 encoding of 3 bytes character";
        } else {
            width = 4;
            error = "illegal utf8 encoding of 4 bytes character";
        }
        // Each following byte of a multibyte character must come before the NUL; otherwise the
        // text ends inside a character.
        for (size_t i = 1; i < width; ++i) {
            if (p[bytes + i] == 0) {
                throw Buffer::UTFDataFormatException(error);
            }
        }
        bytes += width;
        // Checked inside the loop, so an overlong text fails during the scan; at that point only
        // the CCSID short has been written.
        if (bytes > MAX_EVENT_LENGTH) {
            throw Buffer::BufferOverflowException("text longer than an event");
        }
    }
    putInt(static_cast<apr_int32_t>(bytes));
    putBytes(text, static_cast<apr_uint32_t>(bytes));
}

void EventBuffer::putASCII(const char* text, apr_int32_t maxBytes) {
    putShort(Buffer::CCSID_ASCII);
    if (text == nullptr) {
        putInt(-1);
        return;
    }
    // A non-positive maxBytes gives limit 0, so strnlen answers 0 and length 0 goes out with no
    // bytes.
    size_t limit = maxBytes > 0 ? static_cast<size_t>(maxBytes) : 0;
    size_t n = strnlen(text, limit);
    putInt(static_cast<apr_int32_t>(n));
    // Byte by byte, so the replacement needs no copy; the bytes are not kept whole anyway.
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        put(c >= 0x80 ? static_cast<apr_byte_t>('?') : c);
    }
}

void EventBuffer::putUTF16(const apr_uint16_t* units, apr_int32_t maxUnits) {
    putShort(Buffer::CCSID_UTF8);
    if (units == nullptr) {
        putInt(-1);
        return;
    }
    if (units[0] == 0) {
        putInt(0);
        return;
    }
    // The UTF-8 byte count is known only after converting, so four bytes are reserved now and
    // filled in by storeInt at the end; the slot may lie in an earlier buffer than the text.
    apr_byte_t* place = reserveInt();
    apr_int32_t written = 0;
    for (apr_int32_t i = 0; i < maxUnits && units[i] != 0; ++i) {
        apr_uint16_t u = units[i];
        // Each unit becomes 1, 2 or 3 bytes by its value: 0x00E9 goes out as 0xC3, 0xA9 and adds 2
        // to written.
        if (u < 0x80) {
            put(static_cast<apr_byte_t>(u));
            written += 1;
        } else if (u < 0x800) {
            put2Bytes(static_cast<apr_byte_t>(0xC0 | (u >> 6)), static_cast<apr_byte_t>(0x80 | (u & 0x3F)));
            written += 2;
        } else {
            put3Bytes(static_cast<apr_byte_t>(0xE0 | (u >> 12)), static_cast<apr_byte_t>(0x80 | ((u >> 6) & 0x3F)),
                      static_cast<apr_byte_t>(0x80 | (u & 0x3F)));
            written += 3;
        }
    }
    storeInt(place, written);
}

bool EventBuffer::finish() noexcept {
    // The length counts from the first data byte, so the type int32 is included.
    apr_uint32_t length = getEventLength();
    if (length > MAX_EVENT_LENGTH) {
        return false;
    }
    apr_byte_t* p = data();
    // OR works because the type was put first as an int32: for a type below 256 the first three
    // bytes are zero, and the fourth keeps the type for getEventType. Length 0x012345 turns those
    // bytes into 0x01, 0x23, 0x45.
    p[0] |= static_cast<apr_byte_t>(length >> 16);
    p[1] |= static_cast<apr_byte_t>(length >> 8);
    p[2] |= static_cast<apr_byte_t>(length);
    return true;
}

}  // namespace communication
}  // namespace agent
