/*
 * Encodes the sub-agent records as a count followed by fixed 24-byte records. serialize writes
 * each field in declaration order, and deserialize reads them back in that same order. The only
 * change on reading is that each reserved byte is reduced to 0 or 1.
 */
#include "technology/ws/config/SubAgentConfigurationListAttribute.h"

#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;

namespace {

// Fixed record size: 4 + 8 + 4 + 4 + 4 = 24 bytes. It is passed to the list reader as the
// per-record size.
const apr_uint32_t RECORD_BYTES = 4 + 8 + SubAgentConfiguration::RESERVED_BYTES + 4 + 4;

}  // namespace

void SubAgentConfigurationListAttribute::serialize(WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const SubAgentConfiguration& record : value) {
        buffer.putInt(record.id);
        buffer.putLong(record.slaveAgentId);
        // The reserved bytes are written raw, one byte each, exactly as they are held.
        buffer.put(record.reserved, SubAgentConfiguration::RESERVED_BYTES);
        buffer.putInt(record.firstTrailing);
        buffer.putInt(record.secondTrailing);
    }
}

void SubAgentConfigurationListAttribute::deserialize(AbstractByteBuffer& buffer) {
    wire::readList(buffer, value, RECORD_BYTES, [](AbstractByteBuffer& in) {
        SubAgentConfiguration record;
        record.id = in.getInt();
        record.slaveAgentId = in.getLong();
        for (apr_byte_t& byte : record.reserved) {
            // Each reserved byte is read as a bool, so a byte of 0x05 written by the other side
            // comes back as 1.
            byte = in.getBool() ? 1 : 0;
        }
        record.firstTrailing = in.getInt();
        record.secondTrailing = in.getInt();
        return record;
    });
}

}  // namespace config
}  // namespace ws
}  // namespace technology
