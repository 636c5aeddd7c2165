/*
 * Writes and reads the header list: a count, then per header its name as UTF-8 text and its int32
 * kind.
 */
#include "technology/ws/config/HeaderListAttribute.h"

#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;

namespace {

// UTF-8 name and int32 kind.
const apr_uint32_t HEADER_MIN_BYTES = wire::UTF8_TEXT_MIN_BYTES + 4;

}  // namespace

void HeaderListAttribute::serialize(WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const util::Header& header : value) {
        wire::putText(buffer, header.getName());
        buffer.putInt(header.getType());
    }
}

void HeaderListAttribute::deserialize(AbstractByteBuffer& buffer) {
    // Each header needs at least 10 bytes (text tag and length plus kind), which bounds the count
    // before anything is read.
    wire::readList(buffer, value, HEADER_MIN_BYTES, [](AbstractByteBuffer& in) {
        util::String name;
        // The name is read before the kind; separate statements keep the reads in wire order.
        in.getUTF8(name);
        apr_int32_t kind = in.getInt();
        return util::Header(name, kind);
    });
}

}  // namespace config
}  // namespace ws
}  // namespace technology
