#include "agent/communication/ByteBuffer.h"

#include "util/Bin.h"

namespace agent {
namespace communication {

ByteBuffer::ByteBuffer(apr_uint32_t capacity) : AbstractByteBuffer(capacity) {
    // Exact size, no growth step: the buffer never grows.
    util::Bin* storage = new util::Bin(capacity, 0);
    setStorage(storage);
    storage->setLength(capacity);
}

ByteBuffer::ByteBuffer(const util::Bin& source) : AbstractByteBuffer(source.getLength()) {
    setStorage(new util::Bin(source));
}

}  // namespace communication
}  // namespace agent
