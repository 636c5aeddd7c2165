/*
 * A trace tag records where an event stands in a traced path: its own agent and tag ids, a running
 * event number, the root agent and tag, flags, and for a continued path the parent's ids.
 * startPath, continuePath, continueFrom and continueFromCustomTag fill these, and they draw a
 * fresh tag id from the TraceTagAgent when -1 is passed. The tag travels as text
 * "FW<version>;<server>;..." or as a binary block: a version byte, a size byte and seven
 * big-endian int32 values. The static converters translate between the two forms without a tag. A
 * listener hears of resets and destruction, and live tags are counted.
 */
#include "agent/TraceTag.h"

#include <apr_strings.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "agent/Attachment.h"
#include "agent/TagFields.h"
#include "agent/TraceTagAgent.h"
#include "agent/communication/ByteBuffer.h"
#include "util/Log.h"

namespace agent {

namespace {

// The text form carries the version as an eighth number ahead of the seven binary fields; the
// binary form keeps the version in its first byte instead.
const int TEXT_FIELDS = 8;
const int BINARY_FIELDS = 7;
const char TEXT_FORMAT[] = "FW%d;%d;%d;%d;%d;%d;%d;%d";

// Big-endian: the bytes 00 00 01 02 read as 258. Assembling in unsigned keeps a set top bit from
// sign-extending before the final cast.
apr_int32_t readInt32(const apr_byte_t* p) noexcept {
    return static_cast<apr_int32_t>((static_cast<apr_uint32_t>(p[0]) << 24) | (static_cast<apr_uint32_t>(p[1]) << 16) |
                                    (static_cast<apr_uint32_t>(p[2]) << 8) | static_cast<apr_uint32_t>(p[3]));
}

void writeInt32(apr_byte_t* p, apr_int32_t value) noexcept {
    const apr_uint32_t v = static_cast<apr_uint32_t>(value);
    p[0] = static_cast<apr_byte_t>(v >> 24);
    p[1] = static_cast<apr_byte_t>(v >> 16);
    p[2] = static_cast<apr_byte_t>(v >> 8);
    p[3] = static_cast<apr_byte_t>(v);
}

// Only the two-letter prefix is checked here; the numbers after it are left to scanTagFields.
bool startsWithFw(const char* text) noexcept { return text != nullptr && text[0] == 'F' && text[1] == 'W'; }

std::atomic<int64_t> instances(0);

}  // namespace

int64_t TraceTag::getInstanceCount() noexcept { return instances.load(); }

TraceTag::TraceTag(TraceTagAgent* agent, apr_int32_t agentIdOverride)
    : agent_(agent), listener_(nullptr), attachmentMask_(0), agentIdOverride_(agentIdOverride) {
    for (Attachment*& slot : attachments_) {
        slot = nullptr;
    }
    resetFields();
    ++instances;
}

// The count drops before the listener runs, so getInstanceCount inside tagDestroyed no longer
// includes this tag.
TraceTag::~TraceTag() {
    --instances;
    if (listener_ != nullptr) {
        listener_->tagDestroyed(*this);
    }
}

// Event numbers start at 1 and the ids at -1, which means unset. The slots are only cleared when
// the mask records an attachment.
void TraceTag::resetFields() noexcept {
    foreignServerId_ = -1;
    agentId_ = -1;
    tagId_ = -1;
    eventNumber_ = 1;
    rootAgentId_ = -1;
    rootTagId_ = -1;
    flags_ = 0;
    customTag_ = nullptr;
    customTagLength_ = 0;
    userValue_ = 0;
    counter_ = 0;
    pathStarted_ = false;
    continued_ = false;
    parentAgentId_ = -1;
    parentTagId_ = -1;
    parentEventNumber_ = -1;
    startValue_ = -1;
    if (attachmentMask_ != 0) {
        for (Attachment*& slot : attachments_) {
            slot = nullptr;
        }
    }
    attachmentMask_ = 0;
}

void TraceTag::reset() {
    resetFields();
    if (listener_ != nullptr) {
        listener_->tagReset(*this);
    }
}

apr_int32_t TraceTag::drawTagId(apr_int32_t tagId) { return tagId != -1 ? tagId : agent_->nextTagId(); }

apr_int32_t TraceTag::ownAgentId() const {
    return agentIdOverride_ != -1 ? agentIdOverride_ : static_cast<apr_int32_t>(agent_->getAgentId());
}

apr_int32_t TraceTag::getServerId() const { return agent_->getServerId(); }

// A second call on a started path keeps its ids and event number and only replaces the start
// value; reset is needed before a new path can start.
void TraceTag::startPath(apr_int32_t startValue, apr_int32_t tagId) {
    if (!pathStarted_) {
        tagId_ = drawTagId(tagId);
        agentId_ = ownAgentId();
        eventNumber_ = 1;
        rootAgentId_ = agentId_;
        rootTagId_ = tagId_;
        flags_ = 0;
        pathStarted_ = true;
        continued_ = false;
    }
    startValue_ = startValue;
}

// eventNumber_ is not touched, so it keeps whatever value the tag had before this call.
void TraceTag::continuePath(apr_int32_t parentAgentId, apr_int32_t parentTagId, apr_int32_t parentEventNumber,
                            apr_int32_t rootAgentId, apr_int32_t rootTagId, apr_int32_t flags, apr_int32_t tagId) {
    tagId_ = drawTagId(tagId);
    agentId_ = ownAgentId();
    parentAgentId_ = parentAgentId;
    parentTagId_ = parentTagId;
    parentEventNumber_ = parentEventNumber;
    rootAgentId_ = rootAgentId;
    rootTagId_ = rootTagId;
    flags_ = flags;
    pathStarted_ = true;
    continued_ = true;
}

void TraceTag::continueFrom(const TraceTag& other, apr_int32_t tagId) {
    continuePath(other.agentId_, other.tagId_, other.eventNumber_, other.rootAgentId_, other.rootTagId_, other.flags_,
                 tagId);
}

// A null or empty custom tag leaves the tag unchanged and only warns. The pointer itself is kept,
// so the bytes must stay valid while the tag refers to them. Root ids and flags are left as they
// were.
void TraceTag::continueFromCustomTag(const void* bytes, apr_int64_t length, apr_int32_t tagId) {
    if (bytes == nullptr || length == 0) {
        warn("Could not continue path from customTag: null");
        return;
    }
    tagId_ = drawTagId(tagId);
    agentId_ = ownAgentId();
    customTag_ = bytes;
    customTagLength_ = length;
    parentAgentId_ = -1;
    parentTagId_ = -1;
    parentEventNumber_ = -1;
    pathStarted_ = true;
    continued_ = true;
}

// Hands out the current number and advances only on a tag that has an id. With eventNumber_ at 1
// it returns 1 and moves on to 2; an unset tag keeps returning the same number.
apr_int32_t TraceTag::nextEventNumber() noexcept {
    const apr_int32_t number = eventNumber_;
    if (tagId_ != -1) {
        ++eventNumber_;
    }
    return number;
}

// An out-of-range slot index, or an attachment that reports an out-of-range type, is ignored
// without a warning.
void TraceTag::setAttachment(int type, Attachment* attachment) {
    if (type < 0 || type >= ATTACHMENT_SLOTS) {
        return;
    }
    if (attachment != nullptr) {
        const int own = attachment->getType();
        if (own < 0 || own >= ATTACHMENT_SLOTS) {
            return;
        }
        attachments_[type] = attachment;
        attachmentMask_ |= 1u << own;
    } else {
        attachments_[type] = nullptr;
        attachmentMask_ &= ~(1u << type);
    }
}

Attachment* TraceTag::getAttachment(int type) const noexcept {
    return type >= 0 && type < ATTACHMENT_SLOTS ? attachments_[type] : nullptr;
}

void TraceTag::warn(const char* format, ...) const {
    util::Log* log = agent_ != nullptr ? agent_->getLog() : nullptr;
    if (log == nullptr || !log->isEnabled(util::Log::WARNING)) {
        return;
    }
    va_list args;
    va_start(args, format);
    log->vlog(util::Log::WARNING, format, args);
    va_end(args);
}

bool TraceTag::checkVersionAndSize(apr_int32_t version, apr_int32_t size) const {
    if (version != VERSION) {
        warn("Ignoring TraceTag with unsupported version: %d", version);
        return false;
    }
    if (size != BINARY_SIZE) {
        warn("Ignoring TraceTag with invalid size: %d", size);
        return false;
    }
    return true;
}

// -1 is refused as invalid, and any id other than the agent's own as cross-server; both cases log
// a warning.
bool TraceTag::checkServerId(apr_int32_t serverId) const {
    const apr_int32_t own = agent_->getServerId();
    if (serverId == -1) {
        warn("Ignoring TraceTag with invalid serverId: %d, this agent is connected to server with id: %d", serverId,
             own);
        return false;
    }
    if (serverId != own) {
        warn("Cross-Server Callweave not supported by this agent, ignoring TraceTag with incompatible serverId: %d, "
             "this agent is connected to server with id: %d",
             serverId, own);
        return false;
    }
    return true;
}

// fields holds the six values that follow the server id, in wire order.
void TraceTag::takeFields(const apr_int32_t* fields) noexcept {
    agentId_ = fields[0];
    tagId_ = fields[1];
    eventNumber_ = fields[2];
    rootAgentId_ = fields[3];
    rootTagId_ = fields[4];
    flags_ = fields[5];
}

util::String TraceTag::toText(bool blocked) const {
    char text[256];
    apr_snprintf(text, sizeof(text), TEXT_FORMAT, VERSION, agent_->getServerId(), agentId_, tagId_, eventNumber_,
                 rootAgentId_, rootTagId_, flags_);
    util::String out(text);
    if (blocked) {
        out.append(";true");
    }
    return out;
}

// Example "FW<version>;7;12;45;3;9;40;0": the version is read right after "FW". The seven numbers
// after the first ';' are server 7, agent 12, tag 45, event 3, root agent 9, root tag 40 and flags
// 0. Server 7 must be this agent's server. A trailing ";true" from toText(true) is ignored,
// because scanning stops after seven numbers.
bool TraceTag::fromText(const char* text) {
    if (!startsWithFw(text)) {
        return false;
    }
    apr_int32_t version = 0;
    bool outOfRange = false;
    // The size check is handed BINARY_SIZE itself, so for text only the version can fail it.
    if (scanTagFields(text + 2, &version, 1, &outOfRange) != 1 || !checkVersionAndSize(version, BINARY_SIZE)) {
        return false;
    }
    const char* separator = std::strchr(text, ';');
    if (separator == nullptr) {
        return false;
    }
    apr_int32_t fields[BINARY_FIELDS];
    if (scanTagFields(separator + 1, fields, BINARY_FIELDS, &outOfRange) != BINARY_FIELDS ||
        !checkServerId(fields[0])) {
        return false;
    }
    takeFields(fields + 1);
    return true;
}

// With acceptAnyServer the server id is not checked but kept in foreignServerId_. Otherwise it
// must match the agent's own, and foreignServerId_ goes back to -1.
bool TraceTag::fromBinary(const apr_byte_t* bytes, bool acceptAnyServer) {
    if (bytes == nullptr || !checkVersionAndSize(bytes[0], bytes[1])) {
        return false;
    }
    const apr_int32_t serverId = readInt32(bytes + 2);
    if (!acceptAnyServer && !checkServerId(serverId)) {
        return false;
    }
    foreignServerId_ = acceptAnyServer ? serverId : -1;
    apr_int32_t fields[BINARY_FIELDS - 1];
    for (int i = 0; i < BINARY_FIELDS - 1; ++i) {
        fields[i] = readInt32(bytes + 6 + 4 * i);
    }
    takeFields(fields);
    return true;
}

// Writes two header bytes and seven int32 values, 30 bytes in all, then flips the buffer for
// reading. With too little room nothing is written and the buffer is not flipped.
void TraceTag::writeBinary(communication::AbstractByteBuffer& buffer) const {
    if (buffer.remaining() < static_cast<apr_uint32_t>(BINARY_SIZE)) {
        return;
    }
    buffer.put(static_cast<apr_byte_t>(VERSION));
    buffer.put(static_cast<apr_byte_t>(BINARY_SIZE));
    buffer.putInt(agent_->getServerId());
    buffer.putInt(agentId_);
    buffer.putInt(tagId_);
    buffer.putInt(eventNumber_);
    buffer.putInt(rootAgentId_);
    buffer.putInt(rootTagId_);
    buffer.putInt(flags_);
    buffer.flip();
}

std::unique_ptr<communication::ByteBuffer> TraceTag::toBinary() const {
    std::unique_ptr<communication::ByteBuffer> buffer(new communication::ByteBuffer(BINARY_SIZE));
    writeBinary(*buffer);
    return buffer;
}

// Returns the text length without the terminator, or -1 for a wrong header or when the text and
// its terminator do not fit in capacity. out is left untouched on failure.
int TraceTag::binaryToText(const apr_byte_t* bytes, char* out, size_t capacity) {
    if (bytes == nullptr || out == nullptr || bytes[0] != VERSION || bytes[1] != BINARY_SIZE) {
        return -1;
    }
    apr_int32_t fields[BINARY_FIELDS];
    for (int i = 0; i < BINARY_FIELDS; ++i) {
        fields[i] = readInt32(bytes + 2 + 4 * i);
    }
    char text[256];
    const int length = apr_snprintf(text, sizeof(text), TEXT_FORMAT, VERSION, fields[0], fields[1], fields[2],
                                    fields[3], fields[4], fields[5], fields[6]);
    if (length < 0 || static_cast<size_t>(length) >= capacity) {
        return -1;
    }
    std::memcpy(out, text, static_cast<size_t>(length) + 1);
    return length;
}

// The inverse of binaryToText: all eight numbers must be present, the first must equal VERSION,
// and out must hold BINARY_SIZE bytes. The server id is copied as given, without a check. An
// out-of-range number cuts the scan short, so it fails the count check.
int TraceTag::textToBinary(const char* text, apr_byte_t* out, size_t capacity) {
    if (out == nullptr || capacity < static_cast<size_t>(BINARY_SIZE) || !startsWithFw(text)) {
        return -1;
    }
    apr_int32_t fields[TEXT_FIELDS];
    bool outOfRange = false;
    if (scanTagFields(text + 2, fields, TEXT_FIELDS, &outOfRange) != TEXT_FIELDS || fields[0] != VERSION) {
        return -1;
    }
    out[0] = static_cast<apr_byte_t>(VERSION);
    out[1] = static_cast<apr_byte_t>(BINARY_SIZE);
    for (int i = 0; i < BINARY_FIELDS; ++i) {
        writeInt32(out + 2 + 4 * i, fields[i + 1]);
    }
    return BINARY_SIZE;
}

}  // namespace agent
