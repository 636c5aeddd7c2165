/*
 * Builds, for one agent, the services its channels and metric objects share, and tears them down
 * in reverse order through release(), which also runs when the constructor throws part-way. Each
 * agent adds itself to a process-wide list, and the pthread_atfork handlers walk that list to call
 * every agent's fork hooks. The deriving agent must call setConfiguration before initLog,
 * initProperties' host-name override or any collector command, because those read configuration_
 * and do little or nothing while it is null. Channels are stored through the setters; shutdown
 * logs them off, and stopMetrics then stops the host and process metrics once the event sender has
 * finished. Per-thread trace tags live behind an APR thread key, and the tag and sequence ids come
 * from lock-free counters that wrap.
 */
#include "agent/BaseAgent.h"

#include <apr_portable.h>
#include <apr_strings.h>
#include <apr_time.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "agent/BuildInfo.h"
#include "agent/Client.h"
#include "agent/Controller.h"
#include "agent/InstrumentorClient.h"
#include "agent/TraceTag.h"
#include "agent/Configuration.h"
#include "agent/communication/EventSender.h"
#include "metrics/CpuConsumption.h"
#include "metrics/HostMetrics.h"
#include "metrics/OSPerformanceMetrics.h"
#include "metrics/ProcessMetrics.h"
#include "technology/shared/Environment.h"
#include "technology/shared/RecoveryInformation.h"
#include "util/AutoLock.h"
#include "util/CommandLineMask.h"
#include "util/Memory.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/Mutex.h"
#include "util/Platform.h"
#include "util/Properties.h"
#include "util/SSLSocket.h"
#include "util/StringCache.h"
#include "util/TimeProvider.h"
#include "util/TypedLinkedList.h"

namespace agent {

namespace {

// Size of the host-name buffer; the last byte is always forced to NUL, so at most 255 characters
// of a name are kept.
const int HOST_NAME_SIZE = 256;

// Every agent of the process, for the fork handlers. Made by the first agent, deleted with
// the last; additions and removals are serialised, the fork handlers walk it without a lock.
std::mutex gAgentsMutex;
// Null whenever no agent is registered; forEachAgent treats null as "no agent to call".
util::TypedLinkedList<BaseAgent*>* gAgents = nullptr;
// pthread_atfork handlers cannot be removed: they are registered once per process and reach
// whatever agents live at the fork.
bool gForkHandlersRegistered = false;

// Inside fork: the list is walked without a lock (a parent thread may hold it).
template <void (BaseAgent::*Step)()>
void forEachAgent() {
    // The global pointer is read once, so the loop keeps walking the list it started with.
    util::TypedLinkedList<BaseAgent*>* agents = gAgents;
    if (agents == nullptr) {
        return;
    }
    for (BaseAgent* agent : *agents) {
        try {
            (agent->*Step)();
        } catch (...) {
            // Nothing may leave a fork handler.
        }
    }
}

// pthread_atfork runs the first handler in the forking thread before the fork, the second in the
// parent after it, and the third in the child.
void forkPrepare() { forEachAgent<&BaseAgent::onForkPrepare>(); }
void forkParent() { forEachAgent<&BaseAgent::onForkParent>(); }
void forkChild() { forEachAgent<&BaseAgent::onForkChild>(); }

}  // namespace

// Every pointer starts null, and the flags start false, so release() can run on a half-built
// object; instrumentationState_ starts at -1 (no state set), and both id counters start at 1.
BaseAgent::BaseAgent(int32_t type, util::Log* log)
    : keepApr_(false),
      sslContext_(nullptr),
      agentType_(type),
      opaqueValue_(nullptr),
      agentId_(0),
      eventSender_(nullptr),
      controller_(nullptr),
      mainClient_(nullptr),
      startTime_(0),
      handshakeTicks_(0),
      handshakeTimeNanos_(0),
      forkHandlersInstalled_(false),
      instrumentationState_(-1),
      configuration_(nullptr),
      threadKey_(nullptr),
      osPerformanceMetrics_(nullptr),
      hostMetrics_(nullptr),
      processMetrics_(nullptr),
      log_(log),
      tagIdCounter_(1),
      sequenceCounter_(1),
      aprInitialized_(false),
      sslUser_(false) {
    // Every step is inside the try, so a throw at any point frees what was already made and then
    // rethrows to the caller.
    try {
        // release() terminates APR only when this agent's initialisation succeeded.
        aprInitialized_ = util::aprInitialize() == APR_SUCCESS;
        util::initSSLContext(&sslContext_);
        // sslUser_ is set only after initSSLContext returns, so a throw from it leaves release()
        // without a context to free.
        sslUser_ = true;
        // A root pool with no parent; the log made below, the properties, the callback map and the
        // counters all allocate from it, so it is reset after them.
        pool_.reset(new util::AprPool(nullptr, "BaseAgent_memoryPool"));
        metricsContext_.pool = pool_->getPool();
        // Whether given or made here, log_ is deleted by release().
        if (log_ == nullptr) {
            log_ = new util::Log(pool_->getPool());
            log_->setTechnology(util::Log::TECHNOLOGY_NATIVE);
        }
        metricsContext_.log = log_;
        // A limit of 0 skips the check; for example, a 256 KiB limit under a 512 KiB agent thread
        // stack logs the warning.
        const uint64_t stackLimit = util::getStackSizeLimit();
        if (stackLimit != 0 && stackLimit < util::getAgentThreadStackSize()) {
            log_->log(util::Log::WARNING, "Maximum stack size is %lu bytes - if strange crashes occur, try increasing it",
                      static_cast<unsigned long>(stackLimit));
        }
        // At this point metricsContext_ holds only the pool and the log; the clock is added
        // further down.
        cpuConsumption_.reset(util::CpuConsumption::create(&metricsContext_));
        properties_.reset(new util::Properties(pool_->getPool()));
        // Milliseconds since the epoch; the same value later becomes the "agent.start.date"
        // property.
        startTime_ = static_cast<int64_t>(apr_time_as_msec(apr_time_now()));
        metricsContext_.startTimeMillis = startTime_;
        propertyCallbacks_.reset(new PropertyCallbackMap(pool_->getPool(), "BaseAgent_propertyCallbackMap"));
        // The map's lock is made in the map's own pool and guards both lookup and registration.
        propertyCallbacks_->setLock(new util::Mutex(propertyCallbacks_->getPool(), "HashMapMutex"));
        timeProvider_.reset(new util::TimeProvider(log_, pool_->getPool()));
        // The agent's CPU accounting reads its threads' CPU time from the best source there is.
        timeProvider_->setCpuTimeProviderKind(util::TimeProvider::CPU_TIME_AUTOMATIC);
        metricsContext_.timeProvider = timeProvider_.get();
        stringCache_.reset(new util::StringCache(pool_->getPool()));
        recoveryInformation_.reset(new technology::shared::RecoveryInformation(pool_->getPool()));
        // deleteThreadTraceTag is the key's destructor, so a thread's remaining tag is deleted
        // when the thread exits; a failed create throws and triggers release().
        util::AprException::throwOnError(
            apr_threadkey_private_create(&threadKey_, &BaseAgent::deleteThreadTraceTag, pool_->getPool()));
        firstCounter_.reset(new util::Counter(pool_->getPool(), "counterLock"));
        secondCounter_.reset(new util::Counter(pool_->getPool(), "counterLock"));
        hostMetrics_ = util::HostMetrics::create(&metricsContext_);
        processMetrics_ = util::ProcessMetrics::create(&metricsContext_);
        // The agent's own process.
        osPerformanceMetrics_ = new util::OSPerformanceMetrics(&metricsContext_, 0);
        // Registration comes last, so the fork handlers only ever reach an agent whose services
        // exist; if it throws, release() removes the agent again.
        registerAgent();
    } catch (...) {
        release();
        throw;
    }
}

BaseAgent::~BaseAgent() { release(); }

// Each member is set to null after it is freed, so a second call finds nothing left to free.
// Unregistering comes first, so fork handlers stop reaching the agent before its parts go.
void BaseAgent::release() noexcept {
    unregisterAgent();
    // The environment was given log_, so it goes before the log is deleted.
    environment_.reset();
    delete osPerformanceMetrics_;
    osPerformanceMetrics_ = nullptr;
    delete hostMetrics_;
    hostMetrics_ = nullptr;
    delete processMetrics_;
    processMetrics_ = nullptr;
    firstCounter_.reset();
    secondCounter_.reset();
    if (threadKey_ != nullptr) {
        // The calling thread's tag goes now; other threads' tags would outlive the key.
        releaseThreadTraceTag();
        apr_threadkey_private_delete(threadKey_);
        threadKey_ = nullptr;
    }
    recoveryInformation_.reset();
    stringCache_.reset();
    timeProvider_.reset();
    metricsContext_.timeProvider = nullptr;
    cpuConsumption_.reset();
    // The log is flushed before deletion so buffered lines reach the file, and the metrics context
    // loses its pointer along with it.
    if (log_ != nullptr) {
        log_->flush();
        delete log_;
        log_ = nullptr;
        metricsContext_.log = nullptr;
    }
    properties_.reset();
    propertyCallbacks_.reset();
    // The pool goes after everything allocated from it.
    pool_.reset();
    metricsContext_.pool = nullptr;
    // The context is freed only if initSSLContext returned, including one replaced by
    // setConfiguration.
    if (sslUser_) {
        util::freeSSLContext(&sslContext_);
        sslUser_ = false;
    }
    // setKeepApr(true) leaves APR initialised for other users of the process.
    if (aprInitialized_ && !keepApr_) {
        util::aprTerminate();
    }
    // The flag is cleared even when APR is kept, so a repeated release never terminates it.
    aprInitialized_ = false;
}

// The list is created under the mutex by the first agent. The handlers are registered at most once
// per process; a failure is only logged, and the next agent to register tries again.
void BaseAgent::registerAgent() {
    std::lock_guard<std::mutex> guard(gAgentsMutex);
    if (gAgents == nullptr) {
        gAgents = new util::TypedLinkedList<BaseAgent*>();
    }
    if (!gForkHandlersRegistered) {
        // pthread_atfork returns its error number instead of setting errno, hence
        // strerror(result).
        const int result = ::pthread_atfork(&forkPrepare, &forkParent, &forkChild);
        if (result != 0) {
            log_->log(util::Log::WARNING, "Unable to set fork handlers: %s", std::strerror(result));
        } else {
            gForkHandlersRegistered = true;
            // Only the agent whose call succeeded reports its handlers as installed; later agents
            // rely on the process-wide flag.
            forkHandlersInstalled_ = true;
        }
    }
    // The agent is listed even when handler registration failed.
    gAgents->add(this);
}

void BaseAgent::unregisterAgent() noexcept {
    std::lock_guard<std::mutex> guard(gAgentsMutex);
    if (gAgents == nullptr) {
        return;
    }
    gAgents->remove(this);
    // The list is deleted once empty, so a later agent creates a fresh one;
    // gForkHandlersRegistered stays true because the handlers cannot be removed.
    if (gAgents->size() == 0) {
        delete gAgents;
        gAgents = nullptr;
    }
}

bool BaseAgent::areProcessForkHandlersRegistered() {
    std::lock_guard<std::mutex> guard(gAgentsMutex);
    return gForkHandlersRegistered;
}

size_t BaseAgent::getAgentCount() {
    std::lock_guard<std::mutex> guard(gAgentsMutex);
    return gAgents != nullptr ? gAgents->size() : 0;
}

// The pointer is also copied into the metrics context. Without a configuration or a CA file, the
// context made by the constructor stays in place.
void BaseAgent::setConfiguration(Configuration* configuration) {
    configuration_ = configuration;
    metricsContext_.configuration = configuration;
    if (configuration == nullptr || configuration->getSslCaFile().isEmpty()) {
        return;
    }
    // The configured authorities join the system's store; a file that cannot be loaded
    // leaves no context, so TLS connections fail instead of trusting less than was asked.
    util::freeSSLContext(&sslContext_);
    util::initSSLContext(&sslContext_, configuration->getSslCaFile().c_str());
    if (sslContext_ == nullptr && log_ != nullptr) {
        log_->log(util::Log::SEVERE, "Unable to load the trusted certificate authorities from '%s'",
                  configuration->getSslCaFile().c_str());
    }
}

// ---- virtual operations ----

int BaseAgent::callPropertyCallback(const util::String& name, const util::String& value) {
    // The callback is copied under the lock, so the call below does not depend on the map entry
    // staying in place.
    PropertyCallback callback;
    {
        util::AutoLock<util::Lock> guard(propertyCallbacks_->getLock());
        const PropertyCallback* found = propertyCallbacks_->get(name);
        if (found == nullptr) {
            // An unknown name and a registered null function both answer 0.
            return 0;
        }
        callback = *found;
    }
    // Outside the lock: the callback may register or call others.
    if (callback.function == nullptr) {
        return 0;
    }
    // The callback gets C strings of the name and value plus the user data given at registration,
    // and its result is passed through.
    return callback.function(name.c_str(), value.c_str(), callback.userData);
}

// setTscCalibrationEnabled is a static of TimeProvider, not a setting of this agent's own clock.
void BaseAgent::applyDebugFlags() {
    if (configuration_ != nullptr && configuration_->getDebugFlags().debugDisableTscCalibrationNative) {
        util::TimeProvider::setTscCalibrationEnabled(false);
    }
}

Configuration* BaseAgent::getConfiguration() { return configuration_; }

// Created under environmentMutex_, so concurrent first calls all get the same object.
technology::shared::Environment* BaseAgent::getEnvironment() {
    std::lock_guard<std::mutex> guard(environmentMutex_);
    if (!environment_) {
        environment_.reset(new technology::shared::Environment(log_));
    }
    return environment_.get();
}

Client* BaseAgent::getMainClient() { return mainClient_; }

InstrumentorClient* BaseAgent::createInstrumentorClient() { return new InstrumentorClient(this, configuration_); }

Controller* BaseAgent::createController() { return new Controller(this, configuration_); }

// Unlike the other factories, this one reads the configuration through the virtual
// getConfiguration, so an override of it reaches the event sender.
communication::EventSender* BaseAgent::createEventSender() {
    return new communication::EventSender(this, getConfiguration());
}

void BaseAgent::extensionHook1() {}

// 200 is returned as is, without any dump being made.
int32_t BaseAgent::createMemoryDump() { return 200; }

void BaseAgent::extensionHook2() {}

bool BaseAgent::runGarbageCollection() { return false; }

void BaseAgent::createThreadDump(bool /*flag*/) {}

// Only logs the call; flags are ignored.
void BaseAgent::browseMetrics(int32_t /*flags*/) { log_->log(util::Log::INFO, "BaseAgent::browseMetrics()."); }

void BaseAgent::cancelMetricBrowse() {}

int BaseAgent::extensionQuery(int32_t* out, int32_t /*value*/) {
    if (out != nullptr) {
        *out = 0;
    }
    return 0;
}

// Each channel is null-checked, so this works before all channels exist.
void BaseAgent::setClientsActive(bool active) {
    if (mainClient_ != nullptr) {
        mainClient_->setActive(active);
    }
    if (eventSender_ != nullptr) {
        eventSender_->setActive(active);
    }
    if (controller_ != nullptr) {
        controller_->setClientActive(active);
    }
}

// The channels are deactivated first, then logged off in the order main, event sender, controller.
// A std::exception from one skips the channels after it and is only logged.
void BaseAgent::shutdown(bool forkedChild) {
    setClientsActive(false);
    try {
        if (mainClient_ != nullptr) {
            mainClient_->logOff(forkedChild, true);
        }
        if (eventSender_ != nullptr) {
            eventSender_->logOff(forkedChild, true);
        }
        if (controller_ != nullptr) {
            controller_->logOff(forkedChild);
        }
    } catch (const std::exception& e) {
        log_->log(util::Log::WARNING, "Exception shutting down Instrumentor: %s", e.what());
    }
    if (forkedChild) {
        // Uses the SystemCalls seam for the pid; onForkChild calls getpid directly.
        log_->log(util::Log::FINE, "New child (pid %d) was forked", static_cast<int>(getSystemCalls().getpid()));
    } else {
        log_->log(util::Log::INFO, "Agent shutdown finished.");
    }
    log_->closeFile();
}

// The CPU report is logged on every call. If the event sender exists and is either not shutting
// down or still sending, the host and process metrics are left running.
void BaseAgent::stopMetrics() {
    cpuConsumption_->logReport();
    if (eventSender_ != nullptr && (!eventSender_->isShuttingDown() || eventSender_->isSending())) {
        log_->log(util::Log::WARNING, "Not safe to shut down HostMetrics. EventSender thread not yet finished.");
        return;
    }
    if (hostMetrics_ != nullptr) {
        hostMetrics_->shutdown();
    }
    if (processMetrics_ != nullptr) {
        processMetrics_->shutdown();
    }
}

// 0 is neither stored nor sent; any other state is stored before the send is attempted, so a later
// handshake still carries it.
void BaseAgent::setInstrumentationState(int32_t state) {
    if (state == 0) {
        log_->log(util::Log::SEVERE, "re-enabling instrumentation is not supported");
        return;
    }
    instrumentationState_.store(state);
    // Only an InstrumentorClient main channel gets the update; any other channel keeps just the
    // stored value.
    InstrumentorClient* main = dynamic_cast<InstrumentorClient*>(mainClient_);
    if (main == nullptr) {
        return;
    }
    try {
        // Checked and sent under the client mutex as one step. A handshake holds that mutex and
        // marks the channel connected only once it is complete, so a state set from within it
        // (or while it runs) is not sent in its middle: the handshake's own property update
        // carries it.
        util::AutoLock<Client> guard(main);
        // While the channel is not connected the state is only stored.
        if (!main->isConnected()) {
            return;
        }
        util::String value;
        // Decimal text; for example, state 3 is sent as "3".
        value.format("%i", static_cast<int>(state));
        // A temporary property set with one entry, made with a null pool.
        util::Properties update(nullptr, "BaseAgent_instrumentationState");
        update.setProperty("agent.instrumentationState", value);
        main->updateProperties(&update);
    } catch (const util::ConnectionError& e) {
        // The channel's monitor notices the broken connection and reconnects; the next
        // handshake carries the stored state.
        main->setLastError(e);
        log_->log(util::Log::WARNING, "Could not send the instrumentation state to Server/Collector: %s", e.what());
    } catch (const std::bad_alloc&) {
        // Exceptions other than ConnectionError and bad_alloc propagate to the caller.
        log_->log(util::Log::SEVERE, "BaseAgent::setInstrumentationState(): Out of memory.");
    }
}

bool BaseAgent::mayRunWithoutInstrumentation() { return agentType_ == 1 || agentType_ == 2; }

// Forwards to the clock and passes its result through.
bool BaseAgent::initTimer(int32_t mask, int32_t counter) { return timeProvider_->init(mask, counter); }

void BaseAgent::onForkPrepare() {}

void BaseAgent::onForkParent() {}

// Runs in the child without taking any lock; the controller is handled before the two channels.
void BaseAgent::onForkChild() {
    // Only what needs no lock a parent thread may have held: the channels' mutexes are made
    // anew first, then their flags are cleared and the parent's sockets let go of without a
    // word on them (no TLS close). The parent's sessions go on.
    if (controller_ != nullptr) {
        controller_->forgetAfterFork();
    }
    if (mainClient_ != nullptr) {
        mainClient_->recreateMutex();
        mainClient_->setActive(false);
        mainClient_->forgetSocket();
    }
    if (eventSender_ != nullptr) {
        eventSender_->recreateMutex();
        eventSender_->setActive(false);
        eventSender_->forgetSocket();
    }
    log_->log(util::Log::FINE, "New child (pid %d) was forked", static_cast<int>(::getpid()));
}

// Ignored without a configuration; the same property set is applied to the agent options and to
// the debug flags.
void BaseAgent::applyAgentOptions(const util::Properties& properties) {
    if (configuration_ == nullptr) {
        return;
    }
    configuration_->getAgentOptions().applyProperties(properties);
    configuration_->getDebugFlags().applyProperties(properties);
}

// An empty vendorUrl_ lets the banner fall back to the build's address.
void BaseAgent::logStartupBanner(const char* technology) {
    logStartupInformation(log_, technology, pool_->getPool(), vendorUrl_.isEmpty() ? nullptr : vendorUrl_.c_str());
    if (configuration_ != nullptr && configuration_->getDebugFlags().debugSSLNative && sslContext_ != nullptr) {
        util::String ciphers;
        const char* cipher = nullptr;
        // A throwaway SSL object is used only to enumerate the context's ciphers by index until
        // the list ends; they are joined with ':', e.g. "A:B:C". If SSL_new fails, an empty list
        // is logged.
        SSL* probe = SSL_new(sslContext_);
        if (probe != nullptr) {
            for (int i = 0; (cipher = SSL_get_cipher_list(probe, i)) != nullptr; ++i) {
                if (i > 0) {
                    ciphers.append(":");
                }
                ciphers.append(cipher);
            }
            SSL_free(probe);
        }
        log_->logAligned(util::Log::DEBUG, 30, "OpenSSL ciphers", "%s", ciphers.c_str());
    }
    log_->logAligned(util::Log::INFO, 30, "Agent host", "%s", getCurrentHostName(nullptr).c_str());
    // The debug line appears only when the "build.os.name" property differs from the build's own
    // OS name.
    const char* osName = getBuildProperty("build.os.name");
    if (osName != nullptr && std::strcmp(osName, BuildInfo::getOsName()) != 0) {
        log_->log(util::Log::DEBUG, "Overriding OS, using: ....... %s", osName);
    }
}

// Static, so it can log a banner for any log; nothing is done unless INFO is enabled. The pool
// argument is unused.
void BaseAgent::logStartupInformation(util::Log* log, const char* technology, apr_pool_t* /*pool*/,
                                      const char* vendorUrl, const char* procRoot) {
    if (log == nullptr || !log->isEnabled(util::Log::INFO)) {
        return;
    }
    const char* maker = BuildInfo::getVendorName();
    char header[512];
    // snprintf cuts the header at 511 characters, and the dash frame takes the length of what was
    // actually written.
    std::snprintf(header, sizeof(header), "%s%sAgent for %s %s %s, %s", maker, " ", technology != nullptr ? technology : "",
                  BuildInfo::getCopyright(), maker, vendorUrl != nullptr ? vendorUrl : BuildInfo::getVendorUrl());
    const std::string frame(std::strlen(header), '-');
    log->log(util::Log::INFO, "%s", frame.c_str());
    log->log(util::Log::INFO, "%s", header);
    log->log(util::Log::INFO, "%s", frame.c_str());
    const int W = 30;
    log->logAligned(util::Log::INFO, W, "Version", "%s, build date %s %s, svn rev. %s", BuildInfo::getVersionString(),
                    BuildInfo::getBuildDate(), BuildInfo::getBuildTime(), BuildInfo::getSourceRevision());
    char* commandLine = nullptr;
    size_t length = 0;
    bool allocated = false;
    // The text is built from the returned length, not up to a NUL, and is masked before it is
    // logged; it is freed only when the reader allocated it.
    if (util::readProcessCommandLine(&commandLine, &length, &allocated, procRoot) == APR_SUCCESS && commandLine != nullptr) {
        // Secrets on the command line stay out of the log.
        const util::String masked = util::maskCommandLine(util::String(commandLine, static_cast<int>(length)));
        log->log(util::Log::INFO, "Command line is %s", masked.c_str());
    } else {
        log->log(util::Log::INFO, "Command line is %s", "unknown");
    }
    if (allocated && commandLine != nullptr) {
        util::freeMemory(commandLine);
    }
    log->logAligned(util::Log::INFO, W, "Build platform", "%s %s %d-bit", BuildInfo::getOsName(),
                    BuildInfo::getArchitecture(), BuildInfo::getBits());
    struct utsname names;
    // If uname fails, the "Platform" line is left out.
    if (::uname(&names) == 0) {
        log->logAligned(util::Log::INFO, W, "Platform", "%s %s %s", names.sysname, names.release, names.machine);
    }
    log->logAligned(util::Log::INFO, W, "Distribution", "%s", util::getOsDistribution().c_str());
    log->logAligned(util::Log::INFO, W, "libc version", "%s", util::getLibcVersion().c_str());
    log->logAligned(util::Log::INFO, W, "CPU", "%s", util::getCpuDescription().c_str());
    log->logAligned(util::Log::INFO, W, "System startup time", "%s", util::getOsStartupTime().c_str());
    log->logAligned(util::Log::INFO, W, "User name", "%s", util::getUserName().c_str());
    if (BuildInfo::isBootstrapped()) {
        int major = 0, minor = 0, revision = 0, build = 0;
        BuildInfo::getBootstrapVersion(&major, &minor, &revision, &build);
        log->logAligned(util::Log::INFO, W, "Bootstrap version", "%i.%i.%i.%i", major, minor, revision, build);
    } else {
        log->logAligned(util::Log::WARNING, W, "Bootstrap version", "%s", "not bootstrapped");
    }
    log->logAligned(util::Log::INFO, W, "Log level console", "%s", util::Log::levelName(log->getConsoleLevel()));
    log->logAligned(util::Log::INFO, W, "Log level file", "%s", util::Log::levelName(log->getLevel()));
    const util::String file = log->getFileName();
    log->logAligned(util::Log::INFO, W, "Log file", "%s", file.isEmpty() ? "disabled" : file.c_str());
    log->logAligned(util::Log::INFO, W, "APR version", "%s", "1.5.2");
    log->logAligned(util::Log::INFO, W, "OpenSSL version", "%s", OpenSSL_version(OPENSSL_VERSION));
}

// Without a configuration nothing changes, and the result is success. When the file level is NONE,
// no file is opened but both levels are still set.
apr_status_t BaseAgent::initLog() {
    if (configuration_ == nullptr) {
        return APR_SUCCESS;
    }
    apr_status_t status = APR_SUCCESS;
    if (configuration_->getFileLogLevel() != util::Log::NONE) {
        util::String file = configuration_->getLogFile();
        if (file.isEmpty()) {
            std::string name;
            // Example: agent name "web[1]" becomes "web_1", giving "<log directory>/bx_web_1.log".
            for (const char* c = configuration_->getAgentName().c_str(); *c != '\0'; ++c) {
                if (*c == '[') {
                    name += '_';
                } else if (*c != ']') {
                    name += *c;
                }
            }
            file = configuration_->getLogDirectory(pool_->getPool());
            file.append("/bx_");
            file.append(name.c_str());
            file.append(".log");
            // The derived name is written back, so later reads of the configuration see the actual
            // file.
            configuration_->setLogFile(file);
        }
        status = log_->setLogFile(configuration_->getDebugFlags().debugLogAgingNative, file,
                                  static_cast<uint64_t>(configuration_->getLogFileSize()), true, true);
    }
    log_->setLevel(configuration_->getFileLogLevel());
    log_->setConsoleLevel(configuration_->getConsoleLogLevel());
    return status;
}

// One 256-byte buffer is refilled before each property; the third argument of getProcessorCount is
// 0 for "runtime.processors" and 1 for the logical count.
void BaseAgent::initProperties() {
    char buffer[256];
    util::getProcessorCount(buffer, sizeof(buffer), 0);
    properties_->setProperty("runtime.processors", buffer);
    util::getProcessorCount(buffer, sizeof(buffer), 1);
    properties_->setProperty("runtime.logical.processors", buffer);
    util::getOsArchitecture(buffer, sizeof(buffer));
    properties_->setProperty("os.arch", buffer);
    util::getOsName(buffer, sizeof(buffer));
    properties_->setProperty("os.name", buffer);
    util::getPhysicalMemory(buffer, sizeof(buffer));
    properties_->setProperty("runtime.maxmemory", buffer);
    util::getOsVersion(buffer, sizeof(buffer));
    properties_->setProperty("os.version", buffer);
    // The clock's tick count and startTime_ are stored as decimal text.
    std::snprintf(buffer, sizeof(buffer), "%lu", static_cast<unsigned long>(timeProvider_->getTickCount()));
    properties_->setProperty("agent.start.tickcount", buffer);
    std::snprintf(buffer, sizeof(buffer), "%ld", static_cast<long>(startTime_));
    properties_->setProperty("agent.start.date", buffer);
    properties_->setProperty("agent.host", getCurrentHostName(nullptr));
    properties_->setProperty("os.distribution", util::getOsDistribution());
    properties_->setProperty("os.libc", util::getLibcVersion());
    properties_->setProperty("host.cpu", util::getCpuDescription());
    properties_->setProperty("container.type", util::getContainerType());
    properties_->setProperty("os.startuptime", util::getOsStartupTime());
    properties_->setProperty("os.user", util::getUserName());
}

void BaseAgent::extensionHook3() {}

// ---- accessors ----

util::String BaseAgent::getCurrentHostName(apr_pool_t* pool) {
    if (configuration_ != nullptr && !configuration_->getOverrideHostName().isEmpty()) {
        return configuration_->getOverrideHostName();
    }
    char buffer[HOST_NAME_SIZE];
    buffer[0] = '\0';
    const apr_status_t status =
        getSystemCalls().gethostname(buffer, HOST_NAME_SIZE, pool != nullptr ? pool : pool_->getPool());
    if (status != APR_SUCCESS) {
        log_->log(util::Log::WARNING, "getCurrentHostName/apr_gethostname failed with status[%i]:%s",
                  static_cast<int>(status), util::aprErrorString(status).c_str());
        return util::String("unknown");
    }
    // Forces termination in case the name filled the whole buffer.
    buffer[HOST_NAME_SIZE - 1] = '\0';
    return util::String(buffer);
}

// "build.os.name" may be overridden through the properties; the build's OS name is the default.
const char* BaseAgent::getBuildProperty(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    if (std::strcmp(name, "agent.version") == 0) {
        return BuildInfo::getVersionString();
    }
    if (std::strcmp(name, "build.os.name") == 0) {
        return properties_->getString("build.os.name", BuildInfo::getOsName());
    }
    return nullptr;
}

// A nonzero id is answered without locking. Otherwise the property is parsed as hex under the
// properties lock, e.g. "1a2b" gives 6699; the exchange only replaces 0, so the first parsed value
// sticks. A missing or unparsable property leaves 0 and is retried on the next call.
uint32_t BaseAgent::getAgentId() {
    uint32_t id = agentId_.load();
    if (id != 0) {
        return id;
    }
    util::AutoLock<util::Lock> guard(properties_->getLock());
    const char* text = properties_->getString("agent.id");
    unsigned int parsed = 0;
    if (text != nullptr && std::sscanf(text, "%x", &parsed) == 1) {
        uint32_t expected = 0;
        agentId_.compare_exchange_strong(expected, static_cast<uint32_t>(parsed));
    }
    return agentId_.load();
}

int32_t BaseAgent::getServerId() {
    // The server id lives in the controller's agent parameters; without a controller there is
    // none.
    return controller_ != nullptr ? controller_->getParameters().serverId : -1;
}

// Fails without a main channel or configuration. When moving to the next group, the previous end
// point is copied first; if the host and port are unchanged, for example with a single group, no
// logoff happens and the result is false.
bool BaseAgent::reconnectToCollector(bool toNextCollectorGroup, bool signalMonitor) {
    if (mainClient_ == nullptr || configuration_ == nullptr) {
        return false;
    }
    const char* prefix = "";
    if (toNextCollectorGroup) {
        const EndPoint before = configuration_->getCurrentCollector();
        configuration_->nextCollectorGroup();
        const EndPoint& now = configuration_->getCurrentCollector();
        if (std::strcmp(before.getHost().c_str(), now.getHost().c_str()) == 0 && before.getPort() == now.getPort()) {
            log_->log(util::Log::INFO, "Ignoring reconnect command (current Server/Collector identical with next: %s:%ld)",
                      now.getHost().c_str(), static_cast<long>(now.getPort()));
            return false;
        }
        prefix = "next ";
    }
    log_->log(util::Log::INFO, "Reconnecting agent with %sServer/Collector: %s", prefix,
              configuration_->getCurrentCollector().toString().c_str());
    // An event sender with a buffer manager first sends EOF and waits, for at most the configured
    // disconnect time.
    if (eventSender_ != nullptr && eventSender_->getBufferManager() != nullptr) {
        eventSender_->sendEofAndWaitForDisconnect(getWaitSettings().eventSenderDisconnect);
    }
    try {
        // The collector is told why the agent leaves; the main channel's monitor keeps running
        // and connects again to the now current collector (at once when signalled).
        InstrumentorClient* main = dynamic_cast<InstrumentorClient*>(mainClient_);
        if (main != nullptr) {
            main->logOffFromServer(InstrumentorClient::LOGOFF_RECONNECT, false, false, signalMonitor);
        } else {
            mainClient_->logOff(false, true);
        }
    } catch (const std::exception& e) {
        log_->log(util::Log::WARNING, "Exception logging off Instrumentor: %s", e.what());
    }
    // True even when the logoff threw.
    return true;
}

// The switch count n is incremented before the reason is checked, so unknown reasons count too.
// With g collector groups, the command is refused only when g <= 1 and n > g. Example: g = 1,
// first call n = 1, a reconnect is tried; second call n = 2, false.
bool BaseAgent::handleDisableInstrumentation(int32_t reason) {
    InstrumentorClient* main = dynamic_cast<InstrumentorClient*>(mainClient_);
    if (main == nullptr || configuration_ == nullptr) {
        return false;
    }
    const int32_t n = main->incrementCollectorSwitchCount();
    const int32_t g = static_cast<int32_t>(configuration_->getCollectorGroups().size());
    if (g <= 1 && n > g) {
        return false;
    }
    const util::String endpoint = configuration_->getCurrentCollector().toString();
    if (reason == 5) {
        log_->log(util::Log::INFO, "Received 'disable instrumentation' command from Collector %s due to low memory (%i/%i)",
                  endpoint.c_str(), static_cast<int>(n), static_cast<int>(g));
    } else if (reason == 10) {
        log_->log(util::Log::INFO,
                  "Received 'disable instrumentation' command from Collector %s because agent limit was reached (%i/%i)",
                  endpoint.c_str(), static_cast<int>(n), static_cast<int>(g));
    } else {
        return false;
    }
    return reconnectToCollector(true, true);
}

// A name that is already registered keeps its first function and user data; the new ones are
// dropped.
void BaseAgent::registerPropertyCallback(const util::String& name, PropertyCallbackFunction function, void* userData) {
    util::AutoLock<util::Lock> guard(propertyCallbacks_->getLock());
    if (propertyCallbacks_->get(name) == nullptr) {
        propertyCallbacks_->put(name, PropertyCallback(name, function, userData));
    }
}

// ---- trace tags and counters ----

int32_t BaseAgent::nextCounterValue(std::atomic<int32_t>& counter) {
    int32_t current = counter.load();
    int32_t next;
    do {
        next = current >= MAX_COUNTER_VALUE || current < 1 ? 1 : current + 1;
    } while (!counter.compare_exchange_weak(current, next));
    return current < 1 ? 1 : current;
}

int32_t BaseAgent::nextTagId() { return nextCounterValue(tagIdCounter_); }

int32_t BaseAgent::nextSequence() { return nextCounterValue(sequenceCounter_); }

// The thread key's destructor; APR calls it with a thread's non-null value when that thread exits.
void BaseAgent::deleteThreadTraceTag(void* tag) { delete static_cast<TraceTag*>(tag); }

// Null when the key is gone or the lookup fails.
TraceTag* BaseAgent::getThreadTraceTag() {
    void* value = nullptr;
    if (threadKey_ == nullptr || apr_threadkey_private_get(&value, threadKey_) != APR_SUCCESS) {
        return nullptr;
    }
    return static_cast<TraceTag*>(value);
}

// Null only when the key is gone. The new tag stays in the unique_ptr until the key holds it, so a
// failed set deletes it before throwing.
TraceTag* BaseAgent::getOrCreateThreadTraceTag() {
    TraceTag* tag = getThreadTraceTag();
    if (tag != nullptr || threadKey_ == nullptr) {
        return tag;
    }
    std::unique_ptr<TraceTag> fresh(new TraceTag(this, -1));
    util::AprException::throwOnError(apr_threadkey_private_set(fresh.get(), threadKey_));
    return fresh.release();
}

// The slot is cleared before the delete, so the thread-exit destructor never sees the freed tag.
void BaseAgent::releaseThreadTraceTag() {
    TraceTag* tag = getThreadTraceTag();
    if (tag != nullptr) {
        apr_threadkey_private_set(nullptr, threadKey_);
        delete tag;
    }
}

// ---- debug switches ----

bool BaseAgent::isDebugEvents() const noexcept {
    // Each debug switch answers false while no configuration is set.
    return configuration_ != nullptr && configuration_->getDebugFlags().debugEventsNative;
}

bool BaseAgent::isDebugShutdown() const noexcept {
    return configuration_ != nullptr && configuration_->getDebugFlags().debugShutdownNative;
}

// The same flag announces the instrumentation channel's monitor thread.
bool BaseAgent::isDebugThreadStart() const noexcept {
    return configuration_ != nullptr && configuration_->getDebugFlags().debugLogInternalCPUMetricsNative;
}

bool BaseAgent::isDebugIncreasedTimeouts() const noexcept {
    return configuration_ != nullptr && configuration_->getDebugFlags().debugIncreasedEventSenderTimeoutsNative;
}

}  // namespace agent
