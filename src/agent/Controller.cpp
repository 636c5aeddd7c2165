/*
 * Runs the agent's control channel to the collector. `start` builds a `ControllerClient` and a
 * worker thread under the lifecycle lock, then may wait for the handshake. The thread connects,
 * reads commands one at a time as an id, a value and a sized payload, and passes each to
 * `dispatch`. `dispatch` reads settings into `parameters_`, answers with a status and calls
 * overridable hooks, most of them empty here. The atomics `stopping_`, `connected_` and
 * `threadDone_` are shared between that thread and callers such as `shutdown`, which keeps
 * interrupting the socket until the thread reports it is done. A remote log file is handed from
 * another thread to the waiting command through `remoteLogFile_` and a condition.
 */
#include "agent/Controller.h"

#include "agent/LogFileRequestHandler.h"

#include <apr_strings.h>
#include <apr_time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <type_traits>
#include <vector>

#include "agent/BaseAgent.h"
#include "agent/Configuration.h"
#include "agent/InstrumentorClient.h"
#include "agent/communication/ByteBuffer.h"
#include "agent/communication/EventSender.h"
#include "agent/communication/TaggedString.h"
#include "metrics/CloudEventSink.h"
#include "metrics/CpuConsumption.h"
#include "metrics/HostMetrics.h"
#include "metrics/ProcessMetrics.h"
#include "metrics/VirtualizationDetectorCommon.h"
#include "technology/shared/RecoveryInformation.h"
#include "util/AprThread.h"
#include "util/AutoLock.h"
#include "util/Condition.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/Platform.h"
#include "util/Properties.h"
#include "util/Signal.h"
#include "util/TimeProvider.h"

namespace agent {

namespace {

// Indexed by command id, so position matters: `getCommandName` returns entry N for id N, and
// placeholder entries keep the later names at their ids.
const char* const COMMAND_NAMES[] = {
    "COMMAND_NOCMD", "COMMAND_CAPTURE", "COMMAND_TRACEMODE", "<obsolete>", "COMMAND_HALT",
    "COMMAND_GETSTATISTICS", "COMMAND_GETINFO", "COMMAND_REDEFINE_CLASSES", "COMMAND_ENABLE_LOGGING",
    "COMMAND_LOGGING_MESSAGE_SIZE", "COMMAND_RUNGC", "COMMAND_CREATE_MEMORY_DUMP", "COMMAND_RMIIIOP_FLAG",
    "COMMAND_CREATE_THREAD_DUMP", "COMMAND_SERVLET_INFO", "COMMAND_THREADSTACKTRACE", "COMMAND_GROUPIDS",
    "<obsolete>", "<obsolete>", "COMMAND_EXCEPTION_INFO", "COMMAND_LOGGING_INFO",
    "COMMAND_GETHIBERNATEOVERVIEWSTATISTICS", "COMMAND_CREATE_EXTENDED_MEMORY_DUMP", "COMMAND_WEAKREFHEAPDUMP",
    "COMMAND_EJB_INFO", "COMMAND_JDBC_INFO", "COMMAND_JMS_INFO", "COMMAND_ADODOTNET_INFO", "COMMAND_TIBCO_INFO",
    "COMMAND_HEAP_INFO", "COMMAND_MSMQ_INFO", "COMMAND_WEBSERVICE_INFO", "<obsolete>",
    "COMMAND_EXECPATH_PERCENTAGE", "COMMAND_SESSIONRECORDING_START", "COMMAND_SESSIONRECORDING_STOP",
    "COMMAND_NOOP", "COMMAND_METHOD_CAPTURE", "COMMAND_METHOD_ENTRYPOINT", "COMMAND_GLOBALSENSORTYPE_CAPTURE",
    "COMMAND_GLOBALSENSORTYPE_ENTRYPOINT", "COMMAND_SYNCTHRESHOLD", "COMMAND_STRINGCAPTURELENGTH",
    "COMMAND_ADD_JMX_SUBSCRIPTION", "COMMAND_REMOVE_JMX_SUBSCRIPTION", "COMMAND_UPDATE_JMX_SUBSCRIPTION",
    "COMMAND_REMOVE_ALL_JMX_SUBSCRIPTIONS", "COMMAND_REQUEST_JMX_APPSERVER_PLATFORM_ID", "COMMAND_APPLY_CHANGES",
    "COMMAND_CAPTURECPUTIMES", "COMMAND_SYNCENABLED", "COMMAND_INITIAL_SETUP_COMPLETED",
    "COMMAND_OVERRIDE_LOGLEVELS", "COMMAND_CAPTURE_EVENT_STATISTICS", "COMMAND_EXTENDED_ADD_JMX_SUBSCRIPTION",
    "COMMAND_EXTENDED_ADD_PMI_SUBSCRIPTION", "COMMAND_EXTENDED_REMOVE_SUBSCRIPTION",
    "COMMAND_EXTENDED_REMOVE_ALL_SUBSCRIPTIONS", "COMMAND_EXTENDED_ADD_PERF_MON_SUBSCRIPTION",
    "COMMAND_EXTENDED_ADD_BULK_SUBSCRIPTIONS", "<unknown>", "COMMAND_HOT_SENSOR_PLACEMENT_RECOVERY_DATA",
    "COMMAND_EXTENDED_ADD_PROC_PERF_SUBSCRIPTIONS", "COMMAND_SERVER_ID", "COMMAND_MEASUREOVERHEAD",
    "COMMAND_CONFIGURE_MEASUREOVERHEAD", "COMMAND_REQUEST_LOGFILES", "COMMAND_START_SAMPLING",
    "COMMAND_STOP_SAMPLING", "COMMAND_CAPTUREDESCHEDULEDTIME", "COMMAND_REQUEST_METRIC_BROWSE_DATA",
    "COMMAND_CANCEL_METRIC_BROWSE", "COMMAND_TEST_METRIC_JMX", "COMMAND_TEST_METRIC_PMI",
    "COMMAND_TEST_METRIC_PERFMON", "COMMAND_JAVASCRIPT_INFO", "COMMAND_NETWORK_INFO", "COMMAND_SHUTDOWN",
    "COMMAND_ENDUSER_TAGGING_INFO", "COMMAND_GLOBALSENSORTYPE_ENABLE", "COMMAND_LIST_LOGFILES",
    "COMMAND_REQUEST_LOGFILE", "COMMAND_DISABLE_INSTRUMENTATION", "COMMAND_SEND_AGENT_OPTIONS",
    "COMMAND_SET_TIMER", "COMMAND_START_TRANSACTIONSAMPLING", "COMMAND_STOP_TRANSACTIONSAMPLING",
    "COMMAND_START_AMBIENTSAMPLING", "COMMAND_STOP_AMBIENTSAMPLING", "COMMAND_CLEAR_TRANSACTIONSAMPLING_CACHE",
    "COMMAND_COLLECTOR_RECOVERED", "COMMAND_REQUEST_ALL_MEASUREMENT_TAGS",
    "COMMAND_REQUEST_ALL_MEASUREMENT_TAGS_OF_BASE_MEASURE", "COMMAND_REQUEST_ALL_MEASUREMENT_TAGS_OF_SUB_MEASURE",
    "COMMAND_REQUEST_MEASUREMENT_TAG_VALUE", "COMMAND_JS_AGENT_INJECTION_MODE",
    "COMMAND_EXTENDED_ADD_BULK_SUBSCRIPTIONS_FINISHED", "COMMAND_CLEAR_STRING_CACHE",
    "COMMAND_RENDERING_PROPERTIES", "COMMAND_NOTIFY_SERVER_CONNECTED", "COMMAND_NOTIFY_HEADERS_LIST",
    "COMMAND_CUSTOM_SENSOR_PROPERTIES", "COMMAND_VIRTUALIZATION_AND_CLOUD_DETECTION",
    "COMMAND_SESSIONRECORDING_STATE", "COMMAND_CLIENTSIDE_WEBREQUEST_INFO", "COMMAND_GENERIC_PROPERTIES",
    "COMMAND_UPDATE_UEM_DEBUGGING_STATE", "COMMAND_MONGODB_INFO", "COMMAND_PHP_CONFIG", "COMMAND_RESTART_AGENT",
    "<unknown>", "COMMAND_HADOOP_INFO", "COMMAND_EXTENDED_ADD_HADOOP_SUBSCRIPTIONS", "COMMAND_CASSANDRA_CONFIG",
    "COMMAND_CLEAR_POOL_CACHE", "COMMAND_UPDATE_COLLECTOR_LIST", "COMMAND_RECONNECT_AGENT",
    "COMMAND_PROCESS_CONFIG_PROPERTIES", "COMMAND_RECONNECT_TO_COLLECTOR"};

// Element count of the table, used as the upper bound in `getCommandName` so ids past the table
// give "<unknown>" instead of reading beyond it.
const int32_t NAMED_COMMANDS = static_cast<int32_t>(sizeof(COMMAND_NAMES) / sizeof(COMMAND_NAMES[0]));

// The cloud detection's event through the agent's event sender.
class EventSenderCloudSink : public util::CloudEventSink {
public:
    // Holds the sender pointer without owning it; the sink is built on the stack in `handleNoop`
    // and lives only for one `sendPendingCloudEvent` call.
    explicit EventSenderCloudSink(communication::EventSender* sender) : sender_(sender) {}
    // Wraps the detector's text, its length and its character set id in a `TaggedString` and
    // forwards it as one cloud-detected event.
    void addCloudDetected(const char* text, int32_t length, uint16_t characterSet) override {
        communication::TaggedString cloud;
        cloud.data = text;
        cloud.length = length;
        cloud.ccsid = characterSet;
        sender_->addCloudDetected(0, &cloud);
    }

private:
    communication::EventSender* sender_;
};

// Maps the CPU time capture mode received with its command to a word for the log; any value other
// than 0, 1 or 2 prints "<unknown>".
const char* cpuModeName(int32_t mode) {
    switch (mode) {
        case 0:
            return "disabled";
        case 1:
            return "enabled";
        case 2:
            return "automatic";
        default:
            return "<unknown>";
    }
}

// Formats a zero-terminated sensor type list for the status dump, stopping at the first 0 or at
// `SENSOR_TYPE_LIST_SIZE` entries, whichever comes first; for example {3, 7, 0, ...} gives "[3,
// 7]" and a list starting with 0 gives "[]".
util::String sensorListText(const int32_t* list) {
    util::String text("[");
    for (int i = 0; i < AgentParameters::SENSOR_TYPE_LIST_SIZE && list[i] != 0; ++i) {
        char number[16];
        // The first number is written without a separator and each later one with ", " before it;
        // 16 bytes are room for a comma, a space, a sign and ten digits.
        std::snprintf(number, sizeof(number), i == 0 ? "%d" : ", %d", static_cast<int>(list[i]));
        text.append(number);
    }
    text.append("]");
    return text;
}

}  // namespace

// `threadDone_` starts true so that a shutdown before any thread was started skips the interrupt
// loop; `seenCommands_` has one bit per command id below `COMMAND_COUNT`.
Controller::Controller(BaseAgent* agent, Configuration* configuration)
    : connected_(false),
      stopping_(false),
      threadDone_(true),
      remoteLogFileArrived_(false),
      waitingForRemoteLogFile_(false),
      samplingState_(0),
      seenCommands_(COMMAND_COUNT),
      initialSetupCompleted_(false),
      agent_(agent),
      configuration_(configuration),
      currentCommand_(0),
      maxPayloadSize_(DEFAULT_MAX_PAYLOAD_SIZE),
      shutDown_(false) {
    // The pool is created here because the condition and the thread made in `init_internal` are
    // allocated from it, so it must outlive both.
    pool_.reset(new util::AprPool(nullptr, "Controller_mpPool"));
    parameters_.createMethodLists();
}

// `shutdown` stops and joins the thread first, because that thread uses the client and the
// detector; the pool goes last, since objects allocated from it were released in `shutdown`.
Controller::~Controller() {
    shutdown();
    client_.reset();
    detector_.reset();
    pool_.reset();
}

// Tolerates a missing agent, but most callers below dereference the result without checking it.
util::Log* Controller::getLog() const { return agent_ != nullptr ? agent_->getLog() : nullptr; }

// Debug output for commands depends on a configuration flag; without a configuration it is off.
bool Controller::isDebugController() const {
    return configuration_ != nullptr && configuration_->getDebugFlags().debugControllerNative;
}

// Writes a debug line only when the controller debug flag is set; text longer than 511 characters
// is cut by `vsnprintf`.
void Controller::debugLine(const char* format, ...) {
    util::Log* log = getLog();
    if (!isDebugController() || log == nullptr) {
        return;
    }
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    log->log(util::Log::DEBUG, "%s", text);
}

// Logs an INFO line about a changed setting, but only once a command with this id has already been
// fully handled, because `commandLoop` marks the id seen only after `dispatch` returns.
void Controller::changedMessage(int32_t id, const char* format, ...) {
    // The first command of each kind after start is applied silently.
    util::Log* log = getLog();
    if (!hasSeenCommand(id) || log == nullptr) {
        return;
    }
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    log->log(util::Log::INFO, "%s", text);
}

// Rejects ids outside 0..COMMAND_COUNT-1 before touching the bitset, so unknown ids count as never
// seen.
bool Controller::hasSeenCommand(int32_t id) const {
    return id >= 0 && id < COMMAND_COUNT && seenCommands_.isSet(id);
}

// Chooses one of the agent's wait settings: 0 is the retry wait, 1 the poll step used by the
// sleeping loops, and any other value the wait for a remote log file.
int64_t Controller::waitMicros(int which) const {
    const WaitSettings& waits = agent_->getWaitSettings();
    switch (which) {
        case 0:
            return waits.controllerRetry;
        case 1:
            return waits.controllerPoll;
        default:
            return waits.remoteLogFileWait;
    }
}

// Bounds-checked lookup into `COMMAND_NAMES`; negative ids and ids at or past the table size get
// "<unknown>".
const char* Controller::getCommandName(int32_t id) {
    if (id < 0 || id >= NAMED_COMMANDS) {
        return "<unknown>";
    }
    return COMMAND_NAMES[id];
}

// The control channel is only worked while the agent's main client reports itself connected; a
// missing agent or main client counts as not connected.
bool Controller::isMainClientConnected() {
    Client* main = agent_ != nullptr ? agent_->getMainClient() : nullptr;
    return main != nullptr && main->isConnectedLocked();
}

// ---- lifecycle ----

int32_t Controller::start() { return init_internal(); }

// Virtual factory so that a subclass can supply its own client; the caller owns the result, and
// here it is always stored in `client_`.
ControllerClient* Controller::createClient() { return new ControllerClient(agent_, configuration_, this); }

// Returns 0 once the thread is running, whether or not the handshake finished, and the APR status
// if the thread could not be created.
int32_t Controller::init_internal() {
    util::Log* log = getLog();
    log->log(util::Log::FINE, "Controller::init_internal called");
    // The client and thread are made under the lifecycle lock, so that a shutdown from another
    // thread sees them whole; the wait for the handshake below runs without it.
    std::unique_lock<std::mutex> lifecycle(lifecycle_);
    // A client created earlier by `setAgentProperty` is kept, so properties set before start are
    // not lost.
    if (!client_) {
        client_.reset(createClient());
    }
    logFileSignal_.reset(new util::Condition(pool_->getPool()));
    thread_.reset(new util::AprThread(this, nullptr, pool_->getPool()));
    // Cleared before `start`, because the new thread sets it back to true when it ends; on failure
    // it is restored so `shutdown` does not wait for a thread that never ran.
    threadDone_.store(false);
    try {
        thread_->start(util::getAgentThreadStackSize());
    } catch (const util::AprException& e) {
        threadDone_.store(true);
        const apr_status_t status = e.getStatus();
        log->log(util::Log::WARNING, "Controller::init_internal(): Error creating Thread #0x%x - %s",
                 static_cast<unsigned>(status), util::aprErrorString(status).c_str());
        thread_.reset();
        return static_cast<int32_t>(status);
    }
    // The lock is released before waiting so that `shutdown` and `isThreadRunning` on other
    // threads are not blocked for the whole connection timeout.
    lifecycle.unlock();
    // Without a connected main client the thread will not try to connect, so there is nothing to
    // wait for.
    if (!isMainClientConnected()) {
        return 0;
    }
    const apr_time_t begin = apr_time_now();
    // Times are in microseconds: the default 10000000 is reported by the warning below as 10
    // seconds.
    const int64_t timeout = configuration_ != nullptr ? configuration_->getConnectionTimeout() : 10000000;
    while (!stopping_.load()) {
        // Both conditions are needed: the connection alone is not enough, the collector must also
        // have sent the command that sets `initialSetupCompleted_`.
        if (isConnected() && initialSetupCompleted_.load()) {
            return 0;
        }
        if (apr_time_now() - begin >= timeout) {
            log->log(util::Log::WARNING, "Controller::start(): waited for %lu seconds - controller did not finish handshake",
                     static_cast<unsigned long>(timeout / 1000000));
            return 0;
        }
        apr_sleep(waitMicros(1));
    }
    return 0;
}

// True only while the client has its lock-protected connection and this controller has also
// recorded a successful connect; `connected_` is set in `connectStep` and cleared on log off.
bool Controller::isConnected() {
    return client_ && client_->isConnectedLocked() && connected_.load();
}

// Runs at most once per controller: the first call flips `shutDown_`, and any later call,
// including the one from the destructor, returns early.
void Controller::shutdown() {
    if (stopping_.exchange(true) && shutDown_.load()) {
        return;
    }
    if (shutDown_.exchange(true)) {
        return;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    util::Log* log = getLog();
    try {
        log->log(util::Log::FINE, "Shutting down Controller");
        if (thread_ && thread_->isStarted()) {
            // The socket is shut down without the client mutex: a connect holds that mutex
            // through a handshake that may wait minutes on a silent collector. The
            // connection's own lock makes the shutdown safe against the thread's reads, and a
            // connect that began just now is shut down on the next round.
            log->log(util::Log::FINE, "Interrupting Controller connection");
            // The client is interrupted again every 10 ms until the thread reports it is done,
            // since one interrupt may land before a new connect or read has started.
            while (!threadDone_.load()) {
                if (client_) {
                    client_->interrupt();
                }
                if (threadDone_.load()) {
                    break;
                }
                apr_sleep(10000);
            }
            log->log(util::Log::FINE, "Waiting for Controller thread to exit");
            // Joined only after `threadDone_` is true, so the join does not block on a thread that
            // is still inside a socket call.
            thread_->join();
            log->log(util::Log::FINE, "Acquiring Controller client lock");
            if (client_) {
                // The client lock is taken only after the thread has exited, so it can no longer
                // be held by a connect on that thread.
                util::AutoLock<ControllerClient> guard(client_.get());
                log->log(util::Log::FINE, "Closing Controller connection");
                client_->closeConnection();
            }
        }
        // Thread and condition are released while the lifecycle lock is held, so `isThreadRunning`
        // never sees a half-destroyed thread.
        thread_.reset();
        logFileSignal_.reset();
    } catch (const std::exception&) {
        log->log(util::Log::WARNING, "Controller::shutdown(): unable to shutdown socket - native exception thrown!!");
    }
}

// For use in a forked child: it marks the controller as stopped and shut down, so a later
// `shutdown` returns at once and `isThreadRunning` reports false.
void Controller::forgetAfterFork() {
    // The parent's thread does not exist here and its socket stays the parent's.
    if (thread_) {
        // The handle is cleared before the reset so that destroying the thread object does not act
        // on the parent's thread.
        thread_->clearHandle();
        thread_.reset();
    }
    connected_.store(false);
    stopping_.store(true);
    shutDown_.store(true);
    threadDone_.store(true);
    waitingForRemoteLogFile_.store(false);
    if (client_) {
        // A mutex copied by fork may still appear locked by a parent thread that does not exist in
        // the child, so the client gets a fresh one before its socket is dropped.
        client_->recreateMutex();
        client_->forgetSocket();
    }
}

// Forwards to the client if one exists; the control thread keeps looping only while the client is
// active.
void Controller::setClientActive(bool active) {
    if (client_) {
        client_->setActive(active);
    }
}

bool Controller::isClientActive() { return client_ && client_->isActive(); }

// `forkedChild` is passed on to the client, which closes the channel the way a child needs.
void Controller::logOff(bool forkedChild) {
    // While the control thread runs, only that thread may close its channel: the thread is
    // stopped (which closes it) instead. A forked child has no control thread.
    if (!forkedChild && !onControlThread() && isThreadRunning()) {
        shutdown();
        return;
    }
    if (client_) {
        client_->logOff(forkedChild, false);
    }
}

// Logs off only if both this controller and the client consider the connection up, and always
// clears `connected_` afterwards, even when nothing was sent.
void Controller::logOffClient() {
    if (!client_) {
        return;
    }
    // From another thread the channel is only woken: the control thread's read fails, and that
    // thread closes the channel and connects again.
    if (!onControlThread() && isThreadRunning()) {
        client_->interrupt();
        return;
    }
    util::AutoLock<ControllerClient> guard(client_.get());
    // `isConnected` on the client is called here while its lock is held by `guard`.
    if (connected_.load() && client_->isConnected()) {
        client_->logOff(false, false);
    }
    connected_.store(false);
}

// Clears the capture parameter and runs the capture hook, as a capture command with value 0 would,
// but without sending any status.
void Controller::disableCapture() {
    parameters_.capture = false;
    onCaptureChanged();
}

// Creates the client on demand, so this may be called before `start`.
void Controller::setAgentProperty(const util::String& key, const util::String& value) {
    if (!client_) {
        client_.reset(createClient());
    }
    client_->setAgentProperty(key, value);
}

// Called from another thread: the file is stored before the arrived flag is set, so the waiting
// command never sees the flag without the data.
void Controller::deliverRemoteLogFile(const util::Bin& file) {
    remoteLogFile_ = file;
    remoteLogFileArrived_.store(true);
    util::Log* log = getLog();
    // A signal is sent only while `remoteLogFileRequest` is actually blocked on the condition;
    // otherwise that loop finds the arrived flag on its next check.
    if (waitingForRemoteLogFile_.load() && logFileSignal_) {
        logFileSignal_->signal();
        log->log(util::Log::FINE, "Woke up main thread");
    } else {
        log->log(util::Log::FINE, "Skipping waking up main thread, he's already awake");
    }
}

// Copies each non-null file entry into a new list and hands that list to the client's log file
// requests as extra files; without a client the call does nothing.
void Controller::sendLogFileList(const util::TypedLinkedList<apr_finfo_t*>& files) {
    if (!client_) {
        return;
    }
    LogFileRequests::FileList copies;
    for (apr_finfo_t* entry : files) {
        if (entry != nullptr) {
            copies.add(LogFileRequestHandler::createFileEntry(entry->fname, entry->size, entry->ctime, entry->mtime));
        }
    }
    client_->getLogFileRequests().setExtraFiles(copies);
}

// Sleeps in poll steps so that `shutdown` ends the wait within one step; a request for 10 seconds
// uses the configured retry wait instead, and a clock that moves backwards ends the wait at once.
void Controller::sleepInterruptibly(int32_t seconds) {
    const int64_t total = seconds == 10 ? waitMicros(0) : static_cast<int64_t>(seconds) * 1000000;
    const apr_time_t begin = apr_time_now();
    while (!stopping_.load()) {
        const apr_time_t now = apr_time_now();
        // Example: with a 10000000 µs total and 100000 µs poll steps the loop runs about 100 times
        // unless `stopping_` is set first.
        if (now < begin || now - begin >= total) {
            return;
        }
        apr_sleep(waitMicros(1));
    }
}

// ---- the control thread ----

namespace {
// Set on the control thread, which alone closes its channel while it runs.
thread_local bool controlThread = false;
}  // namespace

// True only on the thread that entered `run`, because the flag is thread-local.
bool Controller::onControlThread() noexcept { return controlThread; }

// Takes the lifecycle lock so that it does not read `thread_` while `init_internal` or `shutdown`
// is replacing it.
bool Controller::isThreadRunning() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    return thread_ && thread_->isStarted() && !threadDone_.load();
}

// Thread entry point: every exception is swallowed, and `threadDone_` is set last so that the
// interrupt loop in `shutdown` can finish and join.
void* Controller::run(apr_thread_t* thread, void* /*argument*/) {
    controlThread = true;
    try {
        runControllerThread(thread);
    } catch (...) {
        // Nothing may leave the thread.
    }
    threadDone_.store(true);
    return nullptr;
}

// Keeps connecting and serving commands until stopped or the client becomes inactive, waiting
// between attempts; after the loop it logs off and runs the stop hook.
void Controller::runControllerThread(apr_thread_t* /*thread*/) {
    util::Log* log = getLog();
    if (log->isEnabled(util::Log::FINE) ||
        (configuration_ != nullptr && configuration_->getDebugFlags().debugLogInternalCPUMetricsNative)) {
        log->log(util::Log::INFO, "Starting controller");
    }
    try {
        if (agent_->getCpuConsumption() != nullptr) {
            agent_->getCpuConsumption()->setThreadDescription("controller");
        }
        onThreadStarted();
    } catch (const std::exception& e) {
        log->log(util::Log::SEVERE, "Could not initialize controller thread: %s", e.what());
    }
    util::Signal::AutoBlockSigPipe sigPipe;
    // Keeps the "connection lost" warning to one per outage: it is set after the first failed
    // connect and cleared only after a command session ends normally.
    bool lostReported = false;
    // Each pass is one session: connect, serve commands until the loop returns or throws, clean
    // up, then wait before trying again.
    while (!stopping_.load() && isClientActive()) {
        try {
            if (isMainClientConnected()) {
                const int32_t status = connectStep();
                if (status != 0) {
                    log->log(util::Log::FINE, "runControllerThread() - Connect failed: 0x%08X: %s",
                             static_cast<unsigned>(status), util::aprErrorString(status).c_str());
                    if (!lostReported && !stopping_.load()) {
                        log->log(util::Log::WARNING, "Control channel connection to %s:%d lost. Retrying every 10 seconds.",
                                 configuration_->getCurrentCollector().getHost().c_str(),
                                 static_cast<int>(configuration_->getCurrentCollector().getPort()));
                    }
                    // A failed connect skips the cleanup below, since nothing was connected.
                    sleepInterruptibly(10);
                    lostReported = true;
                    continue;
                }
                log->log(util::Log::INFO, "Control channel connected successfully");
                try {
                    // `lostReported` tells the hook whether this connect follows an outage.
                    onControlChannelConnected(lostReported);
                } catch (const std::exception& e) {
                    log->log(util::Log::SEVERE, "Exception while notifying control channel connected: %s", e.what());
                }
                // Returns only when a command asks to leave the session; read errors and refused
                // payloads arrive as exceptions in the catch below.
                commandLoop();
                lostReported = false;
            }
        } catch (const std::exception& e) {
            // Errors caused by a shutdown interrupting the read are not logged, since stopping or
            // an inactive client explains them.
            if (!stopping_.load() && isClientActive()) {
                log->log(util::Log::SEVERE, "Exception in controller: %s. Retrying every 10 seconds.", e.what());
                try {
                    onControlChannelLost();
                } catch (const std::exception&) {
                }
            }
        }
        try {
            // A session that ended while still connected is reported lost and logged off;
            // otherwise only the flag is cleared so that `isConnected` stays false.
            if (isConnected()) {
                onControlChannelLost();
                logOffClient();
            } else {
                connected_.store(false);
            }
        } catch (const std::exception& e) {
            log->log(util::Log::SEVERE, "Exception while cleaning up controller: %s", e.what());
        }
        sleepInterruptibly(10);
    }
    // If the loop ended with the channel still up, it is logged off here on this thread, which
    // alone closes it.
    if (isConnected()) {
        logOffClient();
    }
    log->log(util::Log::FINE, "Exiting controller thread");
    try {
        onThreadStopping();
    } catch (const std::exception& e) {
        log->log(util::Log::SEVERE, "Could not uninitialize controller thread: %s", e.what());
    }
}

// Returns 0 only when the client connected and no stop was requested in the meantime; a connect
// that succeeds during shutdown returns `STATUS_STOPPING` without setting `connected_`.
int32_t Controller::connectStep() {
    if (stopping_.load()) {
        return STATUS_STOPPING;
    }
    Client* main = agent_->getMainClient();
    if (isMainClientConnected()) {
        // If the main client is an `InstrumentorClient` it is pinged before each connect attempt;
        // other client types are skipped.
        InstrumentorClient* instrumentor = dynamic_cast<InstrumentorClient*>(main);
        if (instrumentor != nullptr) {
            instrumentor->ping();
        }
    }
    int32_t status = STATUS_STOPPING;
    if (isMainClientConnected() && !stopping_.load()) {
        status = client_->connect(Client::MODE_FIRST_CONNECT);
        if (status == 0 && stopping_.load()) {
            status = STATUS_STOPPING;
        } else if (status == 0) {
            connected_.store(true);
            return 0;
        }
    }
    return status;
}

// Reads and handles commands until one asks to end the session; any read failure or refused
// payload size leaves by exception.
void Controller::commandLoop() {
    util::Log* log = getLog();
    for (;;) {
        int32_t id = 0;
        int32_t value = 0;
        int32_t size = 0;
        client_->readCommand(id, value, size);
        // Recorded before the payload is checked, so the id is set even for a command whose
        // payload is then refused.
        currentCommand_ = id;
        if (isDebugController() && log->isEnabled(util::Log::DEBUG)) {
            log->log(util::Log::DEBUG, "Controller: command %3i %s, value = %i, size = %i", static_cast<int>(id),
                     getCommandName(id), static_cast<int>(value), static_cast<int>(size));
        }
        // Refused before anything is allocated for it: the payload's bytes are still in the
        // stream, so the session cannot go on.
        if (size < 0 || size > maxPayloadSize_) {
            throw util::OutOfRangeException("Out of range");
        }
        // The buffer is sized to the checked payload size, so `readPayload` fills it exactly, and
        // `flip` makes those bytes readable from position 0.
        communication::ByteBuffer payload(static_cast<apr_uint32_t>(size));
        client_->readPayload(payload, size);
        payload.flip();
        // The mark saves the start of the payload so that `dispatch` reads it from the beginning
        // even after `checkCommand` has consumed some of it.
        payload.mark();
        if (agent_->getCpuConsumption() != nullptr) {
            agent_->getCpuConsumption()->sampleCurrentThread();
        }
        // A subclass may answer a command itself: any status other than OK or UNKNOWN is sent
        // instead of dispatching. The base version always returns UNKNOWN, so every command
        // reaches `dispatch`.
        const int32_t status = checkCommand(id, value, payload);
        if (status != STATUS_OK && status != STATUS_UNKNOWN) {
            client_->sendStatus(status);
            client_->flush();
            continue;
        }
        payload.reset();
        // A false result means the command ended the session, for example a reconnect request; the
        // exit hook runs and the thread goes back to its connect loop.
        if (!dispatch(id, value, payload)) {
            onControllerExit(id);
            return;
        }
        client_->flush();
        // Marked only after a successful dispatch, so `changedMessage` stays silent while the
        // first command of each id is applied.
        if (id >= 0 && id < COMMAND_COUNT) {
            seenCommands_.set(id);
        }
    }
}

// Reads a first id, a count n and then n more ids, and passes n + 1 ids to the cache hook; the
// hook takes ownership of the array and must free it.
void Controller::idListCommand(int32_t id, ControllerClient::Payload& payload) {
    const int32_t first = payload.getInt();
    const int32_t n = payload.getInt();
    // n + 1 ids: n must be what the payload can hold.
    if (n < 0 || n > static_cast<int32_t>(payload.remaining() / 4)) {
        throw communication::Buffer::BufferUnderflowException("buffer underflow: id list beyond the payload",
                                                              payload.position(), payload.limit());
    }
    std::unique_ptr<int32_t[]> ids(new int32_t[static_cast<size_t>(n) + 1]);
    ids[0] = first;
    for (int32_t i = 0; i < n; ++i) {
        ids[i + 1] = payload.getInt();
    }
    if (id == 97) {
        clearStringCache(n + 1, ids.release());
    } else {
        clearPoolCache(n + 1, ids.release());
    }
}

// Runs a payload reader, calls each hook in order only if the reader reported a change, and always
// answers OK; a reader that returns nothing counts as a change.
template <typename Read, typename... Hooks>
void Controller::readAndAnswer(Read read, Hooks... hooks) {
    using Result = decltype(read());
    static_assert(std::is_void<Result>::value || std::is_same<Result, bool>::value,
                  "a reader returns nothing or whether anything changed");
    bool changed = true;
    if constexpr (std::is_void<Result>::value) {
        read();
    } else {
        changed = read();
    }
    if (changed) {
        ((this->*hooks)(), ...);
    }
    client_->sendStatus(STATUS_OK);
}

// Maps each command id to its handling. Most cases answer with one status through the client; a
// few answer nothing or something else. Returns false only when the command ends the session.
bool Controller::dispatch(int32_t id, int32_t value, ControllerClient::Payload& payload) {
    util::Log* log = getLog();
    ControllerClient& c = *client_;
    AgentParameters& p = parameters_;
    switch (id) {
        case 1: {
            const bool capture = value != 0;
            // The first capture command after start always applies its value and runs the hook
            // without logging; later ones log and run the hook only when the value differs.
            if (!hasSeenCommand(1)) {
                p.capture = capture;
                onCaptureChanged();
            } else if (capture != p.capture) {
                p.capture = capture;
                log->log(util::Log::INFO, "Capture option changed (new value: %d)", static_cast<int>(value));
                onCaptureChanged();
            }
            c.sendStatus(STATUS_OK);
            break;
        }
        case 5:
            sendStatistics();
            break;
        case 7:
            c.sendStatus(redefineClasses(payload, value));
            break;
        case 10:
            debugLine("Got RunGC command");
            c.sendStatus(agent_->runGarbageCollection() ? STATUS_OK : STATUS_FAILED);
            break;
        case 11:
        case 22: {
            int32_t a = 0;
            int32_t b = 0;
            // The extended dump command carries two extra ints in its payload; the simple one
            // carries none, and both stay 0.
            if (id == 22) {
                debugLine("Got Memory Dump receive command");
                a = payload.getInt();
                b = payload.getInt();
            } else {
                debugLine("Got Simple Memory Dump receive command");
            }
            // In PCI mode the dump is refused with a failure status before any dump is taken.
            if (configuration_ != nullptr && configuration_->isEnforcePci()) {
                log->log(util::Log::WARNING, "Prevented memory dump due to pci mode.");
                c.sendStatus(STATUS_FAILED);
                c.flush();
                break;
            }
            const int32_t status = agent_->createMemoryDump();
            // The status is flushed before the dump hooks run, so the collector gets the answer
            // before the follow-up work.
            c.sendStatus(status);
            c.flush();
            if (status == STATUS_OK) {
                if (id == 11) {
                    onSimpleMemoryDump(value != 0);
                } else {
                    onExtendedMemoryDump(value != 0, a != 0, b != 0);
                }
            }
            break;
        }
        case 13:
            // No status is sent back for this command.
            agent_->createThreadDump(value == 0);
            break;
        case 14:
            readAndAnswer([&] { c.readAspnetProperties(payload, p); }, &Controller::onServletInfoChanged,
                          &Controller::onWebRequestPropertiesChanged);
            break;
        case 19:
            readAndAnswer([&] { return c.readExceptionProperties(payload, p); }, &Controller::onExceptionInfoChanged);
            break;
        case 20:
            readAndAnswer([&] { return c.readLoggingProperties(payload, p); }, &Controller::onLoggingInfoChanged);
            break;
        case 23:
            debugLine("Got Weak Reference Heap Dump command");
            onWeakReferenceHeapDump(value == 1);
            break;
        case 24:
            readAndAnswer([&] { c.readEjbInfo(payload); });
            break;
        case 25:
        case 27:
            readAndAnswer([&] { c.readDatabaseInfo(payload, p); }, &Controller::onDatabaseInfoChanged);
            break;
        case 26:
        case 28:
        case 30:
            readAndAnswer(
                [&] {
                    // One reader serves three ids, chosen by id inside the lambda; the messaging
                    // hook always runs, since these readers return nothing.
                    if (id == 26) {
                        c.readJmsInfo(payload);
                    } else if (id == 28) {
                        c.readTibcoInfo(payload);
                    } else {
                        c.readMsmqInfo(payload, p);
                    }
                },
                &Controller::onMessagingInfoChanged);
            break;
        case 29:
            readAndAnswer([&] { c.readHeapInfo(payload, p); }, &Controller::onHeapInfoChanged);
            break;
        case 31:
            readAndAnswer([&] { return c.readWebserviceProperties(payload, p); }, &Controller::onWebServiceInfoChanged);
            break;
        case 33: {
            // The value is compared with the stored percentage, but the hook and the OK status
            // happen whether or not it changed.
            const int64_t percentage = value;
            if (percentage != p.callweavePercentage) {
                p.callweavePercentage = percentage;
                changedMessage(id, "Execpath Percentage properties changed (new value: %d)", static_cast<int>(value));
            }
            onExecPathPercentageChanged();
            c.sendStatus(STATUS_OK);
            break;
        }
        case 34:
            readAndAnswer([&] { c.readSessionRecordingStart(payload, p); }, &Controller::onSessionRecordingChanged);
            break;
        case 35:
            // Only the first recording text is cleared; the hook runs and OK is sent in every
            // case.
            p.sessionRecordingText1.clear();
            onSessionRecordingChanged();
            c.sendStatus(STATUS_OK);
            break;
        case 36:
            handleNoop();
            break;
        case 37:
        case 38: {
            // A copy taken before reading lets a changed list be logged while an unchanged one
            // stays silent; the hook for the list runs either way.
            Bitset& target = id == 37 ? *p.methodCaptureBlacklist : *p.methodEntryPointWhitelist;
            const Bitset before(target);
            c.readMethodIds(payload, target);
            if (!before.equals(target)) {
                changedMessage(id, id == 37 ? "Method Capture list (Blacklist) changed."
                                            : "Method Entrypoint list (Whitelist) changed.");
            }
            if (id == 37) {
                onMethodCaptureChanged();
            } else {
                onMethodEntryPointsChanged();
            }
            c.sendStatus(STATUS_OK);
            break;
        }
        case 39:
            // A return value of 1 from the reader is taken as "list changed" and only affects the
            // log line.
            if (c.readSensorList(payload, p.sensorTypeCaptureBlacklist.data()) == 1) {
                changedMessage(id, "Global Sensortype Capture list (BlackList) changed.");
            }
            onSensorCaptureChanged();
            c.sendStatus(STATUS_OK);
            break;
        case 40:
            if (c.readSensorList(payload, p.sensorTypeEntryPointWhitelist.data()) == 1) {
                changedMessage(id, "Global Sensortype Entrypoint list (WhiteList) changed.");
            }
            onSensorEntryPointsChanged();
            // A change to the entry-point sensor list also runs the capture hook.
            onCaptureChanged();
            c.sendStatus(STATUS_OK);
            break;
        case 42: {
            // Only the low 16 bits are kept, as a signed value: 0x12345 becomes 0x2345 (9029), and
            // 0xFFFF becomes -1.
            const int16_t length = static_cast<int16_t>(value & 0xFFFF);
            if (length != p.stringCaptureLength) {
                p.stringCaptureLength = length;
                changedMessage(id, "String Capture Length option changed (new value: %d)", static_cast<int>(length));
            }
            debugLine("max. string capture length = %i", static_cast<int>(p.stringCaptureLength));
            onStringCaptureLengthChanged();
            c.sendStatus(STATUS_OK);
            break;
        }
        case 43:
            readAndAnswer([&] { c.readJmxSubscription(payload); });
            break;
        case 44:
            readAndAnswer([&] { c.readJmxSubscriptionRemoval(payload); });
            break;
        case 45:
            readAndAnswer([&] { c.readJmxSubscriptionUpdate(payload); });
            break;
        case 46:
        case 47:
        case 90:
        case 91:
        case 92:
        case 93:
        case 94:
            // These ids are acknowledged with OK and nothing else.
            c.sendStatus(STATUS_OK);
            break;
        case 48:
            readAndAnswer([&] {
                c.readRecoveryBlob2(payload);
                c.readRecoveryBlob4(payload);
            });
            break;
        case 49:
            // The mode is stored whole and "on" means any mode other than 0, so both 1 and 2 turn
            // capture on.
            if (value != p.cpuTimeCaptureMode) {
                p.cpuTimeCaptureOn = value != 0;
                p.cpuTimeCaptureMode = value;
                changedMessage(id, "Capture CPU Times option changed (new value: %s)", cpuModeName(value));
            }
            onCaptureCpuTimesChanged();
            c.sendStatus(STATUS_OK);
            break;
        case 51:
            // Set before the answer, so `init_internal`, waiting on another thread, can return as
            // soon as the connection is up.
            initialSetupCompleted_.store(true);
            dumpStatus();
            c.sendStatus(STATUS_OK);
            // The OK status is flushed before the setup-completed hook runs.
            c.flush();
            onInitialSetupCompleted();
            break;
        case 52: {
            int32_t console = 0;
            int32_t file = 0;
            c.readLogLevelOverride(payload, console, file);
            overrideLogLevels(value != 0, console, file);
            c.sendStatus(STATUS_OK);
            break;
        }
        case 53:
            // Only the value 1 turns the capture of event statistics on; any other value turns it
            // off.
            p.captureEventStatistics = value == 1;
            applyCaptureEventStatistics();
            c.sendStatus(STATUS_OK);
            break;
        case 54:
            readAndAnswer([&] { c.readExtendedJmxSubscription(payload); });
            break;
        case 55:
            readAndAnswer([&] { c.readPmiSubscription(payload); });
            break;
        case 56:
            readAndAnswer([&] { c.readSubscriptionRemoval(payload); });
            break;
        case 57:
            removeAllSubscriptions();
            c.sendStatus(STATUS_OK);
            break;
        case 58:
            readAndAnswer([&] { c.readPerfMonSubscription(payload); });
            break;
        case 59:
            readAndAnswer([&] { c.readBulkSubscriptions(payload, value); });
            break;
        case 61: {
            technology::shared::RecoveryInformation* store = agent_->getRecoveryInformation();
            // All five blobs are read from the payload before the store's lock is taken, so the
            // lock is not held during payload reads; each blob is passed to its setter as a raw
            // pointer.
            util::Bin* blobs[5];
            for (util::Bin*& blob : blobs) {
                std::unique_ptr<util::Bin> read(new util::Bin());
                payload.getBin(*read);
                blob = read.release();
            }
            {
                util::AutoLock<util::Lock> guard(store->getMutex());
                store->setInstrumentation(blobs[0]);
                store->setClassRuleCache(blobs[1]);
                store->setMethodRuleCache(blobs[2]);
                store->setSensors(blobs[3]);
                store->setDelegationGroupCache(blobs[4]);
            }
            c.sendStatus(STATUS_OK);
            break;
        }
        case 63:
            // The server id is taken straight from the command value; no status is sent back.
            p.serverId = value;
            onServerIdChanged();
            debugLine("ServerID = %i", static_cast<int>(value));
            break;
        case 64:
            debugLine("MeasureOverhead = %s", value != 0 ? "true" : "false");
            c.sendStatus(STATUS_OK);
            break;
        case 65:
            readAndAnswer([&] { c.readOverheadConfiguration(payload); });
            break;
        case 70:
            // No status is sent here; the answer is left to the agent's browse call.
            agent_->browseMetrics(value);
            break;
        case 71:
            agent_->cancelMetricBrowse();
            break;
        case 72:
        case 73:
            break;
        case 74:
            // Answers with an empty string written straight to the connection instead of a status.
            c.getConnection().writeEncodedString("", 0, c.getCcsid());
            break;
        case 75:
            readAndAnswer([&] { c.readJavaScriptInfo(payload); });
            break;
        case 76:
            readAndAnswer([&] { c.readNetworkInfo(payload); });
            break;
        case 98:
            readAndAnswer([&] { c.readRenderingProperties(payload); });
            break;
        case 77:
            // The first payload byte is the reason; only reasons 1 and 2 shut the agent down.
            shutdownRequest(payload.get());
            break;
        case 78:
            readAndAnswer([&] { c.readEndUserTaggingInfo(payload, p); }, &Controller::onEndUserTaggingInfoChanged);
            break;
        case 79:
            readAndAnswer([&] { c.readSensorList(payload, p.sensorTypeEnableWhitelist.data()); },
                          &Controller::onSensorEnablingChanged);
            break;
        case 80:
            // The hook runs before the client answers with the file list.
            onListLogFiles();
            c.listLogFiles(value != 0);
            break;
        case 81:
            remoteLogFileRequest(payload);
            break;
        case 82: {
            // Flushed before the agent acts, since a true result from
            // `handleDisableInstrumentation` ends the session and no later flush runs for this
            // command.
            const uint8_t reason = payload.get();
            c.flush();
            if (agent_->handleDisableInstrumentation(reason)) {
                return false;
            }
            log->log(util::Log::WARNING, "Controller: received disable instrumentation command from collector (reason=%i)",
                     static_cast<int>(reason));
            agent_->setInstrumentationState(reason);
            break;
        }
        case 83: {
            // The options are owned here and freed when the case ends, after `applyAgentOptions`
            // has used them.
            std::unique_ptr<util::Properties> options(c.readAgentOptions(payload));
            applyAgentOptions(options.get());
            c.sendStatus(STATUS_OK);
            break;
        }
        case 85:
        case 87: {
            if (id == 85) {
                int32_t a = 0;
                int64_t b = 0;
                c.readTransactionSamplingStart(payload, a, b);
                startTransactionSampling(a, b);
            } else {
                int32_t a = 0;
                c.readAmbientSamplingStart(payload, a);
                startAmbientSampling(a);
            }
            // The answer is the configured maximum sampling method table size, not a status code.
            c.sendStatus(static_cast<int32_t>(configuration_->getMaxSamplingMethodTableSize()));
            // `samplingState_` is 1 after a start and 2 after a stop; the INFO line is logged only
            // on a change between the two, so repeated starts stay silent.
            if (id == 85 && samplingState_ != 1) {
                log->log(util::Log::INFO, "Transaction sampling started.");
                samplingState_ = 1;
            }
            break;
        }
        case 86:
            stopTransactionSampling();
            if (samplingState_ != 2) {
                log->log(util::Log::INFO, "Transaction sampling stopped.");
                samplingState_ = 2;
            }
            break;
        case 88:
            stopAmbientSampling();
            break;
        case 89:
            clearTransactionSamplingCache();
            break;
        case 95: {
            util::String text;
            bool flag1 = false;
            bool flag2 = true;
            // `flag2` defaults to true and `flag1` to false; these are the values passed on if the
            // reader does not overwrite them.
            ControllerClient::InjectionSettingList settings(16);
            c.readInjectionMode(payload, text, flag1, flag2, settings);
            applyInjectionMode(text, flag1, flag2, settings);
            c.sendStatus(STATUS_OK);
            break;
        }
        case 96:
            readAndAnswer([&] { c.finishBulkSubscriptions(payload); });
            break;
        case 97:
        case 114:
            idListCommand(id, payload);
            break;
        case 99:
            onServerConnected(value != 0);
            break;
        case 100:
            c.readHeadersList(payload, p);
            onHeadersListChanged();
            break;
        case 101:
            readAndAnswer([&] { c.readCustomSensorProperties(payload); });
            break;
        case 102:
            // The detector is created and run once, on the first such command; later commands
            // reuse its results. Settings given in advance take the place of the agent's system
            // calls and paths.
            if (!detector_) {
                util::VirtualizationSettings settings;
                if (virtualizationSettings_) {
                    settings = *virtualizationSettings_;
                } else {
                    settings.systemCalls = agent_->getSystemCalls();
                    settings.systemPaths = agent_->getSystemPaths();
                }
                detector_.reset(new util::VirtualizationDetectorCommon(log, settings));
                detector_->detect();
            }
            c.sendVirtualizationInfo(detector_->getCloudType(), detector_->getHypervisorType());
            break;
        case 103:
            readAndAnswer([&] { c.readSessionRecordingState(payload, p); },
                          &Controller::onSessionRecordingStateChanged);
            break;
        case 104:
            readAndAnswer([&] { c.readClientSideWebrequestProperties(payload, p); },
                          &Controller::onClientSideSettingsChanged);
            break;
        case 105:
        case 117: {
            util::Properties properties(nullptr, "Property_Properties");
            c.readProperties(payload, properties);
            // One properties reader serves both ids; the id picks which apply method runs, and its
            // result chooses between OK and FAILED.
            const bool applied =
                id == 105 ? applyGenericProperties(properties) : applyProcessConfigProperties(properties);
            c.sendStatus(applied ? STATUS_OK : STATUS_FAILED);
            break;
        }
        case 106:
            readAndAnswer([&] { c.readUemDebuggingState(payload, p); }, &Controller::onClientSideSettingsChanged);
            break;
        case 107:
            readAndAnswer([&] { c.readMongoDbInfo(payload); });
            break;
        case 111:
            readAndAnswer([&] { c.readHadoopInfo(payload); });
            break;
        case 113:
            readAndAnswer([&] { c.readCassandraConfig(payload); });
            break;
        case 108:
            readAndAnswer([&] { applyPhpConfig(payload); });
            break;
        case 109:
            restartAgent();
            break;
        case 115:
            readAndAnswer([&] { c.readCollectorList(payload, false); });
            break;
        case 116:
            // OK is sent and flushed before reconnecting, because a reconnect that returns true
            // ends the session and the loop sends nothing more.
            c.sendStatus(STATUS_OK);
            c.flush();
            if (agent_->reconnectToCollector(value != 0, true)) {
                return false;
            }
            break;
        case 118:
            readAndAnswer([&] { c.readCollectorList(payload, true); });
            // The collector list is read and OK sent first, then flushed before the reconnect ends
            // the session.
            c.flush();
            if (agent_->reconnectToCollector(false, true)) {
                return false;
            }
            break;
        case 119:
            c.sendStatus(STATUS_OK);
            // After OK come two longs: the current time and the agent's tick count; in the base
            // class both come from the same tick counter.
            c.sendLong(getCurrentTime());
            c.sendLong(agent_->getTimeProvider()->getTickCount());
            break;
        default:
            log->log(util::Log::SEVERE, "Controller: Received unknown command %i", static_cast<int>(id));
            // Unknown ids are answered with `STATUS_UNKNOWN` and the session goes on.
            c.sendStatus(STATUS_UNKNOWN);
            break;
    }
    return true;
}

// A file the client can serve itself is sent at once; otherwise the file is requested elsewhere
// and this thread waits for `deliverRemoteLogFile`, then sends the file or a "no file" answer.
void Controller::remoteLogFileRequest(ControllerClient::Payload& payload) {
    util::String name;
    payload.getString(name);
    // The handler reads the name again from the start.
    payload.flip();
    if (client_->sendLogFile(payload)) {
        return;
    }
    // Cleared before the request goes out: a file delivered while the request is made counts.
    remoteLogFileArrived_.store(false);
    requestRemoteLogFile(name);
    const int64_t wait = waitMicros(2);
    // The loop ends on arrival, on a signal, at the deadline or on shutdown; a timed-out wait
    // leaves `signalled` false, so the deadline check ends the loop.
    const apr_time_t deadline = apr_time_now() + wait;
    bool signalled = false;
    while (!remoteLogFileArrived_.load() && !signalled && apr_time_now() < deadline && !stopping_.load()) {
        // Set around each wait so that `deliverRemoteLogFile` signals only while this thread is
        // actually blocked.
        waitingForRemoteLogFile_.store(true);
        signalled = logFileSignal_->wait(wait);
        waitingForRemoteLogFile_.store(false);
    }
    // An empty delivered file counts as no file; the stored file's length is reset to 0 after
    // sending, so an old file is not sent again.
    if (remoteLogFileArrived_.load() && !remoteLogFile_.isEmpty()) {
        getLog()->log(util::Log::FINE, "Received remote agent log file");
        client_->sendRemoteLogFile(remoteLogFile_);
        remoteLogFile_.setLength(0);
    } else {
        client_->sendNoRemoteLogFile();
    }
}

// Shuts the agent down only for reason 1 or 2; any other reason is logged and refused.
void Controller::shutdownRequest(uint8_t reason) {
    util::Log* log = getLog();
    if (reason == 1) {
        log->log(util::Log::SEVERE,
                 "Shutting down Agent due to low Collector memory. Please configure Agent to use a different Collector.");
    } else if (reason == 2) {
        log->log(util::Log::SEVERE,
                 "Shutting down Agent due to incompatible JVM options. Please check agent's command line.");
    } else {
        log->log(util::Log::WARNING, "Received unknown shutdown reason %d. Refusing to shutdown.", static_cast<int>(reason));
        return;
    }
    agent_->shutdown(false);
}

// ---- reactions the core owns ----

void Controller::overrideLogLevels(bool override, int32_t consoleLevel, int32_t fileLevel) {
    // The override can only lower a level's number: each result is the smaller of the received and
    // configured values. Without an override the configured levels are restored.
    util::Log* log = getLog();
    const int32_t configuredConsole = configuration_->getConsoleLogLevel();
    const int32_t configuredFile = configuration_->getFileLogLevel();
    // Example: a configured file level of 5 with an override of 3 gives 3, while an override of 7
    // keeps 5; a value below 0 or above `Log::NONE` rejects both levels.
    if (override && (consoleLevel < 0 || consoleLevel > util::Log::NONE || fileLevel < 0 || fileLevel > util::Log::NONE)) {
        // A level outside the scale would index the level tables.
        log->log(util::Log::WARNING, "Ignoring log level override outside 0..8 (console %d, file %d)",
                 static_cast<int>(consoleLevel), static_cast<int>(fileLevel));
        return;
    }
    const int32_t console = override ? std::min(consoleLevel, configuredConsole) : configuredConsole;
    const int32_t file = override ? std::min(fileLevel, configuredFile) : configuredFile;
    // Each logger level is set and reported only when it differs from the current one, so repeated
    // commands do not log.
    if (console != log->getConsoleLevel()) {
        log->setConsoleLevel(console);
        log->log(util::Log::INFO, "Console Log Level changed to %s", util::Log::levelName(console));
    }
    if (file != log->getLevel()) {
        log->setLevel(file);
        log->log(util::Log::INFO, "Logfile Log Level changed to %s", util::Log::levelName(file));
    }
}

// Keys missing from the received properties fall back to the current configuration. The
// configuration is updated even when no host metrics exist, in which case the result is false and
// the command answers FAILED.
bool Controller::applyGenericProperties(util::Properties& properties) {
    if (agent_ == nullptr || configuration_ == nullptr) {
        return false;
    }
    const util::String inclusions(
        properties.getString("hostmetrics.inclusions", configuration_->getHostMetricsInclusions().c_str()));
    const util::String exclusions(
        properties.getString("hostmetrics.exclusions", configuration_->getHostMetricsExclusions().c_str()));
    configuration_->setHostMetricsInclusions(inclusions);
    configuration_->setHostMetricsExclusions(exclusions);
    util::HostMetrics* metrics = agent_->getHostMetrics();
    return metrics != nullptr && metrics->setFilterRules(inclusions, exclusions);
}

// Same pattern as the host metrics filter: a missing key keeps the configured pattern, and false
// comes back when no process metrics exist or the pattern is rejected.
bool Controller::applyProcessConfigProperties(util::Properties& properties) {
    if (agent_ == nullptr || configuration_ == nullptr) {
        return false;
    }
    const util::String pattern(
        properties.getString("processmetrics.pattern", configuration_->getProcessMetricsPattern().c_str()));
    configuration_->setProcessMetricsPattern(pattern);
    util::ProcessMetrics* metrics = agent_->getProcessMetrics();
    return metrics != nullptr && metrics->setPattern(pattern);
}

// Answers OK with the tick count; if an EC2 cloud was detected and an event sender exists, the
// answer is flushed first and the pending cloud event is then sent.
void Controller::handleNoop() {
    client_->sendStatus(STATUS_OK);
    client_->sendLong(agent_->getTimeProvider()->getTickCount());
    if (detector_ && detector_->isEc2Detected() && agent_->getEventSender() != nullptr) {
        client_->flush();
        EventSenderCloudSink sink(agent_->getEventSender());
        detector_->sendPendingCloudEvent(&sink);
    }
}

// Both arguments are -1 here.
void Controller::sendStatistics() { client_->sendStatistics(-1, -1); }

// The base class supports no class redefinition and answers `STATUS_UNKNOWN`.
int32_t Controller::redefineClasses(ControllerClient::Payload& /*payload*/, int32_t /*value*/) { return STATUS_UNKNOWN; }

// Returning `STATUS_UNKNOWN` makes `commandLoop` dispatch every command; a subclass returns
// another status to answer a command itself.
int32_t Controller::checkCommand(int32_t /*id*/, int32_t /*value*/, ControllerClient::Payload& /*payload*/) {
    return STATUS_UNKNOWN;
}

// Does nothing when no options were read or there is no agent.
void Controller::applyAgentOptions(util::Properties* properties) {
    if (properties != nullptr && agent_ != nullptr) {
        agent_->applyAgentOptions(*properties);
    }
}

// Pushes the stored flag to the event sender; the command's OK is sent whether or not a sender
// exists.
void Controller::applyCaptureEventStatistics() {
    if (agent_ != nullptr && agent_->getEventSender() != nullptr) {
        agent_->getEventSender()->setCaptureEventStatistics(parameters_.captureEventStatistics);
    }
}

// Clears the string caches of host and process metrics, so strings are sent again on the new
// channel; the reconnect flag is not used here.
void Controller::onControlChannelConnected(bool /*reconnected*/) {
    if (agent_->getHostMetrics() != nullptr) {
        agent_->getHostMetrics()->getStringCache().clear();
    }
    if (agent_->getProcessMetrics() != nullptr) {
        agent_->getProcessMetrics()->getStringCache().clear();
    }
}

// On loss the same caches are cleared and the exit hook runs with id 0.
void Controller::onControlChannelLost() {
    onControlChannelConnected(false);
    onControllerExit(0);
}

// Reuses the connect reaction; the flag from the command is passed as its reconnect argument.
void Controller::onServerConnected(bool connected) { onControlChannelConnected(connected); }

// Used by the time command; a subclass may supply another clock.
int64_t Controller::getCurrentTime() { return agent_->getTimeProvider()->getTickCount(); }

// Logs the session's settings once setup completes: values equal to those listed in the checks
// below go at FINE, any other at INFO.
void Controller::dumpStatus() {
    util::Log* log = getLog();
    const int W = 30;
    log->logAligned(util::Log::INFO, W, "Agent ID", "%08x", static_cast<unsigned>(agent_->getAgentId()));
    log->logAligned(util::Log::INFO, W, "Server ID", "%d", static_cast<int>(parameters_.serverId));
    log->logAligned(util::Log::INFO, W, "Process ID", "%d", static_cast<int>(::getpid()));
    // The percentage is stored in thousandths: 100000 prints as "100.0%" at FINE, and 50000 as
    // "50.0%" at INFO.
    log->logAligned(parameters_.callweavePercentage == 100000 ? util::Log::FINE : util::Log::INFO, W,
                    "Callweave percentage", "%3.1f%%", static_cast<double>(parameters_.callweavePercentage) / 1000.0);
    log->logAligned(parameters_.capture ? util::Log::FINE : util::Log::INFO, W, "Capture", "%s",
                    parameters_.capture ? "enabled" : "disabled");
    const int32_t buffers = configuration_->getBuffers();
    const int32_t bufferSize = configuration_->getBufferSize();
    log->logAligned(buffers == 100000 && bufferSize == 96 ? util::Log::FINE : util::Log::INFO, W, "Buffers",
                    "%dx%d bytes", static_cast<int>(buffers), static_cast<int>(bufferSize));
    const int32_t threshold = configuration_->getBufferSaturationThreshold();
    log->logAligned(threshold == 80 ? util::Log::FINE : util::Log::INFO, W, "Buffer saturation threshold", "%d%%",
                    static_cast<int>(threshold));
    const int32_t mode = parameters_.cpuTimeCaptureMode;
    // The level follows `cpuTimeCaptureOn`, while the text follows the mode, where any mode other
    // than 0 or 1 prints "automatic".
    log->logAligned(parameters_.cpuTimeCaptureOn ? util::Log::FINE : util::Log::INFO, W, "Capture CPU times", "%s",
                    mode == 1 ? "enabled" : (mode == 0 ? "disabled" : "automatic"));
    // The lists are formatted only when FINE is enabled, since building their text costs time.
    if (log->isEnabled(util::Log::FINE)) {
        log->logAligned(util::Log::FINE, W, "Blacklist (method, capture)", "%s",
                        parameters_.methodCaptureBlacklist->toString().c_str());
        log->logAligned(util::Log::FINE, W, "Whitelist (method, entrypoint)", "%s",
                        parameters_.methodEntryPointWhitelist->toString().c_str());
        log->logAligned(util::Log::FINE, W, "Blacklist (sensor, capture)", "%s",
                        sensorListText(parameters_.sensorTypeCaptureBlacklist.data()).c_str());
        log->logAligned(util::Log::FINE, W, "Whitelist (sensor, entrypoint)", "%s",
                        sensorListText(parameters_.sensorTypeEntryPointWhitelist.data()).c_str());
        log->logAligned(util::Log::FINE, W, "Whitelist (sensor, enable)", "%s",
                        sensorListText(parameters_.sensorTypeEnableWhitelist.data()).c_str());
    }
    InstrumentorClient* main = dynamic_cast<InstrumentorClient*>(agent_->getMainClient());
    const bool recovery = main != nullptr && main->isRecoveryEnabled();
    // Unlike the lines above, an enabled recovery is logged at INFO and a disabled one at FINE.
    log->logAligned(recovery ? util::Log::INFO : util::Log::FINE, W, "Recovery", "%s", recovery ? "enabled" : "disabled");
    log->logAligned(util::Log::FINE, W, "JS Agent feature count", "%d",
                    static_cast<int>(parameters_.jsAgentFeatures.size()));
    for (const JsAgentFeature& feature : parameters_.jsAgentFeatures) {
        feature.dump(log);
    }
}

// ---- hooks, empty here ----

void Controller::onThreadStarted() {}
// The hooks below do nothing in the base class; a subclass overrides the ones it needs, and
// `dispatch` calls them as its cases require.
void Controller::onThreadStopping() {}
void Controller::onWeakReferenceHeapDump(bool /*flag*/) {}
void Controller::startTransactionSampling(int32_t /*a*/, int64_t /*b*/) {}
void Controller::stopTransactionSampling() {}
void Controller::startAmbientSampling(int32_t /*a*/) {}
void Controller::stopAmbientSampling() {}
void Controller::clearTransactionSamplingCache() {}
// The id array from `idListCommand` is owned by this hook, so even the empty default must free it.
void Controller::clearStringCache(int32_t /*count*/, int32_t* ids) { delete[] ids; }
// Same ownership as `clearStringCache`: the array is freed here.
void Controller::clearPoolCache(int32_t /*count*/, int32_t* ids) { delete[] ids; }
void Controller::onMethodEntryPointsChanged() {}
void Controller::onSensorEntryPointsChanged() {}
void Controller::onSensorEnablingChanged() {}
void Controller::onMethodCaptureChanged() {}
void Controller::onSensorCaptureChanged() {}
void Controller::onCaptureChanged() {}
// Called with the command id that ended a session, and with 0 when the channel is lost.
void Controller::onControllerExit(int32_t /*id*/) {}
void Controller::onServerIdChanged() {}
void Controller::onListLogFiles() {}
// Must arrange for `deliverRemoteLogFile` to be called; here nothing is requested, so
// `remoteLogFileRequest` waits until its deadline.
void Controller::requestRemoteLogFile(const util::String& /*name*/) {}
void Controller::onStringCaptureLengthChanged() {}
void Controller::onDatabaseInfoChanged() {}
void Controller::onMessagingInfoChanged() {}
void Controller::onExecPathPercentageChanged() {}
void Controller::onInitialSetupCompleted() {}
void Controller::onCaptureCpuTimesChanged() {}
void Controller::onLoggingInfoChanged() {}
void Controller::onExceptionInfoChanged() {}
void Controller::onServletInfoChanged() {}
void Controller::onWebServiceInfoChanged() {}
void Controller::onClientSideSettingsChanged() {}
void Controller::onWebRequestPropertiesChanged() {}
void Controller::onHeapInfoChanged() {}
void Controller::onSessionRecordingChanged() {}
void Controller::removeAllSubscriptions() {}
void Controller::onEndUserTaggingInfoChanged() {}
void Controller::applyInjectionMode(const util::String& /*name*/, bool /*flag1*/, bool /*flag2*/,
                                    const ControllerClient::InjectionSettingList& /*settings*/) {}
void Controller::onHeadersListChanged() {}
void Controller::onSessionRecordingStateChanged() {}
void Controller::applyPhpConfig(ControllerClient::Payload& /*payload*/) {}
void Controller::restartAgent() {}
// After a successful simple dump the agent's first extension hook is called; the flag is not used.
void Controller::onSimpleMemoryDump(bool /*flag*/) { agent_->extensionHook1(); }
// After a successful extended dump the agent's second extension hook is called; the three flags
// are not used.
void Controller::onExtendedMemoryDump(bool /*flag*/, bool /*a*/, bool /*b*/) { agent_->extensionHook2(); }

}  // namespace agent
