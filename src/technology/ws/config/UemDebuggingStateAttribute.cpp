/*
 * Moves the debugging state over the wire as one UTF-8 text, using its text form both ways.
 */
#include "technology/ws/config/UemDebuggingStateAttribute.h"

#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;

void UemDebuggingStateAttribute::serialize(WriteBuffer& buffer) const {
    wire::putText(buffer, value.toString());
}

void UemDebuggingStateAttribute::deserialize(AbstractByteBuffer& buffer) {
    util::String text;
    buffer.getUTF8(text);
    // Parsing clears the state first, so nothing from the previous state survives a read.
    value.parse(text);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
