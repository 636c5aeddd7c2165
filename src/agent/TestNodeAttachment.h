#ifndef BX_AGENT_TESTNODEATTACHMENT_H
#define BX_AGENT_TESTNODEATTACHMENT_H

#include "agent/Attachment.h"
#include "util/String.h"

namespace agent {

// One unit test: whether it failed, the failure message, the test class, the text of its
// arguments and the test-run id.
//
// Block: byte failed | U message, only when failed | U class | null text | U arguments | U run id.
class TestNodeAttachment : public Attachment {
public:
    TestNodeAttachment();

    int getType() const override { return TEST_NODE; }
    void write(communication::AbstractByteBuffer& buffer) const override;
    void write(communication::WriteBuffer& buffer) const override;
    // Not failed, every text empty.
    void reset() override;

    void setFailed(bool failed) noexcept { failed_ = failed; }
    void setMessage(const util::String& text) { message_ = text; }
    void setClassName(const util::String& text) { className_ = text; }
    void setArguments(const util::String& text) { arguments_ = text; }
    void setRunId(const util::String& text) { runId_ = text; }

    bool isFailed() const noexcept { return failed_; }
    const util::String& getMessage() const noexcept { return message_; }
    const util::String& getClassName() const noexcept { return className_; }
    const util::String& getArguments() const noexcept { return arguments_; }
    const util::String& getRunId() const noexcept { return runId_; }

private:
    // One body for both buffers: the concrete one gets its puts inlined.
    template <typename Buffer>
    void writeTo(Buffer& buffer) const;
    bool failed_;
    util::String message_;
    util::String className_;
    util::String arguments_;
    util::String runId_;
};

}  // namespace agent

#endif
