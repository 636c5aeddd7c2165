#ifndef BX_AGENT_CONNECTIONPOOLATTACHMENT_H
#define BX_AGENT_CONNECTIONPOOLATTACHMENT_H

#include "agent/Attachment.h"
#include "agent/communication/TaggedString.h"

namespace agent {

// The database connection a statement ran on: the connection registry's id and, when known,
// the connection's name (a copy the attachment owns).
//
// Block: pool id 0: int32 0 alone. Otherwise int32 pool id, negated when a name is present |
// int32 second int | the name (int16 tag, int32 length, bytes), only when present.
class ConnectionPoolAttachment : public Attachment {
public:
    ConnectionPoolAttachment();
    ~ConnectionPoolAttachment() override;

    int getType() const override { return CONNECTION_POOL; }
    void write(communication::AbstractByteBuffer& buffer) const override;
    void write(communication::WriteBuffer& buffer) const override;
    // Pool id 0, second int 0, the name freed and cleared.
    void reset() override;
    // The name is a copy of the attachment's own.
    virtual bool ownsName() const { return true; }

    void setPoolId(apr_int32_t id) noexcept { poolId_ = id; }
    void setSecondInt(apr_int32_t value) noexcept { secondInt_ = value; }
    void setSubAgentId(apr_int32_t id) noexcept { subAgentId_ = id; }
    // Copies length bytes of name (null or length <= 0: no name), tagged UTF-8.
    void setName(const char* name, apr_int32_t length);

    apr_int32_t getPoolId() const noexcept { return poolId_; }
    apr_int32_t getSecondInt() const noexcept { return secondInt_; }
    apr_int32_t getSubAgentId() const noexcept { return subAgentId_; }
    const communication::TaggedString& getName() const noexcept { return name_; }
    bool hasName() const noexcept { return name_.data != nullptr && name_.length != 0; }

private:
    // One body for both buffers: the concrete one gets its puts inlined.
    template <typename Buffer>
    void writeTo(Buffer& buffer) const;
    void freeName() noexcept;

    apr_int32_t poolId_;
    apr_int32_t secondInt_;
    communication::TaggedString name_;
    apr_int32_t subAgentId_;
};

}  // namespace agent

#endif
