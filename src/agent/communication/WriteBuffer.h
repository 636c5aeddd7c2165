#ifndef BX_AGENT_COMMUNICATION_WRITEBUFFER_H
#define BX_AGENT_COMMUNICATION_WRITEBUFFER_H

#include <apr.h>

#include "agent/communication/Buffer.h"
#include "agent/communication/TaggedString.h"

namespace agent {
namespace communication {

class AbstractByteBuffer;

// Big-endian write interface. Every put either writes all of its bytes or raises
// BufferOverflowException and leaves the buffer as it was (putString with a record aside).
class WriteBuffer : public Buffer {
public:
    // Appends the source's bytes from its start up to its limit, then moves the source's
    // position to its limit.
    virtual void put(AbstractByteBuffer& source) = 0;
    virtual void put(apr_byte_t value) = 0;
    virtual void put(const apr_byte_t* bytes, apr_uint32_t length) = 0;
    virtual void putBool(bool value) = 0;
    virtual void putShort(apr_int16_t value) = 0;
    virtual void putInt(apr_int32_t value) = 0;
    virtual void putLong(apr_int64_t value) = 0;
    virtual void putFloat(float value) = 0;
    virtual void putDouble(double value) = 0;
    // The first min(strlen, maxBytes) bytes as a UTF-8 string; 0xFFFFFFFF takes them all.
    virtual void putUTF8(const char* text, apr_uint32_t maxBytes) = 0;
    // A zero-terminated array of 16-bit units, at most maxUnits of them.
    virtual void putUTF16(const apr_uint16_t* units, apr_uint32_t maxUnits) = 0;
    // No record writes the null form (367, -1).
    virtual void putString(const TaggedString* record) = 0;
    virtual void skip(apr_uint32_t length) = 0;
    // Every byte >= 0x80 goes out as '?', so the text is plain ASCII under the UTF-8 tag.
    virtual void putASCIILenient(const char* text) = 0;
    virtual void putASCIILenient(const char* text, apr_uint32_t length) = 0;
};

}  // namespace communication
}  // namespace agent

#endif
