#ifndef BX_AGENT_TRACETAG_H
#define BX_AGENT_TRACETAG_H

#include <apr.h>

#include <cstdint>
#include <memory>

#include "util/String.h"

namespace agent {

class Attachment;
class TraceTag;
class TraceTagAgent;

namespace communication {
class AbstractByteBuffer;
class ByteBuffer;
}  // namespace communication

// Told when its tag is reset and when it is destroyed.
class TraceTagListener {
public:
    virtual void tagReset(TraceTag& tag) = 0;
    virtual void reserved() {}
    virtual void tagDestroyed(TraceTag& tag) = 0;
    virtual ~TraceTagListener() = default;
};

// The trace tag of an agent that reports to the collector itself, one per thread: the path it
// starts or continues, event numbering, the attachments held by type, and the conversions
// between the text form "FW1;server;agent;tag;event;root agent;root tag;flags" (";true"
// appended for a path that must not be continued) and the 30-byte binary form: byte version 1,
// byte size 30, seven big-endian int32 in the same order.
//
// Bad input is refused with a warning in the agent's log and leaves the tag unchanged; nothing
// is thrown for it.
class TraceTag {
public:
    static constexpr apr_int32_t VERSION = 1;
    static constexpr apr_int32_t BINARY_SIZE = 30;
    static constexpr int ATTACHMENT_SLOTS = 32;
    static constexpr apr_int32_t FLAGS_SYNC = 2;
    static constexpr apr_int32_t FLAGS_ASYNC = 4;

    // agent is not owned and must outlive the tag; agentIdOverride, unless -1, is the agent id
    // this tag uses instead of the agent's.
    TraceTag(TraceTagAgent* agent, apr_int32_t agentIdOverride);
    virtual ~TraceTag();

    TraceTag(const TraceTag&) = delete;
    TraceTag& operator=(const TraceTag&) = delete;

    // Every field back to its initial value, the attachment slots emptied; tells the listener.
    void reset();

    // Starts a path unless one is started: tag id the given one or the agent's next.
    void startPath(apr_int32_t startValue, apr_int32_t tagId = -1);
    void continuePath(apr_int32_t parentAgentId, apr_int32_t parentTagId, apr_int32_t parentEventNumber,
                      apr_int32_t rootAgentId, apr_int32_t rootTagId, apr_int32_t flags, apr_int32_t tagId = -1);
    void continueFrom(const TraceTag& other, apr_int32_t tagId = -1);
    // Bytes not owned; the caller keeps them alive while the path runs.
    void continueFromCustomTag(const void* bytes, apr_int64_t length, apr_int32_t tagId = -1);

    void setAsync(bool async) noexcept { flags_ = async ? FLAGS_ASYNC : FLAGS_SYNC; }
    bool isAsync() const noexcept { return (flags_ & 4) != 0; }
    // The event number; raised by one afterwards while the tag has a tag id.
    apr_int32_t nextEventNumber() noexcept;
    bool hasTagId() const noexcept { return tagId_ >= 0; }

    // Stores attachment under type and marks the attachment's own type in the mask; null clears
    // both. Types of 32 and above have no slot and no mask bit: they are ignored.
    void setAttachment(int type, Attachment* attachment);
    Attachment* getAttachment(int type) const noexcept;
    apr_uint32_t getAttachmentMask() const noexcept { return attachmentMask_; }

    // "FW1;..." with the agent's server id; ";true" appended when blocked.
    util::String toText(bool blocked) const;
    // Takes the values of a text tag of the agent's server; false (tag unchanged) otherwise.
    bool fromText(const char* text);
    // Takes the values of a 30-byte binary tag; with acceptAnyServer a tag of another server is
    // taken too and its server id kept as the foreign server id. False (tag unchanged) for a
    // wrong version, size or server.
    bool fromBinary(const apr_byte_t* bytes, bool acceptAnyServer);
    bool fromBinary(const apr_byte_t* bytes) { return fromBinary(bytes, false); }
    // Writes the 30 bytes and flips the buffer; nothing when fewer than 30 bytes fit.
    void writeBinary(communication::AbstractByteBuffer& buffer) const;
    std::unique_ptr<communication::ByteBuffer> toBinary() const;

    // The text form of 30 binary bytes into out (NUL-terminated): its length, or -1 for bytes
    // that are not a version-1 tag of 30 bytes or a text that does not fit capacity.
    static int binaryToText(const apr_byte_t* bytes, char* out, size_t capacity);
    // The binary form of a text tag into out: 30, or -1 when text or out is missing, capacity is
    // below 30 or the text is not a version-1 tag. No server check.
    static int textToBinary(const char* text, apr_byte_t* out, size_t capacity);

    apr_int32_t getServerId() const;
    apr_int32_t getForeignServerId() const noexcept { return foreignServerId_; }
    apr_int32_t getAgentId() const noexcept { return agentId_; }
    apr_int32_t getTagId() const noexcept { return tagId_; }
    apr_int32_t getEventNumber() const noexcept { return eventNumber_; }
    apr_int32_t getRootAgentId() const noexcept { return rootAgentId_; }
    apr_int32_t getRootTagId() const noexcept { return rootTagId_; }
    apr_int32_t getFlags() const noexcept { return flags_; }
    const void* getCustomTag() const noexcept { return customTag_; }
    apr_int64_t getCustomTagLength() const noexcept { return customTagLength_; }
    apr_int32_t getUserValue() const noexcept { return userValue_; }
    void setUserValue(apr_int32_t value) noexcept { userValue_ = value; }
    apr_int32_t getCounter() const noexcept { return counter_; }
    void incrementCounter() noexcept { ++counter_; }
    bool isPathStarted() const noexcept { return pathStarted_; }
    bool isContinued() const noexcept { return continued_; }
    apr_int32_t getParentAgentId() const noexcept { return parentAgentId_; }
    apr_int32_t getParentTagId() const noexcept { return parentTagId_; }
    apr_int32_t getParentEventNumber() const noexcept { return parentEventNumber_; }
    apr_int32_t getStartValue() const noexcept { return startValue_; }
    void setStartValue(apr_int32_t value) noexcept { startValue_ = value; }
    TraceTagListener* getListener() const noexcept { return listener_; }
    TraceTagAgent* getAgent() const noexcept { return agent_; }
    // Tags alive in the process; for diagnostics.
    static int64_t getInstanceCount() noexcept;
    void setListener(TraceTagListener* listener) noexcept { listener_ = listener; }
    apr_int32_t getAgentIdOverride() const noexcept { return agentIdOverride_; }

private:
    void resetFields() noexcept;
    apr_int32_t drawTagId(apr_int32_t tagId);
    apr_int32_t ownAgentId() const;
    // Version 1 and size 30, else a warning.
    bool checkVersionAndSize(apr_int32_t version, apr_int32_t size) const;
    // The agent's own server, else a warning.
    bool checkServerId(apr_int32_t serverId) const;
    void warn(const char* format, ...) const;
    void takeFields(const apr_int32_t* fields) noexcept;

    TraceTagAgent* agent_;
    apr_int32_t foreignServerId_;
    apr_int32_t agentId_;
    apr_int32_t tagId_;
    apr_int32_t eventNumber_;
    apr_int32_t rootAgentId_;
    apr_int32_t rootTagId_;
    apr_int32_t flags_;
    const void* customTag_;
    apr_int64_t customTagLength_;
    apr_int32_t userValue_;
    apr_int32_t counter_;
    bool pathStarted_;
    bool continued_;
    apr_int32_t parentAgentId_;
    apr_int32_t parentTagId_;
    apr_int32_t parentEventNumber_;
    apr_int32_t startValue_;
    TraceTagListener* listener_;
    apr_uint32_t attachmentMask_;
    Attachment* attachments_[ATTACHMENT_SLOTS];
    apr_int32_t agentIdOverride_;
};

}  // namespace agent

#endif
