/*
 * Moves a LongAttribute's value to and from the agent's byte buffers as one 64-bit number, with no
 * count or tag around it.
 */
#include "technology/ws/config/LongAttribute.h"

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/WriteBuffer.h"

namespace technology {
namespace ws {
namespace config {

void LongAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    buffer.putLong(value);
}

void LongAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    value = buffer.getLong();
}

}  // namespace config
}  // namespace ws
}  // namespace technology
