/*
 * Keeps an agent's event memory as one zeroed block carved into equal, 8-byte-aligned buffers, all
 * queued as free at construction. Writers take buffers with getBuffer and put finished events on
 * the full queue through commit, or zeroed ones through release. The eventSender thread started by
 * start runs threadLoop: it reconnects, waits in slices, packs committed chains into the send
 * buffer under packLock_ and sends when the buffer fills or the send interval passes. Packed
 * buffers go back to the free queue in batches through FreedBatch. shutdown sets the stop flag,
 * joins the thread and then flushes on the caller's thread for the configured time.
 */
#include "technology/shared/FixedSizeBufferManager.h"

#include <apr_time.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/BaseAgent.h"
#include "agent/communication/ByteBuffer.h"
#include "agent/communication/EventBuffer.h"
#include "agent/communication/EventSender.h"
#include "agent/communication/SendStrategy.h"
#include "agent/communication/BufferListener.h"
#include "metrics/CpuConsumption.h"
#include "util/AprThread.h"
#include "util/Condition.h"
#include "util/Counter.h"
#include "util/Log.h"
#include "util/Platform.h"
#include "util/Signal.h"

namespace technology {
namespace shared {

using agent::communication::EventBuffer;

namespace {

// How often the pool's use is sampled into the statistics while packing.
const int64_t STATISTICS_INTERVAL = 50000;
const int64_t MICROS_PER_SECOND = 1000000;

// calloc zeroes the block, so every header starts out cleared; a null result becomes
// std::bad_alloc, the exception the constructor is documented to raise.
char* allocateBlock(uint64_t bytes) {
    void* block = std::calloc(static_cast<size_t>(bytes), 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<char*>(block);
}

}  // namespace

// Each field starts at its default and takes the given value only when it passes its rule. A count
// or size that passes alone can still make the pool too large, and that case is decided
// separately.
FixedSizeBufferManager::Parameters FixedSizeBufferManager::Parameters::check(util::Log* log, int32_t saturationPercent,
                                                                             int32_t bufferSize, int32_t bufferCount) {
    Parameters p;
    if (saturationPercent >= 1 && saturationPercent <= 100) {
        p.saturationPercent = saturationPercent;
    } else if (log != nullptr) {
        log->log(util::Log::WARNING, "Buffer saturation threshold %d%% is out of range (1 to 100), using %d%%",
                 saturationPercent, p.saturationPercent);
    }
    // The upper bound MAX_BUFFER_SIZE equals SEND_BUFFER_SIZE (524288), so one buffer's data
    // always fits in an emptied send buffer.
    const bool sizeOk = bufferSize > static_cast<int32_t>(EventBuffer::HEADER_SIZE) && bufferSize <= MAX_BUFFER_SIZE;
    const bool countOk = bufferCount >= 2;
    if (sizeOk && countOk) {
        // 64-bit arithmetic: both factors are below 2^31, so the product cannot wrap.
        if (static_cast<uint64_t>(bufferCount) * stride(bufferSize) <= MAX_POOL_BYTES) {
            p.bufferSize = bufferSize;
            p.bufferCount = bufferCount;
        } else if (log != nullptr) {
            log->log(util::Log::WARNING,
                     "%d buffers of %d bytes exceed the event memory limit of %d MiB, using %d buffers of %d bytes",
                     bufferCount, bufferSize, static_cast<int>(MAX_POOL_BYTES >> 20), p.bufferCount, p.bufferSize);
        }
        // Both values were sound on their own: either both are kept, or, for a pool above 256 MiB,
        // both stay at their defaults.
        return p;
    }
    // At least one value broke its rule. The sound one is kept: size 600000 with count 2000 gives
    // size 96 and count 2000.
    if (sizeOk) {
        p.bufferSize = bufferSize;
    } else if (log != nullptr) {
        log->log(util::Log::WARNING, "Buffer size %d is out of range (25 to %d), using %d", bufferSize, MAX_BUFFER_SIZE,
                 p.bufferSize);
    }
    if (countOk) {
        p.bufferCount = bufferCount;
    } else if (log != nullptr) {
        log->log(util::Log::WARNING, "Buffer count %d is below 2, using %d", bufferCount, p.bufferCount);
    }
    if (static_cast<uint64_t>(p.bufferCount) * stride(p.bufferSize) > MAX_POOL_BYTES) {
        // One value kept, the other defaulted, and still too much: both go back.
        p.bufferSize = Parameters().bufferSize;
        p.bufferCount = Parameters().bufferCount;
    }
    return p;
}

// Header plus data rounded up to a multiple of 8: a raw 125 becomes 128, while a raw 120 stays
// 120.
uint64_t FixedSizeBufferManager::Parameters::stride(int32_t bufferSize) noexcept {
    const uint64_t raw = static_cast<uint64_t>(bufferSize) + EventBuffer::HEADER_SIZE;
    return (raw + 7) & ~static_cast<uint64_t>(7);
}

FixedSizeBufferManager::FixedSizeBufferManager(agent::BaseAgent* agent, agent::communication::SendStrategy* strategy,
                                               int32_t saturationPercent, int32_t bufferSize, int32_t bufferCount)
    : FixedSizeBufferManager(agent, strategy,
                             Parameters::check(agent != nullptr ? agent->getLog() : nullptr, saturationPercent,
                                               bufferSize, bufferCount)) {}

// threshold_ truncates: 80% of 100000 buffers gives 80000. wakeLevel_ is a sixteenth of the pool,
// at least 1: 100000 gives 6250 and 10 gives 1. The send interval and wait slice start at the
// normal values; threadLoop may switch them.
FixedSizeBufferManager::FixedSizeBufferManager(agent::BaseAgent* agent, agent::communication::SendStrategy* strategy,
                                               const Parameters& p)
    : BufferManager(static_cast<apr_uint32_t>(p.bufferSize)),
      agent_(agent),
      strategy_(strategy),
      count_(static_cast<apr_uint32_t>(p.bufferCount)),
      threshold_(static_cast<apr_uint32_t>(static_cast<uint64_t>(p.saturationPercent) * p.bufferCount / 100)),
      waits_(agent != nullptr ? agent->getWaitSettings() : agent::WaitSettings()),
      clock_([] { return static_cast<int64_t>(apr_time_now()); }),
      pool_(new util::AprPool(agent != nullptr ? agent->getPool() : nullptr, "FixedSizeBufferManager")),
      block_(allocateBlock(static_cast<uint64_t>(p.bufferCount) * Parameters::stride(p.bufferSize)), std::free),
      full_(count_),
      free_(count_),
      sendBuffer_(new agent::communication::ByteBuffer(SEND_BUFFER_SIZE)),
      lastSendTime_(0),
      lastStatisticsTime_(0),
      stop_(false),
      discardPending_(false),
      saturated_(false),
      pendingFlush_(0),
      batchNext_(0),
      batchSize_(0),
      wakeLevel_(count_ / WAKE_FRACTION > 0 ? count_ / WAKE_FRACTION : 1),
      sendInterval_(waits_.eventSendInterval),
      waitSlice_(waits_.eventWaitSlice),
      statistics_(new util::Counter(pool_->getPool(), "counterLock")),
      condition_(new util::Condition(pool_->getPool())) {
    // Buffer i starts i strides into the block, so every buffer keeps the alignment that stride
    // gives.
    const uint64_t stride = Parameters::stride(p.bufferSize);
    char* memory = block_.get();
    for (apr_uint32_t i = 0; i < count_; ++i) {
        free_.push(EventBuffer::create(memory + i * stride, this));
    }
    // Both timers start now, so the first send and the first sample wait a full interval.
    lastSendTime_ = clock_();
    lastStatisticsTime_ = lastSendTime_;
}

FixedSizeBufferManager::~FixedSizeBufferManager() {
    // shutdown sets stop_ first, so an explicit shutdown followed by destruction does not flush
    // twice.
    if (!stop_.load()) {
        try {
            shutdown();
        } catch (...) {
            // Nothing leaves a destructor; the thread is joined by its handle's destructor.
        }
    }
}

void FixedSizeBufferManager::log(int level, const char* format, ...) {
    util::Log* log = agent_ != nullptr ? agent_->getLog() : nullptr;
    if (log == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    log->vlog(level, format, args);
    va_end(args);
}

bool FixedSizeBufferManager::isDebugShutdown() const { return agent_ != nullptr && agent_->isDebugShutdown(); }

bool FixedSizeBufferManager::isDebugEvents() const { return agent_ != nullptr && agent_->isDebugEvents(); }

// Only a START_ROOT_PATH request is refused at saturation; other types take any free buffer, so
// running paths can finish. pop yields null when the free queue is empty. Example: with 100000
// buffers and a threshold of 80000, a root path is refused once 80001 are taken.
EventBuffer* FixedSizeBufferManager::getBuffer(apr_int32_t type) {
    if (type == START_ROOT_PATH) {
        const size_t freeCount = free_.size();
        const size_t used = freeCount >= count_ ? 0 : count_ - freeCount;
        if (used > threshold_) {
            // exchange logs only when saturation begins; the flag clears on the next root-path
            // request made below the threshold, so the next episode logs again.
            if (!saturated_.exchange(true)) {
                log(util::Log::FINE, "Buffer saturation reached %d%%.",
                    static_cast<int>(static_cast<uint64_t>(threshold_) * 100 / count_));
            }
            return nullptr;
        }
        if (saturated_.load(std::memory_order_relaxed)) {
            saturated_.store(false);
        }
    }
    return free_.pop();
}

// An event whose finish fails goes back through release; otherwise it is queued for packing.
void FixedSizeBufferManager::commit(EventBuffer* event) {
    if (isDebugEvents()) {
        log(util::Log::DEBUG, "releasing event type %u of size %u", static_cast<unsigned>(event->getEventType()),
            static_cast<unsigned>(event->getEventLength()));
    }
    if (!event->finish()) {
        release(event);
        return;
    }
    size_t queued = 0;
    full_.push(event, &queued);
    // The test is for equality, so only the commit that brings the queue to exactly wakeLevel_
    // signals; later commits rely on the thread's wait slice.
    if (queued == wakeLevel_) {
        // The pool drains faster than the thread looks: wake it rather than let events drop.
        condition_->signal();
    }
}

// The chain's lengths are zeroed and it still goes to the full queue: packAll copies none of its
// bytes but returns each buffer to the free queue, in commit order, on the packing thread.
void FixedSizeBufferManager::release(EventBuffer* event) {
    for (EventBuffer* b = event; b != nullptr; b = b->nextInChain()) {
        b->setUsed(0);
    }
    full_.push(event);
}

void FixedSizeBufferManager::sampleUsage() {
    const int64_t now = clock_();
    // A clock that went backwards also takes a sample, so sampling cannot stall until the clock
    // catches up again.
    if (now - lastStatisticsTime_ > STATISTICS_INTERVAL || now < lastStatisticsTime_) {
        const size_t freeCount = free_.size();
        statistics_->add(static_cast<int64_t>(freeCount >= count_ ? 0 : count_ - freeCount));
        lastStatisticsTime_ = now;
    }
}

// The buffer is flipped to read from its start; a send that falls short, or raises, updates the
// last send time and drops both the buffer and the stream. After a full send the buffer is cleared
// for writing.
bool FixedSizeBufferManager::sendSendBuffer() {
    if (sendBuffer_->position() == 0) {
        return true;
    }
    sendBuffer_->flip();
    const apr_uint32_t requested = sendBuffer_->remaining();
    apr_uint32_t sent = 0;
    try {
        sent = strategy_ != nullptr ? strategy_->send(*sendBuffer_) : 0;
    } catch (...) {
        // Part of the buffer may be on the wire: the rest must not follow on this stream.
        lastSendTime_ = clock_();
        dropStream();
        throw;
    }
    lastSendTime_ = clock_();
    if (sent < requested) {
        log(util::Log::WARNING, "Could not send all bytes: %d sent, %d requested to send", static_cast<int>(sent),
            static_cast<int>(requested));
        dropStream();
        return false;
    }
    sendBuffer_->clear();
    return true;
}

void FixedSizeBufferManager::dropStream() {
    sendBuffer_->clear();
    if (strategy_ != nullptr) {
        strategy_->dropStream();
    }
}

// Buffers on their way back to the free queue, returned a batch at a time so the packing
// thread takes the queue's lock once per batch rather than once per buffer.
class FixedSizeBufferManager::FreedBatch {
public:
    // Holds up to BATCH buffers; the destructor flushes, so buffers gathered before a throw or
    // early return still reach the free queue.
    explicit FreedBatch(FixedSizeBufferManager& manager) noexcept : manager_(manager), count_(0) {}
    ~FreedBatch() { flush(); }
    // Each buffer is reset first. A listener whose onBufferFree answers true takes the buffer, and
    // the free queue never sees it.
    void add(EventBuffer* buffer) {
        buffer->reset();
        if (manager_.listener_ != nullptr && manager_.listener_->onBufferFree(buffer)) {
            return;
        }
        buffers_[count_++] = buffer;
        if (count_ == BATCH) {
            flush();
        }
    }
    // The next link is read before add resets the buffer.
    void addChain(EventBuffer* first) {
        for (EventBuffer* b = first; b != nullptr;) {
            EventBuffer* next = b->nextInChain();
            add(b);
            b = next;
        }
    }
    void flush() noexcept {
        if (count_ != 0) {
            manager_.free_.pushMany(buffers_, count_);
            count_ = 0;
        }
    }

private:
    FixedSizeBufferManager& manager_;
    EventBuffer* buffers_[BATCH];
    size_t count_;
};

// When the batch is used up, up to BATCH events are taken from the full queue at once; null means
// the queue was empty.
EventBuffer* FixedSizeBufferManager::nextCommitted() {
    size_t next = batchNext_.load(std::memory_order_relaxed);
    if (next == batchSize_.load(std::memory_order_relaxed)) {
        // Size first: a reader between the stores sees size below next and counts nothing.
        batchSize_.store(0, std::memory_order_relaxed);
        batchNext_.store(0, std::memory_order_relaxed);
        const size_t got = full_.popMany(batch_, BATCH);
        batchSize_.store(got, std::memory_order_relaxed);
        if (got == 0) {
            return nullptr;
        }
        next = 0;
    }
    batchNext_.store(next + 1, std::memory_order_relaxed);
    return batch_[next];
}

// Counts the queued events plus those taken into the batch but not yet handed out; for a reader on
// another thread the two parts may come from different moments.
size_t FixedSizeBufferManager::getFullCount() const noexcept {
    const size_t next = batchNext_.load(std::memory_order_relaxed);
    const size_t size = batchSize_.load(std::memory_order_relaxed);
    return full_.size() + (size > next ? size - next : 0);
}

// Returns each packed buffer through freed. The loop ends when nothing committed remains, when
// stop_ is set and ignoreStop is false, or when nextCommitted finds nothing.
void FixedSizeBufferManager::packAll(bool sendNow, bool ignoreStop) {
    std::lock_guard<std::recursive_mutex> lock(packLock_);
    int64_t n = static_cast<int64_t>(getFullCount());
    apr_uint32_t room = sendBuffer_->remaining();
    FreedBatch freed(*this);
    for (;;) {
        if (n < 1 && !hasCommitted()) {
            break;
        }
        if (stop_.load() && !ignoreStop) {
            break;
        }
        if (batchNext_.load(std::memory_order_relaxed) == batchSize_.load(std::memory_order_relaxed)) {
            // Once per batch: the clock costs more than packing an event.
            sampleUsage();
        }
        EventBuffer* event = nextCommitted();
        if (event == nullptr) {
            break;
        }
        // An event may span a chain of buffers. When a buffer does not fit in the room left, the
        // send buffer is sent first; after a full send the whole buffer is free again, which holds
        // any one buffer.
        for (EventBuffer* b = event; b != nullptr;) {
            EventBuffer* next = b->nextInChain();
            const apr_uint32_t used = b->getUsed();
            if (used > room) {
                // Buffers go back before the send, which may take a while.
                freed.flush();
                bool whole;
                try {
                    whole = sendSendBuffer();
                } catch (...) {
                    // The buffers not yet packed go back, then the exception leaves; the freed
                    // batch's destructor returns them to the free queue.
                    freed.addChain(b);
                    throw;
                }
                if (!whole) {
                    // The stream was dropped with this event's head on it: its tail must not
                    // start the next stream. The events still queued go out whole later.
                    freed.addChain(b);
                    return;
                }
                room = sendBuffer_->remaining();
            }
            if (used > 0) {
                sendBuffer_->put(b->data(), used);
                room -= used;
            }
            freed.add(b);
            b = next;
        }
        --n;
    }
    // Buffers gathered since the last full batch go back before any final send.
    freed.flush();
    if (sendNow) {
        sendSendBuffer();
    }
}

// Dropping the send buffer here means partly packed data is lost along with the committed events.
void FixedSizeBufferManager::discardAll() {
    std::lock_guard<std::recursive_mutex> lock(packLock_);
    sendBuffer_->clear();
    FreedBatch freed(*this);
    for (EventBuffer* event = nextCommitted(); event != nullptr; event = nextCommitted()) {
        freed.addChain(event);
    }
}

// The lock is recursive because packAll takes it again inside this loop. The loop stops at the
// timeout, on disconnect, or when nothing is left to pack or send.
void FixedSizeBufferManager::flush(apr_int64_t timeoutMicros) {
    std::lock_guard<std::recursive_mutex> lock(packLock_);
    const int64_t start = clock_();
    // Events the thread packed but had not sent yet go out too, or a shutdown would lose them.
    while ((hasCommitted() || sendBuffer_->position() != 0) && clock_() - start < timeoutMicros &&
           strategy_ != nullptr && strategy_->isConnected()) {
        packAll(true, true);
    }
    // Only events still committed count as a failure; data left in the send buffer is not
    // reported.
    if (hasCommitted()) {
        log(util::Log::INFO, "BufferManager: could not flush all buffers in %i secs.",
            static_cast<int>(timeoutMicros / MICROS_PER_SECOND));
    } else if (isDebugShutdown()) {
        log(util::Log::DEBUG, "BufferManager: successfully sent all buffers.");
    }
}

// With no thread running it only sets the flag and returns without flushing. Otherwise the thread
// is woken from its wait and joined before flushing, so the caller packs alone. SIGPIPE is blocked
// while flushing so writes to a closed socket do not end the process.
void FixedSizeBufferManager::shutdown() {
    stop_.store(true);
    if (thread_ == nullptr) {
        return;
    }
    condition_->signal();
    thread_->join();
    thread_.reset();
    util::Signal::AutoBlockSigPipe blockSigPipe;
    if (isDebugShutdown()) {
        log(util::Log::DEBUG, "Trying to flush buffers for %ds",
            static_cast<int>(waits_.eventManagerShutdownFlush / MICROS_PER_SECOND));
    }
    flush(waits_.eventManagerShutdownFlush);
}

void FixedSizeBufferManager::getStatistics(Statistics& out) { statistics_->snapshot(out); }

// A second call does nothing. thread_ is set only after start returns, so a start that throws
// leaves no thread recorded.
void FixedSizeBufferManager::start() {
    if (thread_ != nullptr) {
        return;
    }
    std::unique_ptr<util::AprThread> thread(new util::AprThread(this, nullptr, pool_->getPool()));
    thread->start(util::getAgentThreadStackSize());
    thread_ = std::move(thread);
}

// SIGPIPE stays blocked for the thread's whole life; an exception that escapes threadLoop ends the
// thread with a warning.
void* FixedSizeBufferManager::run(apr_thread_t*, void*) {
    try {
        util::Signal::AutoBlockSigPipe blockSigPipe;
        threadLoop();
    } catch (const std::exception& e) {
        log(util::Log::WARNING, "Caught exception at %s:%i - %s", __FILE__, __LINE__, e.what());
    } catch (...) {
        log(util::Log::WARNING, "Caught exception at %s:%i - %s", __FILE__, __LINE__, "unknown");
    }
    return nullptr;
}

void FixedSizeBufferManager::sendIfDue() {
    std::lock_guard<std::recursive_mutex> lock(packLock_);
    if (sendBuffer_->position() == 0) {
        return;
    }
    const int64_t now = clock_();
    // Sends only data that has waited longer than the send interval since the last send, or when
    // the clock went backwards.
    if (now - lastSendTime_ > sendInterval_ || now < lastSendTime_) {
        sendSendBuffer();
    }
}

// Waits one slice at a time until an event is committed, stop or a pending flush is set, the
// condition's wait reports true, or the strategy disconnects. Each slice samples this thread's CPU
// and sends data that is due.
void FixedSizeBufferManager::idleWait() {
    util::CpuConsumption* cpu = agent_ != nullptr ? agent_->getCpuConsumption() : nullptr;
    while (!hasCommitted() && !stop_.load() && pendingFlush_.load() == 0 && !condition_->wait(waitSlice_) &&
           strategy_ != nullptr && strategy_->isConnected()) {
        if (cpu != nullptr) {
            cpu->sampleCurrentThread();
        }
        sendIfDue();
    }
}

// Each round: apply the increased or default timeouts, reconnect if needed, wait, then either
// serve a pending flush and log off, or pack and send what is due. An exception from one round is
// logged at FINE and the loop goes on until stop_.
void FixedSizeBufferManager::threadLoop() {
    util::Log* logger = agent_ != nullptr ? agent_->getLog() : nullptr;
    if (logger != nullptr &&
        (logger->isEnabled(util::Log::FINE) || (agent_ != nullptr && agent_->isDebugThreadStart()))) {
        logger->log(util::Log::INFO, "EventSender thread started.");
    }
    if (agent_ != nullptr && agent_->getCpuConsumption() != nullptr) {
        agent_->getCpuConsumption()->setThreadDescription("eventSender");
    }
    bool increased = false;
    while (!stop_.load()) {
        try {
            const bool wantIncreased = agent_ != nullptr && agent_->isDebugIncreasedTimeouts();
            if (wantIncreased != increased) {
                increased = wantIncreased;
                if (increased) {
                    sendInterval_ = waits_.eventSendIntervalIncreased;
                    waitSlice_ = waits_.eventWaitSliceIncreased;
                    log(util::Log::INFO, "Increased timeouts of EventSender");
                } else {
                    sendInterval_ = waits_.eventSendInterval;
                    waitSlice_ = waits_.eventWaitSlice;
                    log(util::Log::INFO, "Changing timeouts of EventSender to defaults");
                }
            }
            // With no sender to reconnect, the thread waits one slice and checks again. A discard
            // requested meanwhile runs after the reconnect attempt, before anything is packed.
            if (strategy_ != nullptr && !strategy_->isConnected()) {
                agent::communication::EventSender* sender = strategy_->getSender();
                if (sender != nullptr) {
                    sender->reconnectLoop();
                } else {
                    condition_->wait(waitSlice_);
                }
                if (stop_.load()) {
                    break;
                }
                if (discardPending_.exchange(false)) {
                    discardAll();
                }
                if (agent_ != nullptr) {
                    agent_->extensionHook3();
                }
                if (!strategy_->isConnected()) {
                    continue;
                }
            }
            idleWait();
            // exchange takes the request once, so a flush is served once per setPendingFlush call.
            const int64_t pending = pendingFlush_.exchange(0);
            if (pending != 0) {
                flush(pending);
                agent::communication::EventSender* sender = strategy_ != nullptr ? strategy_->getSender() : nullptr;
                if (sender != nullptr) {
                    sender->logOff(false, false);
                }
                continue;
            }
            packAll(false, false);
            sendIfDue();
        } catch (const std::exception& e) {
            log(util::Log::FINE, "Exception occurred while trying to send buffer: %s", e.what());
        }
    }
}

}  // namespace shared
}  // namespace technology
