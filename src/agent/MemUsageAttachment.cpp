#include "agent/MemUsageAttachment.h"

#include "agent/communication/WriteBuffer.h"

namespace agent {

void MemUsageAttachment::write(communication::WriteBuffer& buffer) const {
    buffer.putInt(memoryAtStart_);
    buffer.putInt(peakMemory_);
}

}  // namespace agent
