/*
 * Runs the agent's instrumentation channel to a collector: it connects with retries inside a time
 * budget, finishes the handshake and keeps the link alive from a background monitor thread. The
 * handshake swaps clock values, reads the collector's properties, applies buffer settings from
 * them, sends updated properties back and replays any stored recovery bitsets. While connected,
 * the monitor pings every third round. When it is not connected, it disconnects the dependent
 * channels, picks the next collector or collector group from the shared retry counter, and calls
 * reconnect. retryCount_, collectorSwitchCount_ and recoveryRequired_ are shared by the monitor,
 * reconnect, startMonitor and logOffFromServer. A value of -1 in retryCount_ makes the monitor's
 * next disconnected round mark recovery as required without moving to another collector. Request
 * methods write a request id and their arguments, flush, and most of them then read one int reply.
 */
#include "agent/InstrumentorClient.h"

#include <apr_time.h>

#include <cstdarg>
#include <cstring>
#include <new>

#include "agent/BaseAgent.h"
#include "agent/BuildInfo.h"
#include "agent/Controller.h"
#include "agent/Configuration.h"
#include "agent/LoadBalancingClient.h"
#include "agent/communication/EventSender.h"
#include "metrics/CpuConsumption.h"
#include "technology/shared/FixedSizeBufferManager.h"
#include "technology/shared/RecoveryInformation.h"
#include "util/AutoLock.h"
#include "util/Bitset.h"
#include "util/Log.h"
#include "util/Platform.h"
#include "util/Properties.h"
#include "util/TimeProvider.h"

namespace agent {

namespace {

// apr_time_t counts microseconds, so this turns the connect budget into whole seconds for the log
// line.
const int64_t MICROS_PER_SECOND = 1000000;
// A configured value equal to one of these defaults is taken as not set, which lets the
// collector's handshake properties replace it in applyBufferSettings.
const int32_t DEFAULT_SATURATION_THRESHOLD = 80;
const int32_t DEFAULT_BUFFER_SIZE = 96;
const int32_t DEFAULT_BUFFER_COUNT = 100000;
// What each buffer costs besides its data.
const int64_t BUFFER_OVERHEAD = 24;
// The text of request 28's query form travels with an int16 length that counts 6 more bytes.
const int32_t MAX_QUERY_TEXT = 0x7FFF - 6;
// Returned by stopMonitor when no monitor thread is running.
const apr_status_t STATUS_NO_THREAD = 20012;
// Returned by reconnect when connect throws instead of returning a status.
const int32_t STATUS_RECONNECT_EXCEPTION = 20014;

// printf-style formatting into a util::String, used to build property values.
util::String formatted(const char* format, ...) {
    util::String text;
    va_list args;
    va_start(args, format);
    text.vformat(format, args);
    va_end(args);
    return text;
}

}  // namespace

// The wake-up condition and the monitor thread are later allocated from threadPool_ in
// startMonitor, so this pool must outlive both of them.
InstrumentorClient::InstrumentorClient(BaseAgent* agent, Configuration* configuration)
    : Client(agent, configuration),
      recoveryEnabled_(false),
      retryCount_(0),
      collectorSwitchCount_(0),
      recoveryRequired_(false),
      pingRound_(0),
      cpuReportRound_(0),
      stop_(false) {
    threadPool_.reset(new util::AprPool(getPool(), "IncstrumentorClient_mpThreadMemoryPool"));
}

// Logs off for shutdown and stops the monitor first, without signalling it. It then releases the
// thread and the condition before threadPool_, which they were allocated from.
InstrumentorClient::~InstrumentorClient() {
    try {
        logOffFromServer(LOGOFF_SHUTDOWN, false, true, false);
    } catch (const std::exception& e) {
        // Errors are only logged, so no exception leaves the destructor.
        util::Log::logTo(getLog(), util::Log::WARNING, "Caught exception at %s:%i - %s", __FILE__, __LINE__, e.what());
    }
    monitor_.reset();
    wakeUp_.reset();
    threadPool_.reset();
}

// Writes only when a log exists and handshake debugging is on; otherwise the arguments are never
// formatted.
void InstrumentorClient::logDebug(const char* format, ...) {
    util::Log* log = getLog();
    if (log == nullptr || !isDebugHandshake()) {
        return;
    }
    va_list args;
    va_start(args, format);
    log->vlog(util::Log::DEBUG, format, args);
    va_end(args);
}

// Sends the handshake property block: an int count followed by each property. Entries are added in
// order: fixed agent facts, recovery flags, the subclass hook, the agent's own properties, then
// pending debug flags and agent options.
void InstrumentorClient::sendHandshakeProperties(int32_t mode) {
    BaseAgent* agent = getAgent();
    util::Log* log = getLog();
    util::Properties set(getPool(), "InstrumentorClient_handshake");
    set.setProperty("agent.instrumentationState",
                    formatted("%i", agent != nullptr ? agent->getInstrumentationState() : -1));
    set.setProperty("agent.bootstrap",
                    BuildInfo::isBootstrapped() ? BuildInfo::getBootstrapVersionString() : util::String("not bootstrapped"));
    if (log != nullptr && agent != nullptr) {
        char stamp[64];
        // apr_time_t counts microseconds, so the factor 1000 turns the millisecond start time into
        // the unit formatTimestamp takes.
        log->formatTimestamp(stamp, sizeof(stamp), static_cast<apr_time_t>(agent->getStartTime()) * 1000);
        set.setProperty("agent.startuptime", stamp);
    }
    set.setProperty("agent.build.platform", formatted("%s %s %d-bit", BuildInfo::getOsName(),
                                                      BuildInfo::getArchitecture(), BuildInfo::getBits()));
    set.setProperty("agent.build.date", __DATE__);
    if (log != nullptr) {
        // A recorded log error is reported in place of the log file name.
        const util::String lastError = log->getLastError();
        set.setProperty("agent.logFileLocation", lastError.isEmpty() ? log->getFileName() : lastError);
    }
    // Only a reconnect reports whether recovery is enabled; recoveryrequired is sent whenever the
    // flag is set.
    if (mode == MODE_RECONNECT) {
        set.setProperty("agent.recoveryenabled", isRecoveryEnabled() ? "true" : "false");
    }
    if (isRecoveryRequired()) {
        set.setProperty("agent.recoveryrequired", "true");
    }
    // Lets a subclass add entries; the default at the end of the file adds none.
    addHandshakeProperties(mode, &set);
    if (agent != nullptr && agent->getProperties() != nullptr) {
        set.putAll(*agent->getProperties());
    }
    Configuration* configuration = getConfiguration();
    if (configuration != nullptr) {
        set.putAll(configuration->getDebugFlags().getPendingProperties());
        set.putAll(configuration->getAgentOptions().getPendingProperties());
    }
    // The count must equal the number of properties sendProperties writes, because the collector
    // reads exactly that many.
    getConnection().writeInt(static_cast<int32_t>(set.size()));
    sendProperties(&set);
}

// Lets the collector's handshake properties change the saturation threshold, buffer size and
// buffer count, but only where the configuration still holds the default. For example, a
// configured size of 128 is kept whatever the collector sends. Rejected values are logged and the
// current setting stays.
void InstrumentorClient::applyBufferSettings(const util::Properties& properties) {
    Configuration* configuration = getConfiguration();
    if (configuration == nullptr) {
        return;
    }
    util::Log* log = getLog();
    // Each value counts only when the collector sent it; a missing or unreadable one keeps
    // the default without a word.
    const int32_t threshold = properties.getInt("agent.buffersaturationthreshold", DEFAULT_SATURATION_THRESHOLD);
    // A threshold of 150 from the collector is logged and ignored, leaving 80. A threshold of 60
    // is applied. A collector value equal to 80 changes nothing.
    if (configuration->getBufferSaturationThreshold() == DEFAULT_SATURATION_THRESHOLD &&
        threshold != DEFAULT_SATURATION_THRESHOLD) {
        if (threshold >= 1 && threshold <= 100) {
            configuration->setBufferSaturationThreshold(threshold);
        } else {
            util::Log::logTo(log, util::Log::WARNING,
                             "Ignoring buffer saturation threshold %d from the collector (1 to 100), keeping %d",
                             threshold, DEFAULT_SATURATION_THRESHOLD);
        }
    }
    // Non-default values came from the agent's own configuration, so the collector's value is not
    // even read for them.
    const bool sizeIsDefault = configuration->getBufferSize() == DEFAULT_BUFFER_SIZE;
    const bool countIsDefault = configuration->getBuffers() == DEFAULT_BUFFER_COUNT;
    const int32_t size = sizeIsDefault ? properties.getInt("agent.buffersize", DEFAULT_BUFFER_SIZE)
                                       : configuration->getBufferSize();
    const int32_t count = countIsDefault ? properties.getInt("agent.buffercount", DEFAULT_BUFFER_COUNT)
                                         : configuration->getBuffers();
    // For a value that kept its configured setting these checks only matter to the warnings below,
    // which fire only for values taken from the collector.
    bool sizeOk = size > 0 && size <= configuration->getMaxBufferSize();
    bool countOk = count > 0 && count <= configuration->getMaxBuffers();
    if (sizeIsDefault && !sizeOk) {
        util::Log::logTo(log, util::Log::WARNING, "Ignoring buffer size %d from the collector (1 to %d), keeping %d",
                         size, configuration->getMaxBufferSize(), DEFAULT_BUFFER_SIZE);
    }
    if (countIsDefault && !countOk) {
        util::Log::logTo(log, util::Log::WARNING, "Ignoring buffer count %d from the collector (1 to %d), keeping %d",
                         count, configuration->getMaxBuffers(), DEFAULT_BUFFER_COUNT);
    }
    // Each value falls back to the current setting when it was not the default or failed its range
    // check.
    const int32_t newSize = sizeIsDefault && sizeOk ? size : configuration->getBufferSize();
    const int32_t newCount = countIsDefault && countOk ? count : configuration->getBuffers();
    // With nothing changed there is no memory check and no write.
    if (newSize == configuration->getBufferSize() && newCount == configuration->getBuffers()) {
        return;
    }
    // Both factors are below 2^31: the product fits into 64 bits.
    const int64_t memory = static_cast<int64_t>(newCount) * (static_cast<int64_t>(newSize) + BUFFER_OVERHEAD);
    // Over the limit, size and count are rejected together, so the pair never changes halfway.
    if (memory > configuration->getMaxBufferMemory()) {
        util::Log::logTo(log, util::Log::WARNING,
                         "Ignoring %d buffers of %d bytes from the collector: more than %ld bytes, keeping %d buffers "
                         "of %d bytes",
                         newCount, newSize, static_cast<long>(configuration->getMaxBufferMemory()),
                         configuration->getBuffers(), configuration->getBufferSize());
        return;
    }
    // Size and count are written only after the memory check has passed for both.
    configuration->setBufferSize(newSize);
    configuration->setBuffers(newCount);
}

// Runs after the base handshake exchange when the agent has a time provider; otherwise only the
// base class handles it. The order of reads and writes must match the collector's. On a first
// connect it reads the timer kind, then the counter. It always sends the frequency, then the tick
// count. After that it runs the base handshake, reads the collector's properties, sends a property
// update and replays the bitsets. It returns 0, and a property read failure is rethrown.
int32_t InstrumentorClient::finishHandshake(int32_t mode) {
    BaseAgent* agent = getAgent();
    if (agent == nullptr || agent->getTimeProvider() == nullptr) {
        return Client::finishHandshake(mode);
    }
    util::SocketConnection& c = getConnection();
    util::TimeProvider* clock = agent->getTimeProvider();
    if (mode == MODE_FIRST_CONNECT) {
        const int32_t kind = c.readInt();
        const int32_t counter = c.readInt();
        // Kind 0 with a timer already selected keeps the current selection; any other kind, or no
        // timer selected yet, reinitialises the timer.
        if (kind != 0 || clock->getSelectedKind() == 0) {
            agent->initTimer(kind, counter);
        }
    }
    const int64_t frequency = clock->getFrequency();
    // Ticks and nanoseconds are sampled one after the other and stored together, so the agent can
    // relate the tick count it sent to wall time.
    const int64_t ticks = clock->getTickCount();
    const int64_t nanos = clock->getCurrentTimeNanos();
    logDebug("InstrumentorClient::finishHandshake: sending %ld %ld", static_cast<long>(frequency),
             static_cast<long>(ticks));
    c.writeLong(frequency);
    c.writeLong(ticks);
    c.flush();
    agent->setHandshakeTicks(ticks);
    agent->setHandshakeTimeNanos(nanos);

    Client::finishHandshake(mode);
    // An agent state still at -1 is stored as 0 once the handshake has passed this point.
    if (agent->getInstrumentationState() == -1) {
        agent->storeInstrumentationState(0);
    }

    util::Properties set(getPool(), "InstrumentorClient_collectorProperties");
    // The failure is logged and rethrown, so the caller sees the handshake fail.
    try {
        readProperties(&set);
    } catch (const util::ConnectionError&) {
        util::Log::logTo(getLog(), util::Log::SEVERE, "InstrumentorClient::readProperties(): Error reading properties");
        throw;
    }
    // Recovery stays disabled when the collector does not send the flag.
    setRecoveryEnabled(set.getBool("agent.recoveryenabled", false));
    applyBufferSettings(set);

    // The collector's own property set is extended with the agent state and clock facts, merged
    // into the agent's properties and sent back as an update.
    set.setProperty("agent.instrumentationState", formatted("%i", agent->getInstrumentationState()));
    const char* timer = util::TimeProvider::getTimerName(clock->getSelectedKind());
    set.setProperty("clock.timer", timer != nullptr ? timer : "");
    set.setProperty("clock.ishires", clock->isHighResolution() ? "true" : "false");
    // The frequency is printed unsigned.
    set.setProperty("clock.frequency", formatted("%lu", static_cast<unsigned long>(frequency)));
    if (agent->getProperties() != nullptr) {
        agent->getProperties()->putAll(set);
    }
    sendPropertyUpdate(&set);

    technology::shared::RecoveryInformation* recovery = agent->getRecoveryInformation();
    if (recovery != nullptr) {
        // Stored bitsets are replayed in this fixed order. Each is preceded by its request id, and
        // kinds with no stored bitset are skipped.
        static const int ORDER[] = {2, 1, 3, 0};
        for (int kind : ORDER) {
            const Bitset* bits = recovery->getBitset(kind);
            if (bits != nullptr) {
                c.writeInt(REQUEST_BITSET_AFTER_HANDSHAKE);
                sendBitset(static_cast<uint8_t>(kind), *bits, false);
            }
        }
    }
    util::Log::logTo(getLog(), util::Log::INFO, "Instrumentation channel connected successfully");
    return 0;
}

// Never returns true. It returns false when there are zero or one collector groups, or when the
// switch count now exceeds the group count. Otherwise it throws a ConnectionError with
// STATUS_NEXT_COLLECTOR, formatted with the current collector, the switch number and the group
// count, so the format needs %s, %i and %i. With 3 groups, switches 1 to 3 throw and the 4th
// returns false. The count is reset by a successful reconnect and by startMonitor.
bool InstrumentorClient::switchCollector(const char* format) {
    Configuration* configuration = getConfiguration();
    const int32_t groups = configuration != nullptr ? static_cast<int32_t>(configuration->getCollectorGroups().size()) : 0;
    if (groups <= 1) {
        return false;
    }
    const int32_t switches = incrementCollectorSwitchCount();
    if (switches > groups) {
        return false;
    }
    throw util::ConnectionError(STATUS_NEXT_COLLECTOR, format, configuration->getCurrentCollector().toString().c_str(),
                                switches, groups);
}

// Handles the handshake responses specific to instrumentation and passes every other code to
// Client.
void InstrumentorClient::handleHandshakeResponse(int32_t code) {
    static const char* const GOT = "InstrumentorClient::handleHandshakeResponse: got %s";
    util::Log* log = getLog();
    BaseAgent* agent = getAgent();
    switch (code) {
        case RESPONSE_NEEDRECOVERYINFO:
            logDebug(GOT, "RESPONSE_NEEDRECOVERYINFO");
            util::Log::logTo(log, util::Log::FINE, "Instrumentation channel: Sending recovery info to Server.");
            sendRecoveryInfo();
            return;
        case RESPONSE_RECOVERY:
            logDebug(GOT, "RESPONSE_RECOVERY");
            util::Log::logTo(log, util::Log::FINE, "Instrumentation channel: Receiving recovery data from Server.");
            receiveRecoveryInfo();
            return;
        case RESPONSE_NORECOVERY:
            logDebug(GOT, "RESPONSE_NORECOVERY");
            return;
        case RESPONSE_LOWMEMORY:
            logDebug(GOT, "RESPONSE_LOWMEMORY");
            // A thrown switch aborts this handshake so the caller can try the next group. Only
            // when switching is exhausted does the agent start without instrumentation.
            if (!switchCollector("Received 'low memory' response from Collector %s, trying to reconnect to next one "
                                 "(%i/%i)")) {
                util::Log::logTo(log, util::Log::WARNING,
                                 "Starting without instrumentation due to low memory on collector side.");
                if (agent != nullptr) {
                    agent->setInstrumentationState(4);
                }
            }
            return;
        case RESPONSE_NO_PROFILE_MATCH:
            logDebug(GOT, "RESPONSE_NO_PROFILE_MATCH");
            util::Log::logTo(log, util::Log::WARNING,
                             "Starting without instrumentation, agent did not match a system profile.");
            if (agent != nullptr) {
                agent->setInstrumentationState(2);
            }
            return;
        case RESPONSE_AGENT_LIMIT_REACHED:
            logDebug(GOT, "RESPONSE_AGENT_LIMIT_REACHED");
            if (!switchCollector("Received 'agent limit reached' response from Collector %s, trying to reconnect to "
                                 "next one (%i/%i)")) {
                util::Log::logTo(log, util::Log::WARNING,
                                 "Starting without instrumentation as the agent limit of the collector has been "
                                 "reached.");
                if (agent != nullptr) {
                    agent->setInstrumentationState(10);
                }
            }
            return;
        default:
            // Every code not listed above goes to Client.
            Client::handleHandshakeResponse(code);
    }
}

// Reconnects through the base connect and turns its status into counter changes for the monitor.
// Success resets all three shared values. STATUS_NEXT_COLLECTOR sets retryCount_ to -1, advances
// the group and marks recovery as required. Any other status counts one retry. Exceptions become
// STATUS_RECONNECT_EXCEPTION, so the monitor loop keeps running.
int32_t InstrumentorClient::reconnect() {
    Configuration* configuration = getConfiguration();
    try {
        if (configuration != nullptr) {
            util::Log::logTo(getLog(), util::Log::FINE, "InstrumentorClient: reconnecting to: %s",
                             configuration->getCurrentCollector().toString().c_str());
        }
        const int32_t status = connect(MODE_RECONNECT);
        if (status == 0) {
            retryCount_.store(0);
            collectorSwitchCount_.store(0);
            recoveryRequired_.store(false);
        } else if (status == STATUS_NEXT_COLLECTOR) {
            // The -1 makes the monitor's next round reconnect to the newly chosen group as it
            // stands, instead of also advancing the collector.
            retryCount_.store(-1);
            if (configuration != nullptr) {
                configuration->nextCollectorGroup();
            }
            recoveryRequired_.store(true);
        } else {
            const int32_t retries = ++retryCount_;
            // A failed retry is logged at FINE while the client is active and at WARNING
            // otherwise.
            util::Log::logTo(getLog(), isActive() ? util::Log::FINE : util::Log::WARNING,
                             "Instrumentation channel reconnect failed: %s (%d retries)", getLastError().what(), retries);
        }
        return status;
    } catch (const std::exception& e) {
        util::Log::logTo(getLog(), util::Log::WARNING, "Exception occurred during reconnect: %s", e.what());
        return STATUS_RECONNECT_EXCEPTION;
    }
}

// Tries the first connect until success, refusal, inactivity, shutdown or the end of the budget,
// and returns 1 in every case. The budget is the configured connect wait minus any wait already
// consumed. For example, 60,000,000 µs minus 15,000,000 µs leaves 45,000,000 µs, logged as 45
// seconds. A consumed wait of 70,000,000 µs clamps the budget to 0. The deadline is checked only
// after the sleep, so even a zero budget makes one attempt and one sleep.
int32_t InstrumentorClient::connectWithRetry(StopCondition* stop) {
    util::Log* log = getLog();
    BaseAgent* agent = getAgent();
    Configuration* configuration = getConfiguration();
    int64_t budget = configuration != nullptr ? configuration->getConnectWait() : 0;
    if (BuildInfo::hasWaitConsumed()) {
        budget -= BuildInfo::getWaitConsumed();
        if (budget < 0) {
            budget = 0;
        }
    }
    util::Log::logTo(log, util::Log::INFO, "Trying to connect to Server/Collector for up to %ld seconds",
                     static_cast<long>(budget / MICROS_PER_SECOND));
    if (agent != nullptr) {
        try {
            // Load-balancing data is read before the first attempt. A failure there is only
            // logged, and connecting goes ahead.
            LoadBalancingClient balancing(agent);
            balancing.readLoadBalancing(true);
        } catch (const std::exception& e) {
            util::Log::logTo(log, util::Log::WARNING, "Caught exception at %s:%i - %s", __FILE__, __LINE__, e.what());
        }
    }
    const WaitSettings waits = agent != nullptr ? agent->getWaitSettings() : WaitSettings();
    const apr_time_t deadline = apr_time_now() + budget;
    int32_t status = 0;
    for (;;) {
        status = connect(MODE_FIRST_CONNECT);
        // A shutdown overrides even a successful connect: the status is forced nonzero, so the
        // failure path below runs.
        if (stop != nullptr && stop->isShuttingDown()) {
            setLastError(util::ConnectionError(static_cast<int>(APR_EGENERAL), "%s", "Shutting down the agent"));
            if (status == 0) {
                status = static_cast<int32_t>(APR_EGENERAL);
            }
            break;
        }
        if (status == 0 || status == STATUS_REFUSED || !isActive()) {
            break;
        }
        // After STATUS_MAIN_CLIENT_DOWN the loop waits for the separate refusal interval instead
        // of the normal retry interval.
        apr_sleep(status == STATUS_MAIN_CLIENT_DOWN ? waits.connectRetryAfterRefusal : waits.connectRetry);
        if (apr_time_now() >= deadline) {
            break;
        }
    }
    if (status == 0) {
        util::Log::logTo(log, util::Log::FINE, "Native Agent registered with Server/Collector %s:%i",
                         getConnection().getHost(), static_cast<int>(getConnection().getPort()));
        // The caller gets 1 on success and on failure alike; the outcome shows only in the log and
        // the instrumentation state.
        return 1;
    }
    util::Log::logTo(log, util::Log::SEVERE, "%s", getLastError().what());
    const char* suffix = "";
    if (agent != nullptr) {
        // State 0 is stored first. State 1 is set only when the agent may run without
        // instrumentation, and that case also adds the log suffix.
        agent->storeInstrumentationState(0);
        if (agent->mayRunWithoutInstrumentation()) {
            suffix = ", CONTINUING WITHOUT INSTRUMENTATION.";
            agent->setInstrumentationState(1);
        }
    }
    util::Log::logTo(log, util::Log::WARNING, "Unable to register with Server/Collector%s", suffix);
    return 1;
}

// Starts the monitor thread once; a second call while it exists does nothing. On an APR error the
// thread handle is dropped and the status returned, while wakeUp_ stays allocated.
apr_status_t InstrumentorClient::startMonitor() {
    if (monitor_ != nullptr) {
        return APR_SUCCESS;
    }
    try {
        wakeUp_.reset(new util::Condition(threadPool_->getPool()));
        stop_.store(false);
        // Set before the thread runs, so a log-off that asks it to switch groups is not undone.
        retryCount_.store(0);
        collectorSwitchCount_.store(0);
        monitor_.reset(new util::AprThread(this, nullptr, threadPool_->getPool()));
        monitor_->start(util::getAgentThreadStackSize());
    } catch (const util::AprException& e) {
        monitor_.reset();
        return e.getStatus();
    }
    return APR_SUCCESS;
}

// stop_ is set before the signal, so a monitor woken out of its wait sees it and leaves the loop.
// The thread is joined before the thread and condition are freed. A join error is only logged, and
// the handles are still released.
apr_status_t InstrumentorClient::stopMonitor() {
    if (monitor_ == nullptr) {
        return STATUS_NO_THREAD;
    }
    util::Log::logTo(getLog(), util::Log::FINE, "Stopping background monitoring of instrumentation channel...");
    stop_.store(true);
    wakeUp_->signal();
    try {
        monitor_->join();
    } catch (const util::AprException& e) {
        util::Log::logTo(getLog(), util::Log::WARNING, "Caught exception at %s:%i - %s", __FILE__, __LINE__, e.what());
    }
    monitor_.reset();
    wakeUp_.reset();
    util::Log::logTo(getLog(), util::Log::FINE, "Background monitoring of instrumentation channel stopped");
    return APR_SUCCESS;
}

// Drops the channels that depend on this connection: pending-event discarding is switched off
// before the event sender disconnects, then the controller is logged off.
void InstrumentorClient::disconnectDependants() {
    BaseAgent* agent = getAgent();
    communication::EventSender* sender = agent != nullptr ? agent->getEventSender() : nullptr;
    if (sender != nullptr) {
        if (sender->getBufferManager() != nullptr) {
            sender->getBufferManager()->setDiscardPending(false);
        }
        sender->disconnect();
    }
    // The controller's channel goes to the same collector: it reconnects with this one.
    Controller* controller = agent != nullptr ? agent->getController() : nullptr;
    if (controller != nullptr) {
        controller->logOffClient();
    }
}

// Thread entry point: any exception from the monitor loop is logged, so none leaves the thread.
void* InstrumentorClient::run(apr_thread_t* /*thread*/, void* /*argument*/) {
    try {
        runMonitor();
    } catch (const std::exception& e) {
        util::Log::logTo(getLog(), util::Log::SEVERE, "Caught exception at %s:%i - %s", __FILE__, __LINE__, e.what());
    } catch (...) {
        util::Log::logTo(getLog(), util::Log::SEVERE, "Caught exception at %s:%i - %s", __FILE__, __LINE__, "unknown");
    }
    return nullptr;
}

// Runs one round per wait until the client is inactive or stop_ is set. While connected, it pings
// every third round. While disconnected, it chooses where to reconnect from retryCount_ and calls
// reconnect. After each round it samples CPU and waits for a signal or the round time.
void InstrumentorClient::runMonitor() {
    util::Log* log = getLog();
    BaseAgent* agent = getAgent();
    Configuration* configuration = getConfiguration();
    const bool debugCpu = configuration != nullptr && configuration->getDebugFlags().debugLogInternalCPUMetricsNative;
    if (log != nullptr && (log->isEnabled(util::Log::FINE) || debugCpu)) {
        log->log(util::Log::INFO, "InstrumentorClient: thread started");
    }
    util::CpuConsumption* cpu = agent != nullptr ? agent->getCpuConsumption() : nullptr;
    if (cpu != nullptr) {
        cpu->setThreadDescription("instrumentor");
    }
    while (isActive() && !stop_.load()) {
        if (isConnectedLocked()) {
            // The counter starts at 0, so the pings come on rounds 3, 6, 9 and so on.
            if (++pingRound_ >= 3) {
                pingRound_ = 0;
                ping();
            }
        } else {
            util::Log::logTo(log, isDebugHandshake() ? util::Log::DEBUG : util::Log::FINE,
                             "InstrumentorClient: socket *not* connected, reconnecting...");
            disconnectDependants();
            const int32_t retries = retryCount_.load();
            // -1 comes from a log-off that signals the monitor or from a group switch in
            // reconnect: recovery is marked as required and the chosen collector is kept. Past
            // MAX_RETRIES_IN_GROUP the next group is chosen and the count restarts. Otherwise the
            // next collector in the group is tried, when any are configured.
            if (retries < 0) {
                recoveryRequired_.store(true);
            } else if (retries > MAX_RETRIES_IN_GROUP) {
                if (configuration != nullptr) {
                    configuration->nextCollectorGroup();
                }
                recoveryRequired_.store(true);
                retryCount_.store(0);
            } else if (configuration != nullptr && configuration->getCollectorCount() > 0) {
                configuration->nextCollector(false);
            }
            // After a group switch the loop skips the wait and tries the new group at once.
            if (reconnect() == STATUS_NEXT_COLLECTOR) {
                continue;
            }
        }
        if (cpu != nullptr) {
            cpu->sampleCurrentThread();
            if (++cpuReportRound_ >= 1) {
                cpuReportRound_ = 0;
                cpu->logReport();
            }
        }
        const WaitSettings waits = agent != nullptr ? agent->getWaitSettings() : WaitSettings();
        // The round is the configured instrumentor round when positive, else the connection
        // timeout, else 10000000.
        const int64_t round = waits.instrumentorRound > 0
                                  ? waits.instrumentorRound
                                  : (configuration != nullptr ? configuration->getConnectionTimeout() : 10000000);
        // Leaves early only on a signalled wake-up with stop_ set; otherwise the while condition
        // is checked again.
        if (wakeUp_->wait(round) && stop_.load()) {
            break;
        }
    }
    util::Log::logTo(log, util::Log::FINE, "InstrumentorClient: thread terminating");
}

// Logs off from the collector. Unless this is a forked child, it optionally stops the monitor
// first. If connected, it sends REQUEST_LOGOFF with the reason byte and reads one int answer;
// write and read errors are only logged. It then calls logOff and, if asked, wakes the monitor.
// The result of logOff is returned.
int32_t InstrumentorClient::logOffFromServer(uint8_t reason, bool forkedChild, bool stopMonitorThread,
                                             bool signalMonitor) {
    util::Log* log = getLog();
    // A forked child sends nothing on the connection and leaves the monitor alone.
    if (!forkedChild) {
        if (stopMonitorThread) {
            stopMonitor();
        }
        if (isConnectedLocked()) {
            util::Log::logTo(log, util::Log::FINE, "Client::logOff(): REQUEST_LOGOFF start");
            // The client lock is held across the write and the read, so no other request can come
            // between them.
            util::AutoLock<Client> guard(this);
            util::SocketConnection& c = getConnection();
            try {
                c.writeInt(REQUEST_LOGOFF);
                c.writeByte(reason);
                c.flush();
            } catch (const util::ConnectionError& e) {
                util::Log::logTo(log, util::Log::WARNING, "ConnectionError during logoff: %s", e.what());
            }
            try {
                const int32_t answer = c.readInt();
                util::Log::logTo(log, util::Log::FINE, "Logged off from Server, got response: %d", answer);
            } catch (const util::ConnectionError& e) {
                util::Log::logTo(log, util::Log::FINE, "ConnectionError during logoff: %s", e.what());
            }
        }
    }
    const int32_t status = logOff(forkedChild, true);
    if (signalMonitor) {
        // The monitor's next round sees -1 and marks recovery as required before it reconnects.
        retryCount_.store(-1);
        if (wakeUp_ != nullptr) {
            wakeUp_->signal();
        }
    }
    return status;
}

// Asks the collector for the pseudo method ids of the given argument. It returns an empty list
// when not connected, on a non-OK reply or on any connection error; a count of 0 is an empty
// success. The lock is held for the whole exchange.
util::ArrayList<int32_t> InstrumentorClient::requestPseudoMethods(int32_t a) {
    util::ArrayList<int32_t> methods;
    util::AutoLock<Client> guard(this);
    if (!isConnected()) {
        return methods;
    }
    util::Log* log = getLog();
    util::Log::logTo(log, util::Log::INFO, "Requesting pseudo methods from server...");
    util::SocketConnection& c = getConnection();
    try {
        c.writeInt(REQUEST_PSEUDO_METHODS);
        c.writeInt(a);
        c.flush();
        if (c.readInt() != RESPONSE_OK) {
            util::Log::logTo(log, util::Log::SEVERE, "Could not retrieve pseudo methods from server");
            return methods;
        }
        const int32_t count = c.readInt();
        // A count outside 0..MAX_PSEUDO_METHODS closes the connection and throws. The catch below
        // then records the error and returns an empty list.
        if (count < 0 || count > MAX_PSEUDO_METHODS) {
            // The ids that would follow cannot be told from the next reply: the stream is lost.
            c.close();
            throw util::ConnectionError(STATUS_PROTOCOL, "Invalid number of pseudo methods received: %d", count);
        }
        // The list grows as the ids arrive, so a short stream costs only what it delivered.
        for (int32_t i = 0; i < count; ++i) {
            methods.add(c.readInt());
        }
    } catch (const util::ConnectionError& e) {
        setLastError(e);
        util::Log::logTo(log, util::Log::SEVERE, "Could not retrieve pseudo methods from server: %s", e.what());
        methods.clear();
    }
    return methods;
}

// Takes no lock itself: updateProperties holds it, and finishHandshake calls this during the
// handshake. Without properties the count sent is 0.
void InstrumentorClient::sendPropertyUpdate(util::Properties* properties) {
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_PROPERTY_UPDATE);
    c.writeInt(properties != nullptr ? static_cast<int32_t>(properties->size()) : 0);
    sendProperties(properties);
    c.flush();
}

// Merges the given properties into the agent's own before sending them, under the client lock.
void InstrumentorClient::updateProperties(util::Properties* properties) {
    util::AutoLock<Client> guard(this);
    BaseAgent* agent = getAgent();
    if (properties != nullptr && agent != nullptr && agent->getProperties() != nullptr) {
        agent->getProperties()->putAll(*properties);
    }
    sendPropertyUpdate(properties);
}

// Connection errors are not caught here and reach the caller; a non-OK reply is only logged.
void InstrumentorClient::updateSubAgentStatus(int32_t a, int32_t b) {
    util::AutoLock<Client> guard(this);
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_SUBAGENT_STATUS);
    c.writeInt(a);
    c.writeInt(b);
    c.flush();
    if (c.readInt() != RESPONSE_OK) {
        util::Log::logTo(getLog(), util::Log::SEVERE,
                         "Non-OK response from collector when updating sub agent status; protocol corruption likely");
    }
}

// When the given properties carry no agent.type, an agent.type of "sub" is sent first and counted.
// For example, 3 properties without a type send a count of 4. It returns the collector's reply, or
// the error code after recording the error.
int32_t InstrumentorClient::registerSubAgent(int32_t subAgentId, util::Properties* properties) {
    util::AutoLock<Client> guard(this);
    util::SocketConnection& c = getConnection();
    try {
        const bool hasType = properties != nullptr && properties->getString("agent.type") != nullptr;
        int32_t count = properties != nullptr ? static_cast<int32_t>(properties->size()) : 0;
        if (!hasType) {
            ++count;
        }
        c.writeInt(REQUEST_SUBAGENT_REGISTRATION);
        c.writeInt(subAgentId);
        c.writeInt(count);
        if (!hasType) {
            sendProperty("agent.type", "sub");
        }
        sendProperties(properties);
        c.flush();
        return c.readInt();
    } catch (const util::ConnectionError& e) {
        util::Log::logTo(getLog(), util::Log::WARNING, "Failed to register subAgent: rv=%d, exception: %s", e.getCode(),
                         e.what());
        setLastError(e);
        return e.getCode();
    }
}

// Sends sub-request 0 with a payload length of 24, which is the three 8-byte longs that follow.
void InstrumentorClient::sendCollectorData(int64_t a, int64_t b, int64_t c) {
    util::AutoLock<Client> guard(this);
    util::SocketConnection& connection = getConnection();
    connection.writeInt(REQUEST_COLLECTOR_DATA);
    connection.writeShort(0);
    connection.writeShort(24);
    connection.writeLong(a);
    connection.writeLong(b);
    connection.writeLong(c);
    connection.flush();
}

// Sends sub-request 1 with an int, the text, two more ints, and reads four bools back, all under
// the lock. Null text is sent as empty. The length field counts the text bytes plus 6: "abc" gives
// 9, and the longest text, MAX_QUERY_TEXT bytes, gives 0x7FFF.
void InstrumentorClient::queryCollectorData(int32_t a, const char* text, int32_t b, int32_t c, bool& out1, bool& out2,
                                            bool& out3, bool& out4) {
    util::AutoLock<Client> guard(this);
    util::SocketConnection& connection = getConnection();
    const char* safe = text != nullptr ? text : "";
    // The length is counted in bytes and stops at MAX_QUERY_TEXT, so longer text is cut there.
    const int32_t length = static_cast<int32_t>(strnlen(safe, static_cast<size_t>(MAX_QUERY_TEXT)));
    connection.writeInt(REQUEST_COLLECTOR_DATA);
    connection.writeShort(1);
    connection.writeShort(static_cast<int16_t>(length + 6));
    connection.writeInt(a);
    connection.writeEncodedString(safe, length, util::Connection::CCSID_UTF8);
    connection.writeInt(b);
    connection.writeInt(c);
    connection.flush();
    out1 = connection.readBool();
    out2 = connection.readBool();
    out3 = connection.readBool();
    out4 = connection.readBool();
}

// Any nonzero status from the ping is logged as a disconnect and passed on.
int32_t InstrumentorClient::ping() {
    const int32_t status = sendPingRequest();
    if (status != 0 && getLog() != nullptr) {
        getLog()->log(util::Log::WARNING, "Instrumentation channel disconnected: server did not reply to ping request");
    }
    return status;
}

// Returns 0 on an OK reply, PING_NOT_CONNECTED without a connection, PING_NO_REPLY on any other
// reply, the error code on a connection error, or STATUS_OUT_OF_MEMORY on an allocation failure.
// The connection is checked before the lock is taken.
int32_t InstrumentorClient::sendPingRequest() {
    if (!isConnectedLocked()) {
        return PING_NOT_CONNECTED;
    }
    util::AutoLock<Client> guard(this);
    try {
        util::SocketConnection& c = getConnection();
        c.writeInt(REQUEST_PING);
        c.flush();
        return c.readInt() == RESPONSE_OK ? 0 : PING_NO_REPLY;
    } catch (const util::ConnectionError& e) {
        if (getLog() != nullptr) {
            getLog()->log(util::Log::FINE, "sendPingRequest() --- EXCEPTION: rv:%d, info:<%s>", e.getCode(), e.what());
        }
        setLastError(e);
        return e.getCode();
    } catch (const std::bad_alloc&) {
        if (getLog() != nullptr) {
            getLog()->log(util::Log::SEVERE, "InstrumentorClient::sendPingRequest(): Out of memory.");
        }
        setLastError(util::ConnectionError(STATUS_OUT_OF_MEMORY, "%s", "Out of memory."));
        return STATUS_OUT_OF_MEMORY;
    }
}

// Takes no lock itself. It writes two ints around two tagged strings, then the list count and each
// string, and returns the collector's int reply.
int32_t InstrumentorClient::sendTaggedStringListRequest(int32_t a, const communication::TaggedString& x,
                                                        const communication::TaggedString& y, int32_t b,
                                                        const TaggedStringList& texts) {
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_TAGGED_STRING_LIST);
    c.writeInt(a);
    c.writeTaggedString(x);
    c.writeTaggedString(y);
    c.writeInt(b);
    c.writeInt(static_cast<int32_t>(texts.size()));
    for (const communication::TaggedString& text : texts) {
        c.writeTaggedString(text);
    }
    c.flush();
    return c.readInt();
}

int32_t InstrumentorClient::sendTaggedStringRequest(int32_t a, const communication::TaggedString& x) {
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_TAGGED_STRING);
    c.writeInt(a);
    c.writeTaggedString(x);
    c.flush();
    return c.readInt();
}

// The count goes out as an int16 and each value as its low 8 bits, so 0x1FF is sent as 0xFF.
int32_t InstrumentorClient::sendByteListRequest(int32_t start, const IntList& values) {
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_BYTE_LIST);
    c.writeInt(start);
    c.writeShort(static_cast<int16_t>(values.size()));
    for (int32_t value : values) {
        c.writeByte(static_cast<uint8_t>(value & 0xFF));
    }
    c.flush();
    return c.readInt();
}

// Takes no lock itself; it returns the collector's int reply.
int32_t InstrumentorClient::sendIntByteRequest(int32_t a, uint8_t b) {
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_INT_BYTE);
    c.writeInt(a);
    c.writeByte(b);
    c.flush();
    return c.readInt();
}

// No extra handshake properties by default.
void InstrumentorClient::addHandshakeProperties(int32_t /*mode*/, util::Properties* /*properties*/) {}

// Writes two zero ints. Returning 0 makes sendRecoveryInfo append the end marker.
int32_t InstrumentorClient::writeExtraRecoveryData() {
    getConnection().writeInt(0);
    getConnection().writeInt(0);
    return 0;
}

void InstrumentorClient::writeRecoveryEnd() { getConnection().writeInt(-1); }

// The request id is flushed on its own, then the recovery information, the extra data and the -1
// end marker follow. A reply other than RESPONSE_OK is only logged.
void InstrumentorClient::sendRecoveryInfo() {
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_RECOVERY_INFO);
    c.flush();
    getAgent()->getRecoveryInformation()->write(c, getLog());
    if (writeExtraRecoveryData() == 0) {
        writeRecoveryEnd();
    }
    c.flush();
    if (c.readInt() != RESPONSE_OK && getLog() != nullptr) {
        getLog()->log(util::Log::WARNING, "InstrumentorClient::sendRecoveryInfo() ... INVALID RESPONSE");
    }
}

// Reads the collector's recovery data into the agent's recovery information.
void InstrumentorClient::receiveRecoveryInfo() { getAgent()->getRecoveryInformation()->read(getConnection(), getLog()); }

// withRequestId is false when the caller has already written REQUEST_BITSET_AFTER_HANDSHAKE.
void InstrumentorClient::sendBitset(uint8_t kind, const Bitset& bits, bool withRequestId) {
    util::SocketConnection& c = getConnection();
    if (withRequestId) {
        c.writeInt(REQUEST_BITSET);
    }
    c.writeByte(kind);
    c.writeBitset(bits);
    c.flush();
}

// Same frame as the bitset replay in finishHandshake, but sent under the client lock.
void InstrumentorClient::sendBitsetRequest(uint8_t kind, const Bitset& bits) {
    util::AutoLock<Client> guard(this);
    getConnection().writeInt(REQUEST_BITSET_AFTER_HANDSHAKE);
    sendBitset(kind, bits, false);
}

Bitset* InstrumentorClient::readBitset() { return getConnection().readBitset(); }

}  // namespace agent
