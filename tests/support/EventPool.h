#ifndef BX_TESTS_SUPPORT_EVENTPOOL_H
#define BX_TESTS_SUPPORT_EVENTPOOL_H

#include <cstdlib>
#include <string>
#include <vector>

#include "agent/communication/BufferManager.h"
#include "agent/communication/EventBuffer.h"

namespace bxtest {

// A small pool of event buffers that hands them out in order and keeps committed events, for
// tests of the writers where the queues and the thread are not the point.
class EventPool : public agent::communication::BufferManager {
public:
    EventPool(apr_uint32_t size, apr_uint32_t count)
        : BufferManager(size), block_(count * (size + agent::communication::EventBuffer::HEADER_SIZE), 0) {
        for (apr_uint32_t i = 0; i < count; ++i) {
            free_.push_back(agent::communication::EventBuffer::create(
                block_.data() + i * (size + agent::communication::EventBuffer::HEADER_SIZE), this));
        }
    }

    agent::communication::EventBuffer* getBuffer(apr_int32_t) override {
        if (next_ >= free_.size()) {
            return nullptr;
        }
        return free_[next_++];
    }
    void commit(agent::communication::EventBuffer* event) override {
        finished_.push_back(event->finish());
        committed_.push_back(bytes(event));
    }
    void release(agent::communication::EventBuffer* event) override { released_.push_back(bytes(event)); }
    void flush(apr_int64_t) override {}
    void shutdown() override {}
    void getStatistics(Statistics& out) override { out = Statistics{}; }
    void setDiscardPending(bool) override {}

    size_t taken() const { return next_; }
    const std::vector<std::string>& committed() const { return committed_; }
    const std::vector<bool>& finished() const { return finished_; }
    const std::vector<std::string>& released() const { return released_; }

    // An event's bytes: the used parts of its buffers in chain order.
    static std::string bytes(const agent::communication::EventBuffer* event) {
        std::string out;
        for (const agent::communication::EventBuffer* b = event; b != nullptr; b = b->nextInChain()) {
            out.append(reinterpret_cast<const char*>(b->data()), b->getUsed());
        }
        return out;
    }

private:
    std::vector<char> block_;
    std::vector<agent::communication::EventBuffer*> free_;
    size_t next_ = 0;
    std::vector<std::string> committed_;
    std::vector<bool> finished_;
    std::vector<std::string> released_;
};

}  // namespace bxtest

#endif
