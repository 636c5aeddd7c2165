#ifndef BX_AGENT_COMMUNICATION_BUFFERLISTENER_H
#define BX_AGENT_COMMUNICATION_BUFFERLISTENER_H

namespace agent {
namespace communication {

class EventBuffer;

// Offered every buffer the manager's thread frees, so that a waiting event can take it at once.
class BufferListener {
public:
    virtual ~BufferListener() = default;
    // True when the listener kept the buffer (it wrote and committed an event into it); false
    // lets it go back to the free queue.
    virtual bool onBufferFree(EventBuffer* buffer) = 0;
};

}  // namespace communication
}  // namespace agent

#endif
