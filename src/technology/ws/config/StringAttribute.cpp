#include "technology/ws/config/StringAttribute.h"

#include <utility>

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/WriteBuffer.h"
#include "util/Exceptions.h"

namespace technology {
namespace ws {
namespace config {

void StringAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    buffer.putInt(value.length());
    buffer.put(reinterpret_cast<const apr_byte_t*>(value.c_str()),
               static_cast<apr_uint32_t>(value.length()));
}

void StringAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    apr_int32_t length = buffer.getInt();
    if (length < 0) {
        throw util::OutOfRangeException("Out of range");
    }
    apr_uint32_t n = static_cast<apr_uint32_t>(length);
    // The length comes from another process: refuse it before it sizes the text.
    buffer.checkRemaining(n, "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length");
    util::String text;
    if (n > 0) {
        text.fill(' ', length);
        buffer.get(reinterpret_cast<apr_byte_t*>(text.getBuffer()), n);
    }
    value = std::move(text);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
