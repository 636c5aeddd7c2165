#ifndef BX_AGENT_COMMUNICATION_ABSTRACTBYTEBUFFER_H
#define BX_AGENT_COMMUNICATION_ABSTRACTBYTEBUFFER_H

#include <apr.h>

#include <cwchar>

#include "agent/communication/RandomAccessBuffer.h"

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
    apr_uint32_t position() const override { return position_; }
    apr_uint32_t limit() const override { return limit_; }
    apr_uint32_t capacity() const override { return capacity_; }
    apr_uint32_t remaining() const override { return limit_ - position_; }

    // WriteBuffer
    void put(AbstractByteBuffer& source) override;
    void put(apr_byte_t value) override;
    void put(const apr_byte_t* bytes, apr_uint32_t length) override;
    void putBool(bool value) override;
    void putShort(apr_int16_t value) override;
    void putInt(apr_int32_t value) override;
    void putLong(apr_int64_t value) override;
    void putFloat(float value) override;
    void putDouble(double value) override;
    void putUTF8(const char* text, apr_uint32_t maxBytes) override;
    void putUTF16(const apr_uint16_t* units, apr_uint32_t maxUnits) override;
    void putString(const TaggedString* record) override;
    void skip(apr_uint32_t length) override;
    void putASCIILenient(const char* text) override;
    void putASCIILenient(const char* text, apr_uint32_t length) override;

    // RandomAccessBuffer
    void setPosition(apr_uint32_t position) override;
    void setLimit(apr_uint32_t limit) override;
    void mark() override;
    void reset() override;
    void clear() override;
    void flip() override;
    apr_int32_t getInt(apr_uint32_t index) const override;
    void put(apr_uint32_t index, apr_byte_t value) override;
    void put(apr_uint32_t index, const apr_byte_t* bytes, apr_uint32_t length) override;
    void putBool(apr_uint32_t index, bool value) override;
    void putShort(apr_uint32_t index, apr_int16_t value) override;
    void putInt(apr_uint32_t index, apr_int32_t value) override;
    void putLong(apr_uint32_t index, apr_int64_t value) override;
    void putFloat(apr_uint32_t index, float value) override;
    void putDouble(apr_uint32_t index, double value) override;
    void putUTF8(apr_uint32_t index, const char* text) override;
    void putUTF16(apr_uint32_t index, const wchar_t* text, apr_uint32_t maxUnits) override;

    // ReadBuffer
    apr_byte_t get() override;
    void get(apr_byte_t* destBuffer, apr_uint32_t length) override;
    bool getBool() override;
    apr_int16_t getShort() override;
    apr_int32_t getInt() override;
    apr_int64_t getLong() override;
    util::String& getString(util::String& out) override;
    Bitset* getBitset() override;
    apr_int32_t getBin(util::Bin& out) override;

    // First storage byte; null while no storage is set.
    apr_byte_t* array() const;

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
    void checkRoom(apr_uint64_t n, const char* text) const;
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

}  // namespace communication
}  // namespace agent

#endif
