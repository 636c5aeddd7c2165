/*
 * Moves an IntAttribute's value to and from the agent's byte buffers as a single 32-bit number,
 * with no count or tag around it.
 */
#include "technology/ws/config/IntAttribute.h"

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/WriteBuffer.h"

namespace technology {
namespace ws {
namespace config {

void IntAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    buffer.putInt(value);
}

void IntAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    value = buffer.getInt();
}

}  // namespace config
}  // namespace ws
}  // namespace technology
