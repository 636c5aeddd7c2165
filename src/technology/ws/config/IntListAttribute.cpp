#include "technology/ws/config/IntListAttribute.h"

#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;

void IntListAttribute::serialize(WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (int item : value) {
        buffer.putInt(item);
    }
}

void IntListAttribute::deserialize(AbstractByteBuffer& buffer) {
    wire::readList(buffer, value, 4,
                   [](AbstractByteBuffer& in) { return static_cast<int>(in.getInt()); });
}

}  // namespace config
}  // namespace ws
}  // namespace technology
