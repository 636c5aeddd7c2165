#ifndef BX_TECHNOLOGY_SHARED_FIXEDSIZEBUFFERMANAGER_H
#define BX_TECHNOLOGY_SHARED_FIXEDSIZEBUFFERMANAGER_H

#include <apr.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "agent/WaitSettings.h"
#include "agent/communication/BufferManager.h"
#include "util/AprPool.h"
#include "util/AtomicQueue.h"
#include "util/Runnable.h"

namespace agent {
class BaseAgent;
namespace communication {
class ByteBuffer;
class SendStrategy;
}  // namespace communication
}  // namespace agent

namespace util {
class AprThread;
class Condition;
class Counter;
class Log;
}  // namespace util

namespace technology {
namespace shared {

// The event memory of an agent that talks to the collector itself: one block of equal buffers
// allocated at construction, a queue of free buffers and a queue of committed events. Any
// thread takes, commits and releases; one thread of the manager, "eventSender", packs
// committed events into a 512 KiB send buffer and hands it to the send strategy.
//
// Writing an event never allocates and never waits on the network: with no free buffer the
// event is refused, and once the pool is filled beyond the saturation threshold new root paths
// are refused, so that running paths can still complete. A send that raises or falls short
// drops the send buffer and the stream, so a reconnect starts on a frame boundary.
class FixedSizeBufferManager : public agent::communication::BufferManager, private util::Runnable {
public:
    static constexpr apr_uint32_t SEND_BUFFER_SIZE = 0x80000;
    static constexpr apr_int32_t START_ROOT_PATH = 38;

    // Buffer parameters as configured; check() keeps them sound.
    struct Parameters {
        int32_t saturationPercent = 80;
        int32_t bufferSize = 96;
        int32_t bufferCount = 100000;

        static constexpr int32_t MAX_BUFFER_SIZE = 524288;
        static constexpr uint64_t MAX_POOL_BYTES = 256ull * 1024 * 1024;

        // A size above 24 (a buffer must hold the widest whole item) up to 524288, at least two
        // buffers, a pool of at most 256 MiB and a percent of 1 to 100. What breaks a rule goes
        // back to its default, with a warning in log when one is given.
        static Parameters check(util::Log* log, int32_t saturationPercent, int32_t bufferSize,
                                int32_t bufferCount);
        // Buffer header and data rounded up to 8 bytes, so every header stays aligned.
        static uint64_t stride(int32_t bufferSize) noexcept;
    };

    // Microseconds of the time of day; a seam for tests.
    typedef std::function<int64_t()> Clock;

    // agent: log, debug options, CPU accounting, waits and the reconnect hook (may be null).
    // strategy is not owned. The parameters are checked first. Raises std::bad_alloc when the
    // block cannot be had.
    FixedSizeBufferManager(agent::BaseAgent* agent, agent::communication::SendStrategy* strategy,
                           int32_t saturationPercent, int32_t bufferSize, int32_t bufferCount);
    ~FixedSizeBufferManager() override;

    FixedSizeBufferManager(const FixedSizeBufferManager&) = delete;
    FixedSizeBufferManager& operator=(const FixedSizeBufferManager&) = delete;

    void start() override;
    agent::communication::EventBuffer* getBuffer(apr_int32_t type) override;
    void commit(agent::communication::EventBuffer* event) override;
    void release(agent::communication::EventBuffer* event) override;
    void flush(apr_int64_t timeoutMicros) override;
    void shutdown() override;
    void getStatistics(Statistics& out) override;
    void setDiscardPending(bool discard) override { discardPending_.store(discard); }

    // The "eventSender" thread flushes for this long and then has the sender log off.
    void setPendingFlush(int64_t timeoutMicros) { pendingFlush_.store(timeoutMicros); }

    apr_uint32_t getBufferCount() const noexcept { return count_; }
    apr_uint32_t getSaturationThreshold() const noexcept { return threshold_; }
    size_t getFreeCount() const noexcept { return free_.size(); }
    // Committed events not yet packed.
    size_t getFullCount() const noexcept;
    bool isStopped() const noexcept { return stop_.load(); }
    bool isThreadRunning() const noexcept { return thread_ != nullptr; }

    // Seams for tests: the clock and the waits (the agent's by default).
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setWaits(const agent::WaitSettings& waits) { waits_ = waits; }

    // Packs committed events into the send buffer (see the thread); sendNow sends what is
    // left at the end, ignoreStop goes on after the stop flag. Used by the thread and flush.
    void packAll(bool sendNow, bool ignoreStop);
    // Hands the send buffer to the strategy when it holds data. False when the send fell short:
    // the buffer and the stream were dropped. A send that raises drops both, too.
    bool sendSendBuffer();
    // Returns every committed event's buffers without sending them; clears the send buffer.
    void discardAll();

private:
    class FreedBatch;
    // Events are taken from the full queue and buffers returned to the free queue this many
    // at a time.
    static constexpr size_t BATCH = 64;
    // A commit that fills the full queue to this share of the pool wakes the thread early.
    static constexpr apr_uint32_t WAKE_FRACTION = 16;

    FixedSizeBufferManager(agent::BaseAgent* agent, agent::communication::SendStrategy* strategy,
                           const Parameters& parameters);
    void* run(apr_thread_t* thread, void* argument) override;
    void threadLoop();
    void idleWait();
    void sendIfDue();
    // The next committed event in order (from the batch taken last, else a new batch).
    agent::communication::EventBuffer* nextCommitted();
    bool hasCommitted() const noexcept { return getFullCount() != 0; }
    void dropStream();
    void sampleUsage();
    bool isDebugShutdown() const;
    bool isDebugEvents() const;
    void log(int level, const char* format, ...);

    agent::BaseAgent* agent_;
    agent::communication::SendStrategy* strategy_;
    apr_uint32_t count_;
    apr_uint32_t threshold_;
    agent::WaitSettings waits_;
    Clock clock_;
    std::unique_ptr<util::AprPool> pool_;
    std::unique_ptr<char, void (*)(void*)> block_;
    util::AtomicQueue<agent::communication::EventBuffer> full_;
    util::AtomicQueue<agent::communication::EventBuffer> free_;
    std::unique_ptr<agent::communication::ByteBuffer> sendBuffer_;
    int64_t lastSendTime_;
    int64_t lastStatisticsTime_;
    std::atomic<bool> stop_;
    std::atomic<bool> discardPending_;
    std::atomic<bool> saturated_;
    std::atomic<int64_t> pendingFlush_;
    // Taken from the full queue but not yet packed; only the packing thread changes them.
    agent::communication::EventBuffer* batch_[BATCH];
    std::atomic<size_t> batchNext_;
    std::atomic<size_t> batchSize_;
    const size_t wakeLevel_;
    int64_t sendInterval_;
    int64_t waitSlice_;
    std::unique_ptr<util::Counter> statistics_;
    std::unique_ptr<util::Condition> condition_;
    std::unique_ptr<util::AprThread> thread_;
    // The send buffer and the batch belong to whoever packs: the sender thread, or a caller
    // flushing while the thread runs (log-off). Taken again by a flush inside packing.
    std::recursive_mutex packLock_;
};

}  // namespace shared
}  // namespace technology

#endif
