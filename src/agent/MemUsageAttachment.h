#ifndef BX_AGENT_MEMUSAGEATTACHMENT_H
#define BX_AGENT_MEMUSAGEATTACHMENT_H

#include "agent/Attachment.h"

namespace agent {

// A request's memory use: at its start and at its peak, each cut to 32 bits.
//
// Block: int32 memory at start | int32 peak memory.
class MemUsageAttachment : public Attachment {
public:
    MemUsageAttachment() : memoryAtStart_(0), peakMemory_(0) {}

    int getType() const override { return MEMORY_USAGE; }
    void write(communication::AbstractByteBuffer& buffer) const override;
    void write(communication::WriteBuffer& buffer) const override;
    void reset() override {
        memoryAtStart_ = 0;
        peakMemory_ = 0;
    }

    // Byte counts; only their low 32 bits are kept.
    void setMemoryAtStart(apr_uint64_t bytes) noexcept { memoryAtStart_ = static_cast<apr_int32_t>(bytes); }
    void setPeakMemory(apr_uint64_t bytes) noexcept { peakMemory_ = static_cast<apr_int32_t>(bytes); }
    apr_int32_t getMemoryAtStart() const noexcept { return memoryAtStart_; }
    apr_int32_t getPeakMemory() const noexcept { return peakMemory_; }

private:
    // One body for both buffers: the concrete one gets its puts inlined.
    template <typename Buffer>
    void writeTo(Buffer& buffer) const;
    apr_int32_t memoryAtStart_;
    apr_int32_t peakMemory_;
};

}  // namespace agent

#endif
