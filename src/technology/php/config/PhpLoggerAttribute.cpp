/*
 * Writes and reads the logger list and answers level lookups for a framework id. Decoding goes
 * through wire::readList, which takes the smallest entry size given here to bound the entry count
 * read from the stream.
 */
#include "technology/php/config/PhpLoggerAttribute.h"

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/WriteBuffer.h"
#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace php {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;
namespace wire = technology::ws::config::wire;

namespace {

// Id and level count.
constexpr apr_uint32_t ENTRY_MIN_BYTES = 2 * wire::INT_BYTES;

}  // namespace

void PhpLoggerAttribute::serialize(WriteBuffer& buffer) const {
    // The entry count is written as int32 from the list size, followed by each entry in list
    // order.
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const PhpLogger& logger : value) {
        buffer.putInt(logger.getId());
        wire::putIntList(buffer, logger.getLevels());
    }
}

void PhpLoggerAttribute::deserialize(AbstractByteBuffer& buffer) {
    wire::readList(buffer, value, ENTRY_MIN_BYTES, [](AbstractByteBuffer& in) {
        // The id is read before the levels, the same order serialize writes them.
        int id = in.getInt();
        util::ArrayList<int> levels;
        wire::readIntList(in, levels);
        return PhpLogger(id, levels);
    });
}

bool PhpLoggerAttribute::findLogger(int id, int level) const {
    for (const PhpLogger& logger : value) {
        // Returns on the first matching id, whether or not that entry lists the level.
        if (logger.getId() == id) {
            return logger.hasLevel(level);
        }
    }
    return false;
}

}  // namespace config
}  // namespace php
}  // namespace technology
