#ifndef BX_AGENT_COMMUNICATION_EVENTSENDER_H
#define BX_AGENT_COMMUNICATION_EVENTSENDER_H

#include <apr.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/communication/TaggedString.h"

#include "agent/Client.h"
#include "agent/WaitSettings.h"
#include "agent/communication/BufferListener.h"
#include "agent/communication/event/EventProvider.h"
#include "technology/shared/event/AgentErrorEventProvider.h"
#include "technology/shared/event/CloudDetectedEventProvider.h"
#include "technology/shared/event/CompilationTimeEventProvider.h"
#include "technology/shared/event/ConnectionPoolEventProvider.h"
#include "technology/shared/event/DBStatementAggregateEventProvider.h"
#include "technology/shared/event/EndPathEventProvider.h"
#include "technology/shared/event/ExceptionEventProvider.h"
#include "technology/shared/event/InsertLinkEventProvider.h"
#include "technology/shared/event/LogEventProvider.h"
#include "technology/shared/event/MethodEntryEventProvider.h"
#include "technology/shared/event/MethodExitEventProvider.h"
#include "technology/shared/event/MetricsEventProvider.h"
#include "technology/shared/event/PingEventProvider.h"
#include "technology/shared/event/RegisterSubAgentEventProvider.h"
#include "technology/shared/event/RuntimeSuspensionEventProvider.h"
#include "technology/shared/event/StartPathEventProvider.h"
#include "technology/shared/event/StartRootPathEventProvider.h"
#include "technology/shared/event/UnregisterSubAgentEventProvider.h"
#include "technology/shared/event/WebserverMetricsEventProvider.h"
#include "util/Runnable.h"

namespace util {
class AprThread;
class Condition;
class NonReentrantAtomicLock;
}  // namespace util

namespace technology {
namespace shared {
class FixedSizeBufferManager;
}  // namespace shared
}  // namespace technology

namespace agent {

class BaseAgent;
class Configuration;

namespace communication {

class EventBuffer;
class SendStrategy;

// The event channel of an agent that talks to the collector itself (client type 102). Callers
// on any thread write events into the buffer manager's pool; the manager's thread ships them
// over this channel's connection and reconnects it when it breaks. An event that finds no
// buffer, or fails to be written, is dropped and counted, never waited for; the counts travel
// in the next ping. Two timer threads, "pingTimer" and "nativeTimer", run registered periodic
// work while the channel sends.
//
// Threads: the add operations run on any thread and share only the manager's queues, the
// atomic counters and the two small locked lists. The manager's thread runs the reconnect
// loop, the buffer listener and a pending log-off. Shutdown joins every thread before it
// flushes; the destructor shuts down when the threads still run.
class EventSender : public Client, public BufferListener, public technology::shared::event::PingEventSource {
public:
    typedef event::EventPayload Payload;
    typedef event::EventProvider Provider;
    typedef technology::shared::event::PingEventSource::SkippedPathEnds SkippedPathEnds;

    // One step of a timer thread: how long off schedule this run started, how long to wait
    // for the next one and when that one is due.
    struct TimerStep {
        int64_t drift;
        int64_t wait;
        int64_t nextRun;
    };

    static constexpr apr_int32_t TYPE_PING = 29;
    static constexpr apr_int32_t TYPE_START_ROOT_PATH = 38;
    static constexpr apr_int32_t TYPE_START_PATH = 39;
    static constexpr apr_int32_t TYPE_END_PATH = 40;
    static constexpr apr_int32_t TYPE_BUFFER_STATISTICS = 61;
    static constexpr apr_int32_t TYPE_EOF = 64;
    static constexpr int64_t SOCKET_TIMEOUT = 300000000;

    // Microseconds of the time of day; a seam for tests.
    typedef std::function<int64_t()> Clock;

    // The three buffer parameters come from configuration (checked by the manager); strategy
    // is taken over, null makes the non-blocking one over this channel.
    EventSender(BaseAgent* agent, Configuration* configuration, SendStrategy* strategy = nullptr);
    ~EventSender() override;

    // ---- the channel ----
    int32_t getClientType() override { return TYPE_EVENT_SENDER; }
    // Connects as every channel does, with a long socket time-out; mode 2 (the first connect)
    // also starts the threads, whatever the result. An exception answers 22.
    int32_t connect(int32_t mode) override;
    // The event channel's traffic needs no client mutex.
    void lock() override {}
    void unlock() override {}
    // When connected and asked to flush without keeping the socket: a ping and an end of
    // stream, then the buffers flushed for a while; then the connection is given up.
    int32_t logOff(bool keepSocket, bool flush) override;
    // Connected, active and with an open socket.
    virtual bool isSending();
    // Hooks of the native timer thread: at its start and end and on every tick.
    virtual void onNativeTimerStart() {}
    virtual void onNativeTimerEnd() {}
    virtual void onNativeTimerTick() {}
    // Run by the manager's thread while the channel is down: waits for the agent's main
    // channel and reconnects; returns once sending again or shutting down.
    virtual void reconnectLoop();

    // ---- events ----
    // The common path of every add operation: true when the event was written and committed.
    // A refused sub-agent id writes nothing and answers false.
    bool addEvent(const Payload& payload, apr_int32_t subAgentId);
    // The same for an event without arguments.
    bool addEvent(const Provider& provider, apr_int32_t subAgentId) override;
    // Keeps {provider, sub-agent id} for the next buffer the manager frees; the provider must
    // live as long as this sender.
    void queueEvent(const Provider* provider, apr_int32_t subAgentId) override;

    // The add operations, one per event type, with that type's argument record. Each answers
    // true when the event was written and committed.
    bool addRuntimeSuspension(apr_int32_t subAgentId, apr_int64_t first, apr_int64_t second, apr_byte_t flag);
    bool addInsertLink(apr_int32_t subAgentId, apr_int32_t tagId, apr_int32_t entryTagHopCount,
                       apr_byte_t taggingSensorId, apr_int64_t tickCount);
    bool addInsertLink(apr_int32_t subAgentId, const technology::shared::event::InsertLinkEventProvider::Arguments& a);
    bool addInsertAsyncLink(apr_int32_t subAgentId,
                            const technology::shared::event::InsertAsyncLinkEventProvider::Arguments& a);
    // exitTagHopCount is always -1.
    bool addInsertCustomLink(apr_int32_t subAgentId,
                             const technology::shared::event::InsertCustomLinkEventProvider::Arguments& a);
    // No cross values (all -1) and no custom tag.
    bool addStartRootPath(apr_int32_t subAgentId, apr_int32_t tagId, const TaggedString& tagInfo, apr_byte_t flag,
                          apr_int32_t value, const TaggedString& text, apr_int64_t tickCount);
    bool addStartRootPath(apr_int32_t subAgentId,
                          const technology::shared::event::StartRootPathEventProvider::Arguments& a);
    bool addStartPath(apr_int32_t subAgentId, const technology::shared::event::StartPathEventProvider::Arguments& a);
    bool addStartLinkedRootPath(apr_int32_t subAgentId,
                                const technology::shared::event::StartLinkedRootPathEventProvider::Arguments& a);
    // A path end that cannot be written is kept with its skipped count for the next ping.
    bool addEndPath(apr_int32_t subAgentId, const technology::shared::event::EndPathEventProvider::Arguments& a);
    bool addMethodEntry(apr_int32_t subAgentId, const technology::shared::event::MethodEntryEventProvider::Arguments& a);
    bool addMethodExit(apr_int32_t subAgentId, const technology::shared::event::MethodExitEventProvider::Arguments& a);
    bool addMethodException(apr_int32_t subAgentId,
                            const technology::shared::event::MethodExceptionEventProvider::Arguments& a);
    bool addException(apr_int32_t subAgentId, const technology::shared::event::ExceptionEventProvider::Arguments& a);
    bool addExceptionWithErrorType(apr_int32_t subAgentId,
                                   const technology::shared::event::ExceptionEventProviderWithErrorType::Arguments& a);
    bool addLog(apr_int32_t subAgentId, const technology::shared::event::LogEventProvider::Arguments& a);
    bool addConnectionPool(apr_int32_t subAgentId,
                           const technology::shared::event::ConnectionPoolEventProvider::Arguments& a);
    bool addAgentError(apr_int32_t subAgentId, const technology::shared::event::AgentErrorEventProvider::Arguments& a);
    bool addCompilationTime(apr_int32_t subAgentId,
                            const technology::shared::event::CompilationTimeEventProvider::Arguments& a);
    bool addWebserverMetrics(apr_int32_t subAgentId,
                             const technology::shared::event::WebserverMetricsEventProvider::Arguments& a);
    bool addCloudDetected(apr_int32_t subAgentId, const TaggedString* cloud);
    bool addDBStatementAggregate(apr_int32_t subAgentId,
                                 const technology::shared::event::DBStatementAggregateEventProvider::Arguments& a);
    // Without agent properties: a warning, and false.
    bool addRegisterSubAgent(apr_int32_t subAgentId, apr_int16_t ccsid);
    bool addUnregisterSubAgent(apr_int32_t subAgentId);
    bool addMetrics(apr_int32_t subAgentId, const technology::shared::event::MetricsEventProvider::Arguments& a);
    // The buffer listener: writes the most recently queued event into the freed buffer.
    bool onBufferFree(EventBuffer* buffer) override { return sendQueuedEvent(buffer); }
    bool sendQueuedEvent(EventBuffer* buffer);
    // A path end that could not be written, for the next ping.
    void addSkippedPathEnd(apr_int32_t tagId, apr_int32_t skippedEvents);
    size_t getQueuedEventCount();

    // ---- threads ----
    void startThreads();
    // Idempotent: joins the timer threads, shuts the manager down (it flushes) and logs off.
    void shutdown();
    // Sends an end of stream, has the manager's thread flush and log off, and waits up to the
    // time-out for it; disconnects when that does not happen in time.
    void sendEofAndWaitForDisconnect(int64_t timeoutMicros);
    // False (and nothing added) once the threads have started.
    bool addPingTimerRunnable(util::Runnable* runnable);
    bool addNativeTimerRunnable(util::Runnable* runnable);
    // The pure part of a timer step: drift is how far start lies from the planned run,
    // brought into -period/2..period/2; hasNextRun false (the first run) means no drift.
    static TimerStep nextTimerStep(int64_t start, int64_t nextRun, bool hasNextRun, int64_t period) noexcept;

    // ---- counters and state ----
    apr_int32_t takeSkippedEventCount() override { return skippedEvents_.exchange(0); }
    apr_int32_t takeSkippedPathStartCount() override { return skippedPathStarts_.exchange(0); }
    void takeSkippedPathEnds(SkippedPathEnds& out) override;
    void setCaptureEventStatistics(bool capture) noexcept { captureEventStatistics_.store(capture ? 1 : 0); }
    bool isCaptureEventStatistics() const noexcept { return captureEventStatistics_.load() == 1; }
    technology::shared::FixedSizeBufferManager* getBufferManager() const noexcept { return manager_.get(); }
    bool isShuttingDown() const noexcept { return shuttingDown_.load(); }
    bool isMaster() const noexcept { return master_; }
    bool isStarted() const noexcept { return started_.load(); }

    // The stream broke part-way: the connection is given up so the next one starts afresh.
    void dropConnection();

    // Seams for tests.
    void setClock(Clock clock) { clock_ = std::move(clock); }

protected:
    // The end-of-stream and ping events that log-off sends (sub-agent -1); false when none was
    // added.
    virtual bool addEofEvent();
    virtual bool addPingEvent();

private:
    class TimerRunnable : public util::Runnable {
    public:
        TimerRunnable(EventSender& sender, bool native) : sender_(sender), native_(native) {}
        void* run(apr_thread_t* thread, void* argument) override;

    private:
        EventSender& sender_;
        bool native_;
    };

    struct Providers;
    // The queued form of an event: the provider writes it without arguments.
    class QueuedPayload : public Payload {
    public:
        explicit QueuedPayload(const Provider& provider) noexcept : provider_(provider) {}
        const Provider& getProvider() const noexcept override { return provider_; }
        bool write(EventBuffer& event, apr_int32_t subAgentId) const override {
            return provider_.write(event, subAgentId);
        }

    private:
        const Provider& provider_;
    };

    void countSkipped(apr_int32_t type) noexcept;
    bool writeEvent(EventBuffer* buffer, const Payload& payload, apr_int32_t subAgentId);
    void runTimerThread(bool native);
    bool isDebugShutdown() const;
    void log(int level, const char* format, ...);
    void stopTimerThread(std::unique_ptr<util::AprThread>& thread, util::Condition& condition, const char* name);

    struct QueuedEvent {
        const Provider* provider;
        apr_int32_t subAgentId;
    };

    BaseAgent* agent_;
    WaitSettings waits_;
    Clock clock_;
    bool master_;
    std::atomic<bool> connected_;
    std::atomic<bool> started_;
    std::atomic<bool> shuttingDown_;
    std::atomic<apr_int32_t> skippedEvents_;
    std::atomic<apr_int32_t> skippedPathStarts_;
    std::atomic<int32_t> captureEventStatistics_;
    std::unique_ptr<util::NonReentrantAtomicLock> skippedPathEndsLock_;
    SkippedPathEnds skippedPathEnds_;
    std::unique_ptr<util::NonReentrantAtomicLock> eventQueueLock_;
    std::vector<QueuedEvent> eventQueue_;
    std::vector<util::Runnable*> pingRunnables_;
    std::vector<util::Runnable*> nativeRunnables_;
    std::unique_ptr<util::Condition> pingCondition_;
    std::unique_ptr<util::Condition> nativeCondition_;
    std::unique_ptr<util::Condition> reconnectCondition_;
    TimerRunnable pingBody_;
    TimerRunnable nativeBody_;
    std::unique_ptr<util::AprThread> pingThread_;
    std::unique_ptr<util::AprThread> nativeThread_;
    std::unique_ptr<Providers> providers_;
    std::unique_ptr<SendStrategy> strategy_;
    std::unique_ptr<technology::shared::FixedSizeBufferManager> manager_;
};

}  // namespace communication
}  // namespace agent

#endif
