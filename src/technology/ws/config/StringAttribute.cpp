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
    // Read aside: a length beyond the remaining bytes must leave the value as it was.
    util::String text;
    buffer.getText(text, length);
    value = std::move(text);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
