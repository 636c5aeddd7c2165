/*
 * Implements the shared wire helpers: the bounded list count that every list kind reads first,
 * text writing, and the int list form built on readList.
 */
#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {
namespace wire {

const char* const LIST_COUNT_UNDERFLOW = "buffer underflow: list count";

apr_uint32_t readListCount(agent::communication::AbstractByteBuffer& buffer,
                           apr_uint32_t minElementBytes) {
    apr_int32_t count = buffer.getInt();
    // Zero and negative counts both mean an empty list, so they are never checked against the
    // remaining bytes.
    if (count < 1) {
        return 0;
    }
    // 64-bit product: a count near 2^31 times a record size cannot wrap below the remainder.
    apr_uint64_t needed = static_cast<apr_uint64_t>(count) * minElementBytes;
    // Example: a count of 1000 with 20-byte elements needs 20000 bytes, so with 500 remaining this
    // throws before any element is read.
    if (needed > buffer.remaining()) {
        throw agent::communication::Buffer::BufferUnderflowException(
            LIST_COUNT_UNDERFLOW, buffer.position(), buffer.limit());
    }
    return static_cast<apr_uint32_t>(count);
}

void putText(agent::communication::WriteBuffer& buffer, const util::String& text) {
    buffer.putUTF8(text.c_str(), static_cast<apr_uint32_t>(text.length()));
}

void putIntList(agent::communication::WriteBuffer& buffer, const util::ArrayList<int>& values) {
    buffer.putInt(static_cast<apr_int32_t>(values.size()));
    for (int value : values) {
        buffer.putInt(value);
    }
}

void readIntList(agent::communication::AbstractByteBuffer& buffer, util::ArrayList<int>& values) {
    // Each element is exactly four bytes, so INT_BYTES is both the bound and the real size of an
    // element.
    readList(buffer, values, INT_BYTES,
             [](agent::communication::AbstractByteBuffer& in) { return static_cast<int>(in.getInt()); });
}

}  // namespace wire
}  // namespace config
}  // namespace ws
}  // namespace technology
