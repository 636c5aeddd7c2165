/*
 * Writes the memory figures as int32 start then int32 peak; both write overloads go through one
 * template so either buffer kind gets the same bytes.
 */
#include "agent/MemUsageAttachment.h"

#include "agent/communication/AbstractByteBuffer.h"

namespace agent {

template <typename Buffer>
void MemUsageAttachment::writeTo(Buffer& buffer) const {
    buffer.putInt(memoryAtStart_);
    buffer.putInt(peakMemory_);
}

void MemUsageAttachment::write(communication::AbstractByteBuffer& buffer) const { writeTo(buffer); }

void MemUsageAttachment::write(communication::WriteBuffer& buffer) const { writeTo(buffer); }

}  // namespace agent
