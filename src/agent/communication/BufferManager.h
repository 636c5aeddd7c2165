#ifndef BX_AGENT_COMMUNICATION_BUFFERMANAGER_H
#define BX_AGENT_COMMUNICATION_BUFFERMANAGER_H

#include <apr.h>

#include "util/Counter.h"

namespace agent {
namespace communication {

class BufferListener;
class EventBuffer;

// Owner of the pool buffers that events are written into. Application threads take, commit and
// release; the manager ships committed events over its strategy.
class BufferManager {
public:
    // Used buffers sampled over time: smallest, largest, number of samples and their sum.
    typedef util::Counter::Values Statistics;

    virtual ~BufferManager() = default;

    virtual void start() {}
    // A free buffer, or null. type is the event type of a first buffer, -1 for a further one.
    virtual EventBuffer* getBuffer(apr_int32_t type) = 0;
    // Queues a written event (its first buffer) for sending.
    virtual void commit(EventBuffer* event) = 0;
    // Gives back an event that is not to be sent.
    virtual void release(EventBuffer* event) = 0;
    virtual void flush(apr_int64_t timeoutMicros) = 0;
    virtual void shutdown() = 0;
    // Copies the statistics to out and starts them over.
    virtual void getStatistics(Statistics& out) = 0;
    virtual void setDiscardPending(bool discard) = 0;
    virtual void setBufferListener(BufferListener* listener) { listener_ = listener; }

    // Data bytes of every buffer of the pool.
    apr_uint32_t getBufferSize() const noexcept { return bufferSize_; }

protected:
    explicit BufferManager(apr_uint32_t bufferSize) noexcept : bufferSize_(bufferSize) {}

    BufferListener* listener_ = nullptr;
    apr_uint32_t bufferSize_;
};

}  // namespace communication
}  // namespace agent

#endif
