/*
 * Writes a list of texts as a count followed by one UTF-8 text per item, and reads it back through
 * the shared list reader.
 */
#include "technology/ws/config/StringListAttribute.h"

#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {

void StringListAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const util::String& item : value) {
        wire::putText(buffer, item);
    }
}

void StringListAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    // The smallest size of one UTF-8 text is passed as the per-item minimum, and the lambda
    // decodes one item per call.
    wire::readList(buffer, value, wire::UTF8_TEXT_MIN_BYTES,
                   [](agent::communication::AbstractByteBuffer& in) {
                       util::String item;
                       in.getUTF8(item);
                       return item;
                   });
}

}  // namespace config
}  // namespace ws
}  // namespace technology
