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

constexpr apr_uint32_t INT_BYTES = 4;
// Id and level count.
constexpr apr_uint32_t ENTRY_MIN_BYTES = 2 * INT_BYTES;

}  // namespace

void PhpLoggerAttribute::serialize(WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const PhpLogger& logger : value) {
        buffer.putInt(logger.getId());
        const util::ArrayList<int>& levels = logger.getLevels();
        buffer.putInt(static_cast<apr_int32_t>(levels.size()));
        for (int level : levels) {
            buffer.putInt(level);
        }
    }
}

void PhpLoggerAttribute::deserialize(AbstractByteBuffer& buffer) {
    wire::readList(buffer, value, ENTRY_MIN_BYTES, [](AbstractByteBuffer& in) {
        int id = in.getInt();
        util::ArrayList<int> levels(16);
        apr_uint32_t count = wire::readListCount(in, INT_BYTES);
        for (apr_uint32_t i = 0; i < count; ++i) {
            levels.add(in.getInt());
        }
        return PhpLogger(id, levels);
    });
}

bool PhpLoggerAttribute::findLogger(int id, int level) const {
    for (const PhpLogger& logger : value) {
        if (logger.getId() == id) {
            return logger.hasLevel(level);
        }
    }
    return false;
}

}  // namespace config
}  // namespace php
}  // namespace technology
