#ifndef BX_AGENT_COMMUNICATION_BYTEBUFFER_H
#define BX_AGENT_COMMUNICATION_BYTEBUFFER_H

#include <apr.h>

#include "agent/communication/AbstractByteBuffer.h"

namespace agent {
namespace communication {

// A byte buffer that creates and owns its storage. Its capacity is fixed at construction.
class ByteBuffer : public AbstractByteBuffer {
public:
    explicit ByteBuffer(apr_uint32_t capacity);
    // Wraps a copy of the block: capacity and limit are its length.
    explicit ByteBuffer(const util::Bin& source);
};

}  // namespace communication
}  // namespace agent

#endif
