#ifndef BX_AGENT_COMMUNICATION_RANDOMACCESSBUFFER_H
#define BX_AGENT_COMMUNICATION_RANDOMACCESSBUFFER_H

#include <apr.h>

#include <cwchar>

#include "agent/communication/ReadBuffer.h"
#include "agent/communication/WriteBuffer.h"

namespace agent {
namespace communication {

// Both directions plus position control and index-addressed access. The index-addressed
// operations never move the position.
class RandomAccessBuffer : public WriteBuffer, public ReadBuffer {
public:
    // The relative forms stay visible next to the index-addressed overloads below.
    using ReadBuffer::getInt;
    using WriteBuffer::put;
    using WriteBuffer::putBool;
    using WriteBuffer::putDouble;
    using WriteBuffer::putFloat;
    using WriteBuffer::putInt;
    using WriteBuffer::putLong;
    using WriteBuffer::putShort;
    using WriteBuffer::putUTF16;
    using WriteBuffer::putUTF8;

    virtual void setPosition(apr_uint32_t position) = 0;
    virtual void setLimit(apr_uint32_t limit) = 0;
    virtual void mark() = 0;
    virtual void reset() = 0;
    virtual void clear() = 0;
    virtual void flip() = 0;

    virtual apr_int32_t getInt(apr_uint32_t index) const = 0;
    virtual void put(apr_uint32_t index, apr_byte_t value) = 0;
    virtual void put(apr_uint32_t index, const apr_byte_t* bytes, apr_uint32_t length) = 0;
    virtual void putBool(apr_uint32_t index, bool value) = 0;
    virtual void putShort(apr_uint32_t index, apr_int16_t value) = 0;
    virtual void putInt(apr_uint32_t index, apr_int32_t value) = 0;
    virtual void putLong(apr_uint32_t index, apr_int64_t value) = 0;
    virtual void putFloat(apr_uint32_t index, float value) = 0;
    virtual void putDouble(apr_uint32_t index, double value) = 0;
    // The whole text as a UTF-8 string starting at index.
    virtual void putUTF8(apr_uint32_t index, const char* text) = 0;
    // The low 16 bits of each wide character, at most maxUnits of them.
    virtual void putUTF16(apr_uint32_t index, const wchar_t* text, apr_uint32_t maxUnits) = 0;
};

}  // namespace communication
}  // namespace agent

#endif
