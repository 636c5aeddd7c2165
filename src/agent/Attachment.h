#ifndef BX_AGENT_ATTACHMENT_H
#define BX_AGENT_ATTACHMENT_H

#include <apr.h>

namespace agent {
namespace communication {
class AbstractByteBuffer;
class WriteBuffer;
}

// One typed block of request data that travels with a method event (the web request, an SQL
// statement, an outgoing call, ...). The event writer asks for the type id, which is also the
// attachment's bit in the event's attachment set, and has the attachment write its own block.
// Attachments belong to one request thread and hold no locks. Buffer exceptions of write
// (overflow, bad text) reach the caller unchanged: it decides what becomes of the event.
class Attachment {
public:
    // Type ids.
    static constexpr int WEB_REQUEST_ENTRY = 0;
    static constexpr int WEB_REQUEST_EXIT = 1;
    static constexpr int WEB_SERVICE = 5;
    static constexpr int SQL_NODE = 12;
    static constexpr int TEST_NODE = 22;
    static constexpr int CONNECTION_POOL = 24;
    static constexpr int CLIENT_WEB_REQUEST = 28;
    static constexpr int MEMORY_USAGE = 44;

    virtual int getType() const = 0;
    virtual void write(communication::AbstractByteBuffer& buffer) const = 0;
    // The same bytes into any write buffer (an event through its bridge), through virtual puts.
    virtual void write(communication::WriteBuffer& buffer) const = 0;
    // Back to the freshly constructed state, so the object can be reused.
    virtual void reset() = 0;
    // Reserved; 0 in every attachment.
    virtual int reserved() const { return 0; }
    virtual ~Attachment() = default;

    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

protected:
    Attachment() = default;
};

}  // namespace agent

#endif
