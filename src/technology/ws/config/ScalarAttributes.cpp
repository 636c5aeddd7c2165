/*
 * Reads and writes the single-value attributes through the agent's byte buffers. Each serialize
 * writes its value, and the matching deserialize reads the same field back in the same width.
 * Ports and strings need extra steps: a port's sign is dropped on reading, and a string has a
 * length guard.
 */
#include "technology/ws/config/ScalarAttributes.h"

#include <utility>

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/WriteBuffer.h"
#include "util/Exceptions.h"

namespace technology {
namespace ws {
namespace config {

void BoolAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    buffer.putBool(value);
}

void BoolAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    value = buffer.getBool();
}

void IntAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    buffer.putInt(value);
}

void IntAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    value = buffer.getInt();
}

void LongAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    buffer.putLong(value);
}

void LongAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    value = buffer.getLong();
}

void PortAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    // The cast keeps all 16 bits: port 65535 goes out as short -1, and deserialize turns that -1
    // back into 65535.
    buffer.putShort(static_cast<apr_int16_t>(value));
}

void PortAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    // Casting the signed short to unsigned short undoes the write-side cast, so ports above 32767
    // round-trip unchanged.
    value = static_cast<unsigned short>(buffer.getShort());
}

void StringAttribute::serialize(agent::communication::WriteBuffer& buffer) const {
    // The int32 length comes first and the raw bytes follow, with no terminator, so the reader
    // knows how many bytes to take.
    buffer.putInt(value.length());
    buffer.put(reinterpret_cast<const apr_byte_t*>(value.c_str()),
               static_cast<apr_uint32_t>(value.length()));
}

void StringAttribute::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    apr_int32_t length = buffer.getInt();
    // A negative length is rejected before getText is called, so it never reaches the buffer as a
    // huge unsigned count.
    if (length < 0) {
        throw util::OutOfRangeException("Out of range");
    }
    // Read aside: a length beyond the remaining bytes must leave the value as it was.
    util::String text;
    buffer.getText(text, length);
    value = std::move(text);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
