#include "agent/BaseAgent.h"

#include <apr_portable.h>
#include <apr_strings.h>
#include <apr_time.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "agent/BuildInfo.h"
#include "agent/Client.h"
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

const int HOST_NAME_SIZE = 256;

// Every agent of the process, for the fork handlers. Made by the first agent, deleted with
// the last; additions and removals are serialised, the fork handlers walk it without a lock.
std::mutex gAgentsMutex;
util::TypedLinkedList<BaseAgent*>* gAgents = nullptr;

}  // namespace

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
    try {
        aprInitialized_ = util::aprInitialize() == APR_SUCCESS;
        util::initSSLContext(&sslContext_);
        sslUser_ = true;
        pool_.reset(new util::AprPool(nullptr, "BaseAgent_memoryPool"));
        metricsContext_.pool = pool_->getPool();
        if (log_ == nullptr) {
            log_ = new util::Log(pool_->getPool());
            log_->setTechnology(util::Log::TECHNOLOGY_NATIVE);
        }
        metricsContext_.log = log_;
        const uint64_t stackLimit = util::getStackSizeLimit();
        if (stackLimit != 0 && stackLimit < util::getAgentThreadStackSize()) {
            log_->log(util::Log::WARNING, "Maximum stack size is %lu bytes - if strange crashes occur, try increasing it",
                      static_cast<unsigned long>(stackLimit));
        }
        cpuConsumption_.reset(util::CpuConsumption::create(&metricsContext_));
        properties_.reset(new util::Properties(pool_->getPool()));
        startTime_ = static_cast<int64_t>(apr_time_as_msec(apr_time_now()));
        metricsContext_.startTimeMillis = startTime_;
        propertyCallbacks_.reset(new PropertyCallbackMap(pool_->getPool(), "BaseAgent_propertyCallbackMap"));
        propertyCallbacks_->setLock(new util::Mutex(propertyCallbacks_->getPool(), "HashMapMutex"));
        timeProvider_.reset(new util::TimeProvider(log_, pool_->getPool()));
        // The agent's CPU accounting reads its threads' CPU time from the best source there is.
        timeProvider_->setCpuTimeProviderKind(util::TimeProvider::CPU_TIME_AUTOMATIC);
        metricsContext_.timeProvider = timeProvider_.get();
        stringCache_.reset(new util::StringCache(pool_->getPool()));
        recoveryInformation_.reset(new technology::shared::RecoveryInformation(pool_->getPool()));
        util::AprException::throwOnError(
            apr_threadkey_private_create(&threadKey_, &BaseAgent::deleteThreadTraceTag, pool_->getPool()));
        firstCounter_.reset(new util::Counter(pool_->getPool(), "counterLock"));
        secondCounter_.reset(new util::Counter(pool_->getPool(), "counterLock"));
        hostMetrics_ = util::HostMetrics::create(&metricsContext_);
        processMetrics_ = util::ProcessMetrics::create(&metricsContext_);
        // The agent's own process.
        osPerformanceMetrics_ = new util::OSPerformanceMetrics(&metricsContext_, 0);
        registerAgent();
    } catch (...) {
        release();
        throw;
    }
}

BaseAgent::~BaseAgent() { release(); }

void BaseAgent::release() noexcept {
    unregisterAgent();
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
    if (log_ != nullptr) {
        log_->flush();
        delete log_;
        log_ = nullptr;
        metricsContext_.log = nullptr;
    }
    properties_.reset();
    propertyCallbacks_.reset();
    pool_.reset();
    metricsContext_.pool = nullptr;
    if (sslUser_) {
        util::freeSSLContext(&sslContext_);
        sslUser_ = false;
    }
    if (aprInitialized_ && !keepApr_) {
        util::aprTerminate();
    }
    aprInitialized_ = false;
}

void BaseAgent::registerAgent() {
    std::lock_guard<std::mutex> guard(gAgentsMutex);
    if (gAgents == nullptr) {
        gAgents = new util::TypedLinkedList<BaseAgent*>();
    }
    gAgents->add(this);
}

void BaseAgent::unregisterAgent() noexcept {
    std::lock_guard<std::mutex> guard(gAgentsMutex);
    if (gAgents == nullptr) {
        return;
    }
    gAgents->remove(this);
    if (gAgents->size() == 0) {
        delete gAgents;
        gAgents = nullptr;
    }
}

size_t BaseAgent::getAgentCount() {
    std::lock_guard<std::mutex> guard(gAgentsMutex);
    return gAgents != nullptr ? gAgents->size() : 0;
}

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
    PropertyCallback callback;
    {
        util::AutoLock<util::Lock> guard(propertyCallbacks_->getLock());
        const PropertyCallback* found = propertyCallbacks_->get(name);
        if (found == nullptr) {
            return 0;
        }
        callback = *found;
    }
    // Outside the lock: the callback may register or call others.
    if (callback.function == nullptr) {
        return 0;
    }
    return callback.function(name.c_str(), value.c_str(), callback.userData);
}

void BaseAgent::applyDebugFlags() {
    if (configuration_ != nullptr && configuration_->getDebugFlags().debugDisableTscCalibrationNative) {
        util::TimeProvider::setTscCalibrationEnabled(false);
    }
}

Configuration* BaseAgent::getConfiguration() { return configuration_; }

technology::shared::Environment* BaseAgent::getEnvironment() {
    std::lock_guard<std::mutex> guard(environmentMutex_);
    if (!environment_) {
        environment_.reset(new technology::shared::Environment(log_));
    }
    return environment_.get();
}

Client* BaseAgent::getMainClient() { return mainClient_; }

InstrumentorClient* BaseAgent::createInstrumentorClient() { return new InstrumentorClient(this, configuration_); }

Controller* BaseAgent::createController() { return nullptr; }

communication::EventSender* BaseAgent::createEventSender() {
    return new communication::EventSender(this, getConfiguration());
}

void BaseAgent::extensionHook1() {}

int32_t BaseAgent::createMemoryDump() { return 200; }

void BaseAgent::extensionHook2() {}

bool BaseAgent::runGarbageCollection() { return false; }

void BaseAgent::createThreadDump(bool /*flag*/) {}

void BaseAgent::browseMetrics(int32_t /*flags*/) { log_->log(util::Log::INFO, "BaseAgent::browseMetrics()."); }

void BaseAgent::cancelMetricBrowse() {}

int BaseAgent::extensionQuery(int32_t* out, int32_t /*value*/) {
    if (out != nullptr) {
        *out = 0;
    }
    return 0;
}

void BaseAgent::setClientsActive(bool active) {
    // The event sender and the controller join here when they exist.
    if (mainClient_ != nullptr) {
        mainClient_->setActive(active);
    }
}

void BaseAgent::shutdown(bool forkedChild) {
    setClientsActive(false);
    try {
        if (mainClient_ != nullptr) {
            mainClient_->logOff(forkedChild, true);
        }
    } catch (const std::exception& e) {
        log_->log(util::Log::WARNING, "Exception shutting down Instrumentor: %s", e.what());
    }
    if (forkedChild) {
        log_->log(util::Log::FINE, "New child (pid %d) was forked", static_cast<int>(getSystemCalls().getpid()));
    } else {
        log_->log(util::Log::INFO, "Agent shutdown finished.");
    }
    log_->closeFile();
}

void BaseAgent::stopMetrics() {
    cpuConsumption_->logReport();
    if (hostMetrics_ != nullptr) {
        hostMetrics_->shutdown();
    }
    if (processMetrics_ != nullptr) {
        processMetrics_->shutdown();
    }
}

void BaseAgent::setInstrumentationState(int32_t state) {
    if (state == 0) {
        log_->log(util::Log::SEVERE, "re-enabling instrumentation is not supported");
        return;
    }
    instrumentationState_.store(state);
}

bool BaseAgent::mayRunWithoutInstrumentation() { return agentType_ == 1 || agentType_ == 2; }

bool BaseAgent::initTimer(int32_t mask, int32_t counter) { return timeProvider_->init(mask, counter); }

void BaseAgent::onForkPrepare() {}

void BaseAgent::onForkParent() {}

void BaseAgent::onForkChild() { shutdown(true); }

void BaseAgent::applyAgentOptions(const util::Properties& properties) {
    if (configuration_ == nullptr) {
        return;
    }
    configuration_->getAgentOptions().applyProperties(properties);
    configuration_->getDebugFlags().applyProperties(properties);
}

void BaseAgent::logStartupBanner(const char* /*technology*/) {}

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
    buffer[HOST_NAME_SIZE - 1] = '\0';
    return util::String(buffer);
}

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
    return -1;
}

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

void BaseAgent::deleteThreadTraceTag(void* tag) { delete static_cast<TraceTag*>(tag); }

TraceTag* BaseAgent::getThreadTraceTag() {
    void* value = nullptr;
    if (threadKey_ == nullptr || apr_threadkey_private_get(&value, threadKey_) != APR_SUCCESS) {
        return nullptr;
    }
    return static_cast<TraceTag*>(value);
}

TraceTag* BaseAgent::getOrCreateThreadTraceTag() {
    TraceTag* tag = getThreadTraceTag();
    if (tag != nullptr || threadKey_ == nullptr) {
        return tag;
    }
    std::unique_ptr<TraceTag> fresh(new TraceTag(this, -1));
    util::AprException::throwOnError(apr_threadkey_private_set(fresh.get(), threadKey_));
    return fresh.release();
}

void BaseAgent::releaseThreadTraceTag() {
    TraceTag* tag = getThreadTraceTag();
    if (tag != nullptr) {
        apr_threadkey_private_set(nullptr, threadKey_);
        delete tag;
    }
}

// ---- debug switches ----

bool BaseAgent::isDebugEvents() const noexcept {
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
