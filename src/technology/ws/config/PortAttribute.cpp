/*
 * Carries a port as 16 bits: the unsigned value is cast to a signed short for writing and cast
 * back on reading.
 */
#include "technology/ws/config/PortAttribute.h"

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/WriteBuffer.h"

namespace technology {
namespace ws {
namespace config {

void PortAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    buffer.putShort(static_cast<apr_int16_t>(value));
}

void PortAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    // The cast back restores ports above 32767; for example 65535 is written as -1 and read back
    // as 65535.
    value = static_cast<unsigned short>(buffer.getShort());
}

}  // namespace config
}  // namespace ws
}  // namespace technology
