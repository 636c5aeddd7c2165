/*
 * Writes and reads the single value byte through the buffer's bool calls; reading overwrites the
 * value with whatever that byte gives.
 */
#include "technology/ws/config/BoolAttribute.h"

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/WriteBuffer.h"

namespace technology {
namespace ws {
namespace config {

void BoolAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    buffer.putBool(value);
}

void BoolAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    value = buffer.getBool();
}

}  // namespace config
}  // namespace ws
}  // namespace technology
