#ifndef BX_AGENT_COMMUNICATION_ABSTRACTBYTEBUFFER_H
#define BX_AGENT_COMMUNICATION_ABSTRACTBYTEBUFFER_H

#include <apr.h>

#include <cstring>
#include <cwchar>

#include "agent/communication/RandomAccessBuffer.h"
#include "util/Bin.h"

namespace agent {
namespace communication {

// Every buffer operation over one owned storage block. Keeps
// 0 <= mark, position <= limit <= capacity, and the storage holds at least limit bytes.
// Each operation checks its whole need once and then writes straight into the storage.
class AbstractByteBuffer : public RandomAccessBuffer {
public:
    using RandomAccessBuffer::getInt;
    using RandomAccessBuffer::put;
    using RandomAccessBuffer::putBool;
    using RandomAccessBuffer::putDouble;
    using RandomAccessBuffer::putFloat;
    using RandomAccessBuffer::putInt;
    using RandomAccessBuffer::putLong;
    using RandomAccessBuffer::putShort;
    using RandomAccessBuffer::putUTF16;
    using RandomAccessBuffer::putUTF8;

    explicit AbstractByteBuffer(apr_uint32_t capacity);
    ~AbstractByteBuffer() override;

    AbstractByteBuffer(const AbstractByteBuffer&) = delete;
    AbstractByteBuffer& operator=(const AbstractByteBuffer&) = delete;

    // Buffer
    apr_uint32_t position() const final { return position_; }
    apr_uint32_t limit() const final { return limit_; }
    apr_uint32_t capacity() const final { return capacity_; }
    apr_uint32_t remaining() const final { return limit_ - position_; }

    // WriteBuffer
    void put(AbstractByteBuffer& source) final;
    // The fixed-size puts are defined below, in the header: a caller holding the concrete
    // type gets them inlined, with no call left on the per-event path.
    void put(apr_byte_t value) final;
    void put(const apr_byte_t* bytes, apr_uint32_t length) final;
    void putBool(bool value) final;
    void putShort(apr_int16_t value) final;
    void putInt(apr_int32_t value) final;
    void putLong(apr_int64_t value) final;
    void putFloat(float value) final;
    void putDouble(double value) final;
    void putUTF8(const char* text, apr_uint32_t maxBytes) final;
    void putUTF16(const apr_uint16_t* units, apr_uint32_t maxUnits) final;
    void putString(const TaggedString* record) final;
    void skip(apr_uint32_t length) final;
    void putASCIILenient(const char* text) final;
    void putASCIILenient(const char* text, apr_uint32_t length) final;

    // RandomAccessBuffer
    void setPosition(apr_uint32_t position) final;
    void setLimit(apr_uint32_t limit) final;
    void mark() final;
    void reset() final;
    void clear() final;
    void flip() final;
    apr_int32_t getInt(apr_uint32_t index) const final;
    void put(apr_uint32_t index, apr_byte_t value) final;
    void put(apr_uint32_t index, const apr_byte_t* bytes, apr_uint32_t length) final;
    void putBool(apr_uint32_t index, bool value) final;
    void putShort(apr_uint32_t index, apr_int16_t value) final;
    void putInt(apr_uint32_t index, apr_int32_t value) final;
    void putLong(apr_uint32_t index, apr_int64_t value) final;
    void putFloat(apr_uint32_t index, float value) final;
    void putDouble(apr_uint32_t index, double value) final;
    void putUTF8(apr_uint32_t index, const char* text) final;
    void putUTF16(apr_uint32_t index, const wchar_t* text, apr_uint32_t maxUnits) final;

    // ReadBuffer
    apr_byte_t get() final;
    void get(apr_byte_t* destBuffer, apr_uint32_t length) final;
    bool getBool() final;
    apr_int16_t getShort() final;
    apr_int32_t getInt() final;
    apr_int64_t getLong() final;
    util::String& getString(util::String& out) final;
    Bitset* getBitset() final;
    apr_int32_t getBin(util::Bin& out) final;

    // First storage byte; null while no storage is set.
    apr_byte_t* array() const noexcept { return storage_ == nullptr ? nullptr : storage_->getData(); }

    // The UTF-8 form with the terminating zero counted and written.
    void putNullTerminatedUTF8(const char* text, apr_uint32_t maxBytes);
    void putNullTerminatedASCIILenient(const char* text);

    // Raises BufferUnderflowException with the text, the position and the limit when fewer
    // than n bytes remain.
    void checkRemaining(apr_uint32_t n, const char* text) const;

    // The next length bytes as out's text, NUL bytes included; a length <= 0 empties out. A
    // length beyond the remaining bytes (it comes from the data) raises BufferUnderflowException
    // before out is sized, and out is kept.
    util::String& getText(util::String& out, apr_int32_t length);

    float getFloat();
    double getDouble();
    // int16 tag (must be 1209), int32 length, the bytes; a length <= 0 gives the empty string.
    util::String& getUTF8(util::String& out);
    // As getUTF8 without a copy: the bytes inside the storage (zero-terminated only when the
    // data carry the zero), or null for a length <= 0. The length read is stored through
    // length when it is given.
    const char* getUTF8View(apr_int32_t* length = nullptr);
    // As getUTF8; text that is not valid UTF-8 has every byte >= 0x80 replaced by '?'.
    util::String& getUTF8Lenient(util::String& out);

    // Shrinks the storage to the limit, so that it can be handed on at its used size.
    void trimToLimit();
    // Gives the storage its full capacity back after trimToLimit.
    void resetStorageLength();

protected:
    // Takes ownership of the block; its length must be the capacity.
    void setStorage(util::Bin* storage);

private:
    void checkRoom(apr_uint64_t n, const char* text) const {
        if (n > remaining()) {
            throwOverflow(text);
        }
    }
    // Kept out of line, so the inlined puts carry only a compare and a branch.
    [[noreturn]] static void throwOverflow(const char* text);
    // Big-endian stores into the storage at the position; the caller has checked the room.
    void store(apr_uint64_t value, apr_uint32_t width) noexcept {
        apr_byte_t* p = array() + position_;
        for (apr_uint32_t i = 0; i < width; ++i) {
            p[i] = static_cast<apr_byte_t>(value >> (8 * (width - 1 - i)));
        }
        position_ += width;
    }
    void checkIndex(apr_uint32_t index, apr_uint64_t n, const char* text) const;
    void writeHeader(apr_int16_t ccsid, apr_int32_t length);
    // The null string of a tag: the tag and the length -1.
    void putNullString(apr_int16_t ccsid, const char* overflow);
    void writeUTF8(const char* text, apr_uint32_t length);
    // Reads the int16 tag; raises UTFDataFormatException unless it is the UTF-8 one.
    void expectUTF8Tag();

    util::Bin* storage_;
    apr_uint32_t limit_;
    apr_uint32_t position_;
    apr_uint32_t capacity_;
    apr_uint32_t mark_;
};

inline void AbstractByteBuffer::put(apr_byte_t value) {
    if (position_ >= limit_) {
        throwOverflow("buffer overflow: put(apr_byte_t)");
    }
    store(value, 1);
}

inline void AbstractByteBuffer::putBool(bool value) { put(static_cast<apr_byte_t>(value ? 1 : 0)); }

inline void AbstractByteBuffer::putShort(apr_int16_t value) {
    checkRoom(2, "buffer overflow: putShort");
    store(static_cast<apr_uint16_t>(value), 2);
}

inline void AbstractByteBuffer::putInt(apr_int32_t value) {
    checkRoom(4, "buffer overflow: putInt");
    store(static_cast<apr_uint32_t>(value), 4);
}

inline void AbstractByteBuffer::putLong(apr_int64_t value) {
    checkRoom(8, "buffer overflow: putLong");
    store(static_cast<apr_uint64_t>(value), 8);
}

inline void AbstractByteBuffer::putFloat(float value) {
    apr_uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putInt(static_cast<apr_int32_t>(bits));
}

inline void AbstractByteBuffer::putDouble(double value) {
    apr_uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putLong(static_cast<apr_int64_t>(bits));
}

}  // namespace communication
}  // namespace agent

#endif
