/*
 * Hands both directions of an int list's wire form to wire::putIntList and wire::readIntList, so
 * the count-then-values framing lives with those helpers.
 */
#include "technology/ws/config/IntListAttribute.h"

#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {

void IntListAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    wire::putIntList(buffer, value);
}

void IntListAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    wire::readIntList(buffer, value);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
