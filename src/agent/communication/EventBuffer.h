#ifndef BX_AGENT_COMMUNICATION_EVENTBUFFER_H
#define BX_AGENT_COMMUNICATION_EVENTBUFFER_H

#include <apr.h>

#include <cstddef>

#include "agent/communication/TaggedString.h"

namespace agent {
namespace communication {

class BufferManager;

// One buffer of a manager's pool: a 24-byte header followed by the data area, all buffers in one
// memory block. An event is a chain of these; its first buffer is the writer and every put
// below writes at the end of the chain's current buffer. Numbers are big-endian. An item marked
// whole never spans two buffers: when it does not fit, the writer moves to a fresh buffer and
// the rest of the old one stays outside the event. A frame starts with the 24-bit event length
// and the type byte; the writer puts the type as an int32 first and finish fills in the length.
//
// Only the thread writing an event touches its buffers; nothing here locks or allocates.
class EventBuffer {
public:
    static constexpr apr_uint32_t HEADER_SIZE = 24;
    static constexpr apr_uint32_t MAX_EVENT_LENGTH = 0xFFFFFF;

    // Sets up a free buffer of manager placed at memory.
    static EventBuffer* create(void* memory, BufferManager* manager) noexcept;
    // Back to the free state: no link, nothing used, itself as current buffer.
    void reset() noexcept;

    apr_byte_t* data() noexcept { return reinterpret_cast<apr_byte_t*>(this) + HEADER_SIZE; }
    const apr_byte_t* data() const noexcept {
        return reinterpret_cast<const apr_byte_t*>(this) + HEADER_SIZE;
    }
    apr_uint32_t getUsed() const noexcept { return static_cast<apr_uint32_t>(used_); }
    void setUsed(apr_uint32_t used) noexcept { used_ = static_cast<apr_int32_t>(used); }
    BufferManager* getManager() const noexcept { return manager_; }
    // The buffer behind this one in its chain, or null.
    EventBuffer* nextInChain() const noexcept;
    // Bytes of the whole event written so far (on its first buffer).
    apr_uint32_t getEventLength() const noexcept;
    // Event type as the writer put it (on the first buffer).
    apr_byte_t getEventType() const noexcept { return data()[3]; }

    // ---- writer primitives (on the first buffer of an event) ----
    void put(apr_byte_t value);
    void put2Bytes(apr_byte_t a, apr_byte_t b);
    void put3Bytes(apr_byte_t a, apr_byte_t b, apr_byte_t c);
    void putShort(apr_int16_t value);
    void putInt(apr_int32_t value);
    void putInts(apr_int32_t a, apr_int32_t b);
    void putInts(apr_int32_t a, apr_int32_t b, apr_int32_t c);
    void putLong(apr_int64_t value);
    void putLongs(apr_int64_t a, apr_int64_t b);
    void putLongs(apr_int64_t a, apr_int64_t b, apr_int64_t c);
    void putFloat(float value);
    void putFloats(float a, float b);
    void putDouble(double value);
    // Mixed groups kept whole: a byte and two int32 (9 bytes); an int64 and two int32 (16).
    void putByteAndInts(apr_byte_t value, apr_int32_t a, apr_int32_t b);
    void putLongAndInts(apr_int64_t value, apr_int32_t a, apr_int32_t b);
    void putVarint32(apr_uint32_t value);
    void putZigzag32(apr_int32_t value);
    void putZigzag32s(apr_int32_t a, apr_int32_t b);
    void putZigzag64(apr_int64_t value);
    void putZigzag64s(apr_int64_t a, apr_int64_t b);
    // Not whole: spread over as many buffers as it needs.
    void putBytes(const void* bytes, apr_uint32_t length);
    // n bytes left as they are.
    void skip(apr_uint32_t length);
    // Four bytes to be filled in later with storeInt.
    apr_byte_t* reserveInt();
    static void storeInt(apr_byte_t* place, apr_int32_t value) noexcept;

    // ---- strings ----
    // int16 CCSID; int32 -1 for null data, 0 for length <= 0, else the length and the bytes.
    void putTaggedString(const char* text, apr_int32_t length, apr_int16_t ccsid);
    // A missing record goes out as CCSID 0 and length -1.
    void putTaggedString(const TaggedString* record);
    // Tagged 1209; at most maxChars characters up to the NUL, checked as UTF-8.
    void putUTF8(const char* text, apr_int32_t maxChars);
    // Tagged 367; at most maxBytes bytes, each with the top bit set sent as '?'.
    void putASCII(const char* text, apr_int32_t maxBytes);
    // Tagged 1209; at most maxUnits 16-bit units up to a 0 unit, each converted on its own.
    void putUTF16(const apr_uint16_t* units, apr_int32_t maxUnits);

    // Puts the event length into the frame; false when the event is longer than a frame allows.
    bool finish() noexcept;

private:
    explicit EventBuffer(BufferManager* manager) noexcept
        : link_(0), used_(0), manager_(manager), current_(this) {}
    // The buffer the writer is at, with room for n bytes in one piece.
    EventBuffer* room(apr_uint32_t n);
    // Counts n bytes written into cur.
    void advance(EventBuffer* cur, apr_uint32_t n) noexcept;
    // Writes n words big-endian in one piece, as the multi-value puts promise.
    void putWords(const apr_int32_t* values, apr_uint32_t n);
    void putWords(const apr_int64_t* values, apr_uint32_t n);
    EventBuffer* nextBuffer(EventBuffer* cur);
    EventBuffer* secondBuffer() const noexcept { return nextInChain(); }
    apr_uint32_t capacity() const noexcept;

    apr_int32_t link_;
    apr_int32_t used_;
    BufferManager* manager_;
    // First buffer of an event: the buffer being written. Second buffer: the running total.
    union {
        EventBuffer* current_;
        apr_int32_t total_;
    };
};

static_assert(sizeof(void*) == 8, "the buffer header is laid out for 64-bit pointers");

}  // namespace communication
}  // namespace agent

#endif
