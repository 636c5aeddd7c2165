#ifndef BX_AGENT_COMMUNICATION_READBUFFER_H
#define BX_AGENT_COMMUNICATION_READBUFFER_H

#include <apr.h>

#include "agent/communication/Buffer.h"
#include "util/String.h"

class Bitset;
namespace util {
class Bin;
}

namespace agent {
namespace communication {

// Big-endian read interface. A read that would pass the limit raises
// BufferUnderflowException and consumes nothing more.
class ReadBuffer : public Buffer {
public:
    virtual apr_byte_t get() = 0;
    virtual void get(apr_byte_t* destBuffer, apr_uint32_t length) = 0;
    virtual bool getBool() = 0;
    virtual apr_int16_t getShort() = 0;
    virtual apr_int32_t getInt() = 0;
    virtual apr_int64_t getLong() = 0;
    // int16 length and that many bytes, no tag; a length <= 0 gives the empty string.
    virtual util::String& getString(util::String& out) = 0;
    // int32 bit count and its bytes; the caller owns the result.
    virtual Bitset* getBitset() = 0;
    // int32 length, int32 parity (length XOR 0xAAAAAAAA), the bytes. Returns the length.
    virtual apr_int32_t getBin(util::Bin& out) = 0;
};

}  // namespace communication
}  // namespace agent

#endif
