#include "agent/MemUsageAttachment.h"

#include "agent/communication/AbstractByteBuffer.h"

namespace agent {

void MemUsageAttachment::write(communication::AbstractByteBuffer& buffer) const {
    buffer.putInt(memoryAtStart_);
    buffer.putInt(peakMemory_);
}

}  // namespace agent
