/*
 * Sends agent events over a channel of their own. Each add operation gets a pool buffer from the
 * buffer manager built in the constructor, writes the event type (and, on a master agent, the
 * sub-agent id) and then the provider's payload. It then commits the buffer to the send strategy,
 * or releases it and counts a skip. Providers can also be queued and written later, newest first,
 * into a buffer handed to sendQueuedEvent. Two timer threads, started on the first connect, run
 * their registered runnables each period while the channel sends; shutdown stops them, then the
 * manager, then logs off with a last ping and end of stream.
 */
#include "agent/communication/EventSender.h"

#include <apr_time.h>

#include <cstdarg>
#include <cstring>
#include <utility>

#include "agent/BaseAgent.h"
#include "agent/Configuration.h"
#include "agent/InstrumentorClient.h"
#include "agent/communication/CallweaveSkippedEvents.h"
#include "agent/communication/EventBuffer.h"
#include "agent/communication/SendStrategy.h"
#include "metrics/CpuConsumption.h"
#include "technology/shared/FixedSizeBufferManager.h"
#include "technology/shared/NonBlockingSendStrategy.h"
#include "technology/shared/event/EventSenderEOFEventProvider.h"
#include "util/AprThread.h"
#include "util/AutoLock.h"
#include "util/Condition.h"
#include "util/Log.h"
#include "util/NonReentrantAtomicLock.h"
#include "util/Platform.h"
#include "util/Properties.h"
#include "util/TimeProvider.h"

namespace agent {
namespace communication {

namespace {

// apr_time_now and the wait settings count microseconds; this converts them to seconds for log
// output.
const int64_t MICROS_PER_SECOND = 1000000;

// A master agent writes the sub-agent id after each event type. Either agent.subtechtype "z" or
// agent.type "master" makes one; the read holds the properties lock, and no properties means not
// master.
bool readMasterFlag(BaseAgent* agent) {
    util::Properties* properties = agent != nullptr ? agent->getProperties() : nullptr;
    if (properties == nullptr) {
        return false;
    }
    util::AutoLock<util::Lock> guard(properties->getLock());
    const char* subTechType = properties->getString("agent.subtechtype");
    if (subTechType != nullptr && std::strcmp(subTechType, "z") == 0) {
        return true;
    }
    const char* type = properties->getString("agent.type");
    return type != nullptr && std::strcmp(type, "master") == 0;
}

}  // namespace

namespace ev = technology::shared::event;

// One provider per event type; the ping and the end of stream are made where they are sent.
struct EventSender::Providers {
    explicit Providers(BaseAgent* agent)
        : methodEntry(agent),
          methodExit(agent),
          methodException(agent),
          insertLink(agent),
          insertAsyncLink(agent),
          insertCustomLink(agent),
          startRootPath(agent),
          startPath(agent),
          startLinkedRootPath(agent),
          endPath(agent) {}

    ev::MethodEntryEventProvider methodEntry;
    ev::MethodExitEventProvider methodExit;
    ev::MethodExceptionEventProvider methodException;
    ev::LogEventProvider log;
    ev::ExceptionEventProvider exception;
    ev::ExceptionEventProviderWithErrorType exceptionWithErrorType;
    ev::InsertLinkEventProvider insertLink;
    ev::InsertAsyncLinkEventProvider insertAsyncLink;
    ev::InsertCustomLinkEventProvider insertCustomLink;
    ev::StartRootPathEventProvider startRootPath;
    ev::StartPathEventProvider startPath;
    ev::StartLinkedRootPathEventProvider startLinkedRootPath;
    ev::EndPathEventProvider endPath;
    ev::RuntimeSuspensionEventProvider runtimeSuspension;
    ev::ConnectionPoolEventProvider connectionPool;
    ev::AgentErrorEventProvider agentError;
    ev::UnregisterSubAgentEventProvider unregisterSubAgent;
    ev::WebserverMetricsEventProvider webserverMetrics;
    ev::DBStatementAggregateEventProvider dbStatementAggregate;
    ev::CompilationTimeEventProvider compilationTime;
    ev::CloudDetectedEventProvider cloudDetected;
    ev::RegisterSubAgentEventProvider registerSubAgent;
    ev::MetricsEventProvider metrics;
};

EventSender::EventSender(BaseAgent* agent, Configuration* configuration, SendStrategy* strategy)
    : Client(agent, configuration),
      agent_(agent),
      waits_(agent != nullptr ? agent->getWaitSettings() : WaitSettings()),
      clock_([] { return static_cast<int64_t>(apr_time_now()); }),
      master_(readMasterFlag(agent)),
      connected_(false),
      started_(false),
      shuttingDown_(false),
      skippedEvents_(0),
      skippedPathStarts_(0),
      captureEventStatistics_(0),
      skippedPathEndsLock_(new util::NonReentrantAtomicLock(getPool(), "skippedEventsLock")),
      eventQueueLock_(new util::NonReentrantAtomicLock(getPool(), "eventQueueLock")),
      pingCondition_(new util::Condition(getPool())),
      nativeCondition_(new util::Condition(getPool())),
      reconnectCondition_(new util::Condition(getPool())),
      pingBody_(*this, false),
      nativeBody_(*this, true),
      providers_(new Providers(agent)) {
    // Owning the strategy from the start deletes it if building the manager throws; without a
    // given strategy, a non-blocking one over this sender is used.
    std::unique_ptr<SendStrategy> owned(strategy);
    if (owned == nullptr) {
        owned.reset(new technology::shared::NonBlockingSendStrategy(this));
    }
    // Without a configuration, the parameter defaults stand.
    technology::shared::FixedSizeBufferManager::Parameters p;
    if (configuration != nullptr) {
        p.saturationPercent = configuration->getBufferSaturationThreshold();
        p.bufferSize = configuration->getBufferSize();
        p.bufferCount = configuration->getBuffers();
    }
    manager_.reset(new technology::shared::FixedSizeBufferManager(agent, owned.get(), p.saturationPercent,
                                                                  p.bufferSize, p.bufferCount));
    // strategy_ takes ownership only after the manager has received the raw pointer.
    strategy_ = std::move(owned);
    // From here on the sender is offered each buffer the manager frees.
    manager_->setBufferListener(this);
}

EventSender::~EventSender() {
    try {
        // Threads that still run would use what is deleted below.
        if (started_.load() && !shuttingDown_.load()) {
            // shutdown joins the timer threads and stops the manager before anything below is
            // freed.
            shutdown();
        }
    } catch (...) {
        // Nothing leaves a destructor; the handles below join what is left.
    }
    pingThread_.reset();
    nativeThread_.reset();
    // The manager goes before the strategy whose pointer it was given at construction.
    manager_.reset();
    strategy_.reset();
}

void EventSender::log(int level, const char* format, ...) {
    // Without an agent or a log, the message is dropped.
    util::Log* log = agent_ != nullptr ? agent_->getLog() : nullptr;
    if (log == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    log->vlog(level, format, args);
    va_end(args);
}

bool EventSender::isDebugShutdown() const { return agent_ != nullptr && agent_->isDebugShutdown(); }

// ---- the channel ----

int32_t EventSender::connect(int32_t mode) {
    try {
        // Cleared first, so isSending answers false while the connection is rebuilt.
        connected_.store(false);
        getConnection().setSocketTimeout(SOCKET_TIMEOUT);
        const int32_t status = Client::connect(mode);
        // The strategy is set up only after a successful connect, before the flag lets sending
        // begin.
        if (status == 0) {
            strategy_->init();
            connected_.store(true);
            log(util::Log::INFO, "Eventsender channel connected successfully");
        }
        // Threads start on the first connect whatever its status, so the timers run even when that
        // connect failed; an exception skips this step.
        if (mode == MODE_FIRST_CONNECT) {
            startThreads();
        }
        return status;
    } catch (const std::exception& e) {
        log(util::Log::WARNING, "Exception: %s", e.what());
        return STATUS_PROTOCOL;
    }
}

bool EventSender::isSending() { return connected_.load() && isActive() && getConnection().isConnected(); }

void EventSender::dropConnection() {
    connected_.store(false);
    getConnection().close();
}

int32_t EventSender::logOff(bool keepSocket, bool flush) {
    if (connected_.load()) {
        // The last ping and the end of stream are added and flushed only when the socket is to
        // close and a flush is asked for; the flush waits up to eventLogOffFlush.
        if (!keepSocket && flush) {
            addPingEvent();
            addEofEvent();
            if (isDebugShutdown()) {
                log(util::Log::DEBUG, "Trying to flush buffers for %ds",
                    static_cast<int>(waits_.eventLogOffFlush / MICROS_PER_SECOND));
            }
            manager_->flush(waits_.eventLogOffFlush);
        }
        // Cleared before the base log-off, so nothing afterwards counts as sending.
        connected_.store(false);
    }
    return Client::logOff(keepSocket, flush);
}

bool EventSender::addEofEvent() {
    // Ping and end of stream use -1 as sub-agent id and are built here rather than taken from the
    // provider set.
    const ev::EventSenderEOFEventProvider eof;
    return addEvent(eof, -1);
}

bool EventSender::addPingEvent() {
    const ev::PingEventProvider ping(agent_, this);
    return addEvent(ping, -1);
}

void EventSender::reconnectLoop() {
    // Runs until shutdown, or until the channel sends again.
    while (!isShuttingDown() && !isSending()) {
        try {
            // A signal (shutdown) only makes the loop look again.
            reconnectCondition_->wait(waits_.eventReconnectWait);
            if (isShuttingDown()) {
                break;
            }
            Client* main = agent_ != nullptr ? agent_->getMainClient() : nullptr;
            // Reconnecting needs the main client connected and this client active; otherwise the
            // loop waits another round.
            if (main == nullptr || !main->isConnectedLocked() || !isActive()) {
                continue;
            }
            InstrumentorClient* instrumentation = dynamic_cast<InstrumentorClient*>(main);
            // When the main client is an instrumentation client, its ping must answer 0 before a
            // reconnect is tried.
            if (instrumentation != nullptr && instrumentation->ping() != 0) {
                continue;
            }
            if (reconnect() != 0) {
                log(util::Log::WARNING, "Event channel reconnect failed: %s", getLastError().what());
            }
        } catch (const std::exception& e) {
            log(util::Log::WARNING, "Exception occurred during reconnect: %s", e.what());
        }
    }
}

// ---- events ----

void EventSender::countSkipped(apr_int32_t type) noexcept {
    // Lost path starts are counted apart from all other lost events.
    if (type == TYPE_START_ROOT_PATH || type == TYPE_START_PATH) {
        skippedPathStarts_.fetch_add(1);
    } else {
        skippedEvents_.fetch_add(1);
    }
}

bool EventSender::writeEvent(EventBuffer* buffer, const Payload& payload, apr_int32_t subAgentId) {
    const apr_int32_t type = payload.getProvider().getType();
    bool written = false;
    try {
        // The type int32 opens every event; finish later ORs the length into its top three bytes.
        buffer->putInt(type);
        if (master_) {
            buffer->putInt(subAgentId);
        }
        // A payload may answer false without throwing; both ways end in the release below.
        written = payload.write(*buffer, subAgentId);
    } catch (const std::exception& e) {
        log(util::Log::WARNING, "Exception occurred while processing EventType %d: %s Event will be skipped.", type,
            e.what());
    } catch (...) {
        // Said below, like any other event that could not be written.
        written = false;
    }
    // The buffer always goes back to the manager, either committed for sending or released, and
    // must not be used after this.
    if (written) {
        manager_->commit(buffer);
        return true;
    }
    log(util::Log::FINE, "(EventType %d) Message could not be written to Buffer - discarding.", type);
    countSkipped(type);
    manager_->release(buffer);
    return false;
}

bool EventSender::addEvent(const Provider& provider, apr_int32_t subAgentId) {
    return addEvent(QueuedPayload(provider), subAgentId);
}

bool EventSender::addEvent(const Payload& payload, apr_int32_t subAgentId) {
    // A provider that rejects the sub-agent id gives false without taking a buffer or counting a
    // skip.
    if (!payload.getProvider().acceptsSubAgentId(subAgentId)) {
        return false;
    }
    const apr_int32_t type = payload.getProvider().getType();
    EventBuffer* buffer = manager_->getBuffer(type);
    // No free buffer means the event is lost and counted; it is never waited for.
    if (buffer == nullptr) {
        log(util::Log::FINEST, "(EventType: %d) No Buffer available - discarding Message", type);
        countSkipped(type);
        return false;
    }
    return writeEvent(buffer, payload, subAgentId);
}

void EventSender::queueEvent(const Provider* provider, apr_int32_t subAgentId) {
    // Only the provider pointer is stored, so the provider must outlive its queue entry.
    util::AutoLock<util::Lock> guard(eventQueueLock_.get());
    eventQueue_.push_back(QueuedEvent{provider, subAgentId});
}

size_t EventSender::getQueuedEventCount() {
    util::AutoLock<util::Lock> guard(eventQueueLock_.get());
    return eventQueue_.size();
}

// The answer follows the listener rule: false leaves the buffer with the caller, and true means it
// was committed or released here.
bool EventSender::sendQueuedEvent(EventBuffer* buffer) {
    QueuedEvent entry;
    {
        util::AutoLock<util::Lock> guard(eventQueueLock_.get());
        if (eventQueue_.empty()) {
            return false;
        }
        // Last in, first out: the newest entry carries the freshest state.
        entry = eventQueue_.back();
        eventQueue_.pop_back();
    }
    const apr_int32_t type = entry.provider->getType();
    // During shutdown the popped entry is dropped, not put back, and the buffer stays with the
    // caller.
    if (isShuttingDown()) {
        if (isDebugShutdown()) {
            const char* name = type == TYPE_PING ? "Ping" : type == TYPE_BUFFER_STATISTICS ? "BufferStatistics" : "";
            log(util::Log::DEBUG, "Dropping %sEvent (event id: %d) during EventSender shutdown", name, type);
        }
        return false;
    }
    // A rejected sub-agent id still uses up the entry; the buffer is released, so the answer is
    // true.
    if (!entry.provider->acceptsSubAgentId(entry.subAgentId)) {
        manager_->release(buffer);
        return true;
    }
    writeEvent(buffer, QueuedPayload(*entry.provider), entry.subAgentId);
    return true;
}

void EventSender::addSkippedPathEnd(apr_int32_t tagId, apr_int32_t skippedEvents) {
    CallweaveSkippedEvents record;
    record.tagId = tagId;
    record.skippedEvents = skippedEvents;
    util::AutoLock<util::Lock> guard(skippedPathEndsLock_.get());
    skippedPathEnds_.add(record);
}

void EventSender::takeSkippedPathEnds(SkippedPathEnds& out) {
    // Copy and clear under one lock, so a record added meanwhile is neither lost nor taken twice.
    util::AutoLock<util::Lock> guard(skippedPathEndsLock_.get());
    for (const CallweaveSkippedEvents& record : skippedPathEnds_) {
        out.add(record);
    }
    skippedPathEnds_.clear();
}

// ---- the add operations ----

bool EventSender::addRuntimeSuspension(apr_int32_t subAgentId, apr_int64_t first, apr_int64_t second,
                                       apr_byte_t flag) {
    // The second time is raised to the first when it is smaller: first 100 and second 90 go out as
    // 100, 100.
    const ev::RuntimeSuspensionEventProvider::Arguments a{first, second > first ? second : first, flag};
    return addEvent(event::payload(providers_->runtimeSuspension, a), subAgentId);
}

bool EventSender::addInsertLink(apr_int32_t subAgentId, apr_int32_t tagId, apr_int32_t entryTagHopCount,
                                apr_byte_t taggingSensorId, apr_int64_t tickCount) {
    const ev::InsertLinkEventProvider::Arguments a{tagId, entryTagHopCount, -1, taggingSensorId, tickCount};
    return addInsertLink(subAgentId, a);
}

bool EventSender::addInsertLink(apr_int32_t subAgentId, const ev::InsertLinkEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->insertLink, a), subAgentId);
}

bool EventSender::addInsertAsyncLink(apr_int32_t subAgentId, const ev::InsertAsyncLinkEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->insertAsyncLink, a), subAgentId);
}

bool EventSender::addInsertCustomLink(apr_int32_t subAgentId, const ev::InsertCustomLinkEventProvider::Arguments& a) {
    ev::InsertCustomLinkEventProvider::Arguments withoutExit = a;
    // The custom link always goes out with exit hop count -1, whatever the caller set.
    withoutExit.exitTagHopCount = -1;
    return addEvent(event::payload(providers_->insertCustomLink, withoutExit), subAgentId);
}

bool EventSender::addStartRootPath(apr_int32_t subAgentId, apr_int32_t tagId, const TaggedString& tagInfo,
                                   apr_byte_t flag, apr_int32_t value, const TaggedString& text,
                                   apr_int64_t tickCount) {
    ev::StartRootPathEventProvider::Arguments a;
    a.tagId = tagId;
    a.tagInfo = tagInfo;
    a.flag = flag;
    a.value = value;
    a.text = text;
    a.tickCount = tickCount;
    // The short form sets every cross field to -1 and leaves the custom tag empty.
    for (apr_int32_t& cross : a.cross) {
        cross = -1;
    }
    a.customTag = TaggedString();
    return addStartRootPath(subAgentId, a);
}

bool EventSender::addStartRootPath(apr_int32_t subAgentId, const ev::StartRootPathEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->startRootPath, a), subAgentId);
}

bool EventSender::addStartPath(apr_int32_t subAgentId, const ev::StartPathEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->startPath, a), subAgentId);
}

bool EventSender::addStartLinkedRootPath(apr_int32_t subAgentId,
                                         const ev::StartLinkedRootPathEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->startLinkedRootPath, a), subAgentId);
}

bool EventSender::addEndPath(apr_int32_t subAgentId, const ev::EndPathEventProvider::Arguments& a) {
    if (addEvent(event::payload(providers_->endPath, a), subAgentId)) {
        return true;
    }
    // A lost end event, including one rejected for its sub-agent id, is kept with its tag and
    // count as a skipped path end.
    addSkippedPathEnd(a.tagId, a.skippedEvents);
    return false;
}

bool EventSender::addMethodEntry(apr_int32_t subAgentId, const ev::MethodEntryEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->methodEntry, a), subAgentId);
}

bool EventSender::addMethodExit(apr_int32_t subAgentId, const ev::MethodExitEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->methodExit, a), subAgentId);
}

bool EventSender::addMethodException(apr_int32_t subAgentId, const ev::MethodExceptionEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->methodException, a), subAgentId);
}

bool EventSender::addException(apr_int32_t subAgentId, const ev::ExceptionEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->exception, a), subAgentId);
}

bool EventSender::addExceptionWithErrorType(apr_int32_t subAgentId,
                                            const ev::ExceptionEventProviderWithErrorType::Arguments& a) {
    return addEvent(event::payload(providers_->exceptionWithErrorType, a), subAgentId);
}

bool EventSender::addLog(apr_int32_t subAgentId, const ev::LogEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->log, a), subAgentId);
}

bool EventSender::addConnectionPool(apr_int32_t subAgentId, const ev::ConnectionPoolEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->connectionPool, a), subAgentId);
}

bool EventSender::addAgentError(apr_int32_t subAgentId, const ev::AgentErrorEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->agentError, a), subAgentId);
}

bool EventSender::addCompilationTime(apr_int32_t subAgentId, const ev::CompilationTimeEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->compilationTime, a), subAgentId);
}

bool EventSender::addWebserverMetrics(apr_int32_t subAgentId, const ev::WebserverMetricsEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->webserverMetrics, a), subAgentId);
}

bool EventSender::addCloudDetected(apr_int32_t subAgentId, const TaggedString* cloud) {
    const ev::CloudDetectedEventProvider::Arguments a{cloud};
    return addEvent(event::payload(providers_->cloudDetected, a), subAgentId);
}

bool EventSender::addDBStatementAggregate(apr_int32_t subAgentId,
                                          const ev::DBStatementAggregateEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->dbStatementAggregate, a), subAgentId);
}

bool EventSender::addRegisterSubAgent(apr_int32_t subAgentId, apr_int16_t ccsid) {
    // The event carries the agent properties, so without them nothing is written.
    const util::Properties* properties = agent_ != nullptr ? agent_->getProperties() : nullptr;
    if (properties == nullptr) {
        log(util::Log::WARNING, "Failed to register subAgent %08x: no agent properties defined!",
            static_cast<unsigned>(subAgentId));
        return false;
    }
    const ev::RegisterSubAgentEventProvider::Arguments a{properties, ccsid};
    return addEvent(event::payload(providers_->registerSubAgent, a), subAgentId);
}

bool EventSender::addUnregisterSubAgent(apr_int32_t subAgentId) {
    return addEvent(providers_->unregisterSubAgent, subAgentId);
}

bool EventSender::addMetrics(apr_int32_t subAgentId, const ev::MetricsEventProvider::Arguments& a) {
    return addEvent(event::payload(providers_->metrics, a), subAgentId);
}

// ---- threads ----

bool EventSender::addPingTimerRunnable(util::Runnable* runnable) {
    // Runnables register only before the threads start, because the threads read these lists
    // without a lock.
    if (started_.load()) {
        return false;
    }
    pingRunnables_.push_back(runnable);
    return true;
}

bool EventSender::addNativeTimerRunnable(util::Runnable* runnable) {
    if (started_.load()) {
        return false;
    }
    nativeRunnables_.push_back(runnable);
    return true;
}

void EventSender::startThreads() {
    // exchange lets only the first call through.
    if (started_.exchange(true)) {
        return;
    }
    // The manager starts before either timer thread can add events.
    manager_->start();
    const uint64_t stackSize = util::getAgentThreadStackSize();
    std::unique_ptr<util::AprThread> ping(new util::AprThread(&pingBody_, nullptr, getPool()));
    ping->start(stackSize);
    pingThread_ = std::move(ping);
    std::unique_ptr<util::AprThread> native(new util::AprThread(&nativeBody_, nullptr, getPool()));
    native->start(stackSize);
    nativeThread_ = std::move(native);
}

EventSender::TimerStep EventSender::nextTimerStep(int64_t start, int64_t nextRun, bool hasNextRun,
                                                  int64_t period) noexcept {
    TimerStep step;
    step.drift = 0;
    if (hasNextRun && period > 0) {
        // drift is how far this tick started from its planned time, folded into the range of half
        // a period either way, so runs stay on the grid. Period 1000, planned 5000: a start at
        // 5030 gives drift 30, wait 970, next 6000. At 5900, drift 900 becomes -100, wait 1100,
        // next 7000. At 4980 the remainder is -20, wait 1020, next 6000.
        int64_t drift = (start - nextRun) % period;
        if (drift > period / 2) {
            drift -= period;
        } else if (drift < -(period / 2)) {
            drift += period;
        }
        step.drift = drift;
    }
    // The first tick has no plan, so drift is 0 and the wait is a full period.
    step.wait = period - step.drift;
    step.nextRun = start + step.wait;
    return step;
}

void* EventSender::TimerRunnable::run(apr_thread_t*, void*) {
    try {
        util::CpuConsumption* cpu = sender_.agent_ != nullptr ? sender_.agent_->getCpuConsumption() : nullptr;
        if (cpu != nullptr) {
            cpu->setThreadDescription(native_ ? "nativeTimer" : "pingTimer");
        }
        // The native start and end hooks run only on the native thread; an exception skips the end
        // hook.
        if (native_) {
            sender_.onNativeTimerStart();
            sender_.log(util::Log::FINE, "Timer thread started.");
        } else {
            sender_.log(util::Log::FINE, "Ping thread started.");
        }
        sender_.runTimerThread(native_);
        if (native_) {
            sender_.onNativeTimerEnd();
        }
    } catch (const std::exception& e) {
        // Every exception stops here, so none leaves the thread function.
        sender_.log(util::Log::WARNING, "Caught exception at %s:%i - %s", __FILE__, __LINE__, e.what());
    } catch (...) {
        sender_.log(util::Log::WARNING, "Caught exception at %s:%i - %s", __FILE__, __LINE__, "unknown");
    }
    return nullptr;
}

void EventSender::runTimerThread(bool native) {
    util::Log* logger = agent_ != nullptr ? agent_->getLog() : nullptr;
    if (logger != nullptr && (logger->isEnabled(util::Log::FINE) || agent_->isDebugThreadStart())) {
        logger->log(util::Log::INFO, "Native timer thread started.");
    }
    util::Condition& condition = native ? *nativeCondition_ : *pingCondition_;
    const std::vector<util::Runnable*>& runnables = native ? nativeRunnables_ : pingRunnables_;
    util::CpuConsumption* cpu = agent_ != nullptr ? agent_->getCpuConsumption() : nullptr;
    const int64_t period = waits_.eventTimerPeriod;
    int64_t wait = period;
    int64_t nextRun = 0;
    bool hasNextRun = false;
    while (!isShuttingDown() && isActive()) {
        // A true answer, such as a signal from shutdown, does no work and only rechecks the loop
        // condition; a timeout is the tick.
        if (condition.wait(wait)) {
            if (isDebugShutdown()) {
                log(util::Log::DEBUG, "Shutting down thread: %d", native ? 1 : 0);
            }
            continue;
        }
        if (cpu != nullptr) {
            cpu->sampleCurrentThread();
        }
        // start is read before the runnables run, so their run time does not shift the schedule.
        const int64_t start = clock_();
        if (native) {
            onNativeTimerTick();
        }
        // Runnables get the sender as their argument and run only while the channel sends; the
        // ticks go on either way.
        if (isSending()) {
            for (util::Runnable* runnable : runnables) {
                runnable->run(nullptr, this);
            }
        }
        const TimerStep step = nextTimerStep(start, nextRun, hasNextRun, period);
        if (hasNextRun && agent_ != nullptr && agent_->isDebugEvents()) {
            log(util::Log::DEBUG, "EventSender::runTimerThread: start=%ld nextRun=%ld drift=%ld",
                static_cast<long>(start), static_cast<long>(nextRun), static_cast<long>(step.drift));
        }
        wait = step.wait;
        nextRun = step.nextRun;
        hasNextRun = true;
    }
}

void EventSender::stopTimerThread(std::unique_ptr<util::AprThread>& thread, util::Condition& condition,
                                  const char* name) {
    if (thread == nullptr || !thread->isStarted()) {
        return;
    }
    const bool debug = isDebugShutdown();
    if (debug) {
        log(util::Log::DEBUG, "Waiting for EventSender %s to exit", name);
    }
    // The signal wakes the wait, so the thread sees shutdown at once instead of after a period.
    condition.signal();
    thread->join();
    thread.reset();
    if (debug) {
        log(util::Log::DEBUG, "Waiting for EventSender %s to exit: done", name);
    }
}

void EventSender::shutdown() {
    if (shuttingDown_.exchange(true)) {
        return;
    }
    log(util::Log::FINE, "Shutting down EventSender");
    // Wakes the reconnect loop so it can leave.
    reconnectCondition_->signal();
    // The timers stop before the manager shuts down, so no runnable runs during or after that.
    stopTimerThread(nativeThread_, *nativeCondition_, "timerThread");
    stopTimerThread(pingThread_, *pingCondition_, "pingThread");
    const bool debug = isDebugShutdown();
    if (debug) {
        log(util::Log::DEBUG, "Waiting for BufferManager to shutdown");
    }
    manager_->shutdown();
    if (debug) {
        log(util::Log::DEBUG, "Waiting for BufferManager to shutdown: done");
    }
    // If the channel is still connected, this adds the last ping and the end of stream and flushes
    // them.
    logOff(false, true);
}

void EventSender::sendEofAndWaitForDisconnect(int64_t timeoutMicros) {
    if (!isSending()) {
        log(util::Log::WARNING, "EventSender no longer connected, EOF event cannnot be sent anymore");
        return;
    }
    addEofEvent();
    // The manager gets the flush deadline, then the loop polls until isSending turns false or the
    // time runs out: a timeout of 5 s with a 100 ms poll means at most 50 sleeps.
    manager_->setPendingFlush(timeoutMicros);
    int64_t waited = 0;
    while (waited < timeoutMicros && isSending()) {
        apr_sleep(static_cast<apr_interval_time_t>(waits_.eventDisconnectPoll));
        waited += waits_.eventDisconnectPoll;
    }
    // Still sending after the timeout, so this side disconnects.
    if (isSending()) {
        log(util::Log::WARNING, "Failed to disconnect EventSender in time, Agent could not log off properly");
        disconnect();
    }
}

}  // namespace communication
}  // namespace agent
