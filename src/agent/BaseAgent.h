#ifndef BX_AGENT_BASEAGENT_H
#define BX_AGENT_BASEAGENT_H

#include <apr_pools.h>
#include <apr_thread_proc.h>
#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/PropertyCallback.h"
#include "agent/TraceTagAgent.h"
#include "agent/WaitSettings.h"
#include "metrics/MetricsContext.h"
#include "util/AprPool.h"
#include "util/Counter.h"
#include "util/HashMap.h"
#include "util/String.h"
#include "util/SystemCalls.h"
#include "util/SystemPaths.h"

namespace util {
class CpuConsumption;
class HostMetrics;
class Log;
class OSPerformanceMetrics;
class ProcessMetrics;
class Properties;
class StringCache;
class TimeProvider;
}  // namespace util

namespace technology {
namespace shared {
class Environment;
class RecoveryInformation;
}  // namespace shared
}  // namespace technology

namespace agent {

class Client;
class Configuration;
class ConnectionPoolRegistry;
class Controller;
class InstrumentorClient;
class TraceTag;

namespace communication {
class EventSender;
}  // namespace communication

// The root object of an agent that talks to the collector itself. A concrete agent derives
// from it, gives it its configuration, creates its channels through the factories and stores
// them here. The base owns the shared services every channel and metric object reaches
// through it: log, memory pool, TLS context, clock, string cache, recovery information, CPU
// accounting, agent properties, property callbacks and statistics counters; and the
// agent-wide state: start time, agent id, tag and sequence counters, instrumentation state.
//
// The deriving agent owns the channels it creates; it deletes them before this object goes.
// The host, process and operating-system metrics and the event sender and controller come
// with their own classes; until then they stay null.
//
// Its trace tags reach the ids, the tag-id counter and the log through TraceTagAgent.
//
// Threads: the properties and the callback map lock themselves; the counters are atomic; the
// channel pointers and the configuration are set once, before other threads use the agent.
class BaseAgent : public TraceTagAgent {
public:
    // type: its low byte goes into every handshake; types 1 and 2 may run on without
    // instrumentation. log: taken over (deleted with the agent); null makes one.
    BaseAgent(int32_t type, util::Log* log);

    // 1, 2.
    virtual ~BaseAgent();
    // 3. Calls the function registered for the name (outside the map's lock); 0 when none.
    virtual int callPropertyCallback(const util::String& name, const util::String& value);
    // 4. Switches the clock's TSC calibration off when the configuration asks.
    virtual void applyDebugFlags();
    // 5.
    virtual Configuration* getConfiguration();
    // 6. Made on first use, then kept.
    virtual technology::shared::Environment* getEnvironment();
    // 7.
    virtual Client* getMainClient();
    // 8. A new instrumentation channel on the configuration; the caller owns it.
    virtual InstrumentorClient* createInstrumentorClient();
    // 9. A new controller on the configuration; the caller owns it.
    virtual Controller* createController();
    // 10. A new event channel on the configuration with the non-blocking send strategy; the
    // caller owns it.
    virtual communication::EventSender* createEventSender();
    // 11.
    virtual void extensionHook1();
    // 12. The reply to the controller's memory-dump commands: 200.
    virtual int32_t createMemoryDump();
    // 13.
    virtual void extensionHook2();
    // 14. No garbage collector here: false.
    virtual bool runGarbageCollection();
    // 15.
    virtual void createThreadDump(bool flag);
    // 16, 17.
    virtual void browseMetrics(int32_t flags);
    virtual void cancelMetricBrowse();
    // 18. Stores 0 into out when given; 0.
    virtual int extensionQuery(int32_t* out, int32_t value);
    // 19. The active flag of every channel.
    virtual void setClientsActive(bool active);
    // 20. Stops the channels and closes the log; a forked child keeps its parent's sockets.
    virtual void shutdown(bool forkedChild);
    // 21. The CPU report, then the metric sources.
    virtual void stopMetrics();
    // 22. 0 is refused (instrumentation cannot be re-enabled); any other state is kept.
    virtual void setInstrumentationState(int32_t state);
    // 23. Types 1 and 2.
    virtual bool mayRunWithoutInstrumentation();
    // 24. Selects the clock's tick source.
    virtual bool initTimer(int32_t mask, int32_t counter);
    // 25 to 27.
    virtual void onForkPrepare();
    virtual void onForkParent();
    virtual void onForkChild();
    // 28. The collector's option set, offered to both option groups.
    virtual void applyAgentOptions(const util::Properties& properties);
    // 29.
    virtual void logStartupBanner(const char* technology);
    // 30. Called by the event buffer manager after every reconnect.
    virtual void extensionHook3();

    BaseAgent(const BaseAgent&) = delete;
    BaseAgent& operator=(const BaseAgent&) = delete;

    // ---- what the deriving agent sets ----
    // Also loads the configuration's CA file into the TLS context. Set before any channel
    // connects.
    void setConfiguration(Configuration* configuration);
    void setMainClient(Client* client) noexcept { mainClient_ = client; }
    void setEventSender(communication::EventSender* sender) noexcept { eventSender_ = sender; }
    void setController(Controller* controller) noexcept { controller_ = controller; }
    void setKeepApr(bool keep) noexcept { keepApr_ = keep; }
    bool areForkHandlersInstalled() const noexcept { return forkHandlersInstalled_; }

    // ---- seams, extended by later parts of the agent ----
    const util::SystemCalls& getSystemCalls() const noexcept { return metricsContext_.systemCalls; }
    void setSystemCalls(const util::SystemCalls& calls) { metricsContext_.systemCalls = calls; }
    const util::SystemPaths& getSystemPaths() const noexcept { return metricsContext_.systemPaths; }
    void setSystemPaths(const util::SystemPaths& paths) { metricsContext_.systemPaths = paths; }
    const WaitSettings& getWaitSettings() const noexcept { return waitSettings_; }
    void setWaitSettings(const WaitSettings& waits) noexcept {
        waitSettings_ = waits;
        metricsContext_.metricLockMicros = waits.metricLock;
    }

    // ---- shared services ----
    util::Log* getLog() const noexcept override { return log_; }
    apr_pool_t* getPool() const noexcept { return pool_ ? pool_->getPool() : nullptr; }
    SSL_CTX* getSslContext() const noexcept { return sslContext_; }
    util::TimeProvider* getTimeProvider() const noexcept { return timeProvider_.get(); }
    util::StringCache* getStringCache() const noexcept { return stringCache_.get(); }
    technology::shared::RecoveryInformation* getRecoveryInformation() const noexcept {
        return recoveryInformation_.get();
    }
    util::CpuConsumption* getCpuConsumption() const noexcept { return cpuConsumption_.get(); }
    util::Properties* getProperties() const noexcept { return properties_.get(); }
    util::HostMetrics* getHostMetrics() const noexcept { return hostMetrics_; }
    util::ProcessMetrics* getProcessMetrics() const noexcept { return processMetrics_; }
    util::OSPerformanceMetrics* getOSPerformanceMetrics() const noexcept { return osPerformanceMetrics_; }
    // What metric objects read of this agent.
    const util::MetricsContext* getMetricsContext() const noexcept { return &metricsContext_; }
    // Nothing in this system sets one.
    ConnectionPoolRegistry* getConnectionPoolRegistry() const noexcept { return nullptr; }

    int32_t getAgentType() const noexcept { return agentType_; }
    // Milliseconds since the epoch.
    int64_t getStartTime() const noexcept { return startTime_; }
    int32_t getInstrumentationState() const noexcept { return instrumentationState_.load(); }
    // Stores the state as it is, 0 included; the instrumentation channel's handshake uses it.
    void storeInstrumentationState(int32_t state) noexcept { instrumentationState_.store(state); }

    // ---- accessors of the channels and metric objects ----
    communication::EventSender* getEventSender() const noexcept { return eventSender_; }
    Controller* getController() const noexcept { return controller_; }
    // The configured override, else the system's host name, else "unknown" (with a warning).
    util::String getCurrentHostName(apr_pool_t* pool);
    // "agent.version" and "build.os.name"; null for any other name.
    const char* getBuildProperty(const char* name);
    // The hexadecimal "agent.id" property, parsed once it is there; 0 until then.
    uint32_t getAgentId() override;
    // The controller's server id; -1 without a controller.
    int32_t getServerId() override;
    int64_t getHandshakeTicks() const noexcept { return handshakeTicks_.load(); }
    void setHandshakeTicks(int64_t ticks) noexcept { handshakeTicks_.store(ticks); }
    int64_t getHandshakeTimeNanos() const noexcept { return handshakeTimeNanos_.load(); }
    void setHandshakeTimeNanos(int64_t nanos) noexcept { handshakeTimeNanos_.store(nanos); }
    void* getOpaqueValue() const noexcept { return opaqueValue_; }
    void setOpaqueValue(void* value) noexcept { opaqueValue_ = value; }
    // Keeps the first registration of a name.
    void registerPropertyCallback(const util::String& name, PropertyCallbackFunction function, void* userData);

    // ---- trace tags and counters ----
    // Unique across the agent's threads: each call answers the counter before its increment;
    // both counters run from 1 to 0x7FFFFFFE and start over at 1.
    int32_t nextTagId() override;
    int32_t nextSequence();
    // The calling thread's tag, or null.
    TraceTag* getThreadTraceTag();
    // The calling thread's tag, made when it has none. It is deleted when the thread ends.
    TraceTag* getOrCreateThreadTraceTag();
    // Deletes the calling thread's tag.
    void releaseThreadTraceTag();

    void snapshotFirstCounter(util::Counter::Values& out) { firstCounter_->snapshot(out); }
    void snapshotSecondCounter(util::Counter::Values& out) { secondCounter_->snapshot(out); }
    util::Counter* getFirstCounter() const noexcept { return firstCounter_.get(); }
    util::Counter* getSecondCounter() const noexcept { return secondCounter_.get(); }

    // The event sender's debug switches: event lines, shutdown lines, thread-start lines and
    // the longer send interval and wait slice.
    bool isDebugEvents() const noexcept;
    bool isDebugShutdown() const noexcept;
    bool isDebugThreadStart() const noexcept;
    bool isDebugIncreasedTimeouts() const noexcept;

    // The collector's reconnect commands: to the next collector group when asked (an identical
    // end point is ignored: false), then the main channel logs off so that its monitor
    // reconnects. False without a main channel.
    bool reconnectToCollector(bool toNextCollectorGroup, bool signalMonitor);
    // The collector's disable-instrumentation command: true when the agent reconnects to
    // another collector instead (reasons 5 and 10 while another collector is left to try).
    bool handleDisableInstrumentation(int32_t reason);

    // The log's file (unless the file level is none: then only the levels) and both levels
    // from the configuration. A missing "logfile" becomes "<log directory>/bx_<agent name>.log"
    // with "[" as "_" and "]" left out. The status of opening the file (0 without one).
    apr_status_t initLog();
    // The agent properties of the host: processors, OS, memory, start ticks and date, host
    // name, distribution, C library, CPU, container, OS start time and user.
    void initProperties();
    // The banner: maker, technology and build, version, the command line with its secrets
    // masked, platform, bootstrap version, levels, log file, library versions.
    // procRoot: where "/proc" is looked up (tests); null for the system's.
    static void logStartupInformation(util::Log* log, const char* technology, apr_pool_t* pool,
                                      const char* vendorUrl = nullptr, const char* procRoot = nullptr);
    // The maker's web address in the banner (the build's unless set).
    void setVendorUrl(const util::String& url) { vendorUrl_ = url; }
    const util::String& getVendorUrl() const noexcept { return vendorUrl_; }

    // Agents alive in the process, for the fork handlers.
    static size_t getAgentCount();
    // Whether the process's fork handlers are registered (once, by the first agent).
    static bool areProcessForkHandlersRegistered();

    static constexpr int32_t MAX_COUNTER_VALUE = 0x7FFFFFFE;

private:
    typedef util::HashMap<util::String, PropertyCallback> PropertyCallbackMap;

    // Frees what the constructor made, in the reverse of its order; also after a constructor
    // that failed half-way.
    void release() noexcept;
    static int32_t nextCounterValue(std::atomic<int32_t>& counter);
    static void deleteThreadTraceTag(void* tag);
    void registerAgent();
    void unregisterAgent() noexcept;

    bool keepApr_;
    SSL_CTX* sslContext_;
    int32_t agentType_;
    void* opaqueValue_;
    std::unique_ptr<util::CpuConsumption> cpuConsumption_;
    std::atomic<uint32_t> agentId_;
    communication::EventSender* eventSender_;
    Controller* controller_;
    Client* mainClient_;
    int64_t startTime_;
    std::atomic<int64_t> handshakeTicks_;
    std::atomic<int64_t> handshakeTimeNanos_;
    bool forkHandlersInstalled_;
    std::unique_ptr<technology::shared::Environment> environment_;
    std::unique_ptr<PropertyCallbackMap> propertyCallbacks_;
    std::unique_ptr<util::Counter> firstCounter_;
    std::unique_ptr<util::Counter> secondCounter_;
    std::unique_ptr<util::AprPool> pool_;
    std::atomic<int32_t> instrumentationState_;
    Configuration* configuration_;
    std::unique_ptr<util::TimeProvider> timeProvider_;
    std::unique_ptr<technology::shared::RecoveryInformation> recoveryInformation_;
    std::unique_ptr<util::StringCache> stringCache_;
    apr_threadkey_t* threadKey_;
    std::unique_ptr<util::Properties> properties_;
    util::OSPerformanceMetrics* osPerformanceMetrics_;
    util::HostMetrics* hostMetrics_;
    util::ProcessMetrics* processMetrics_;
    util::Log* log_;

    // Beyond the agent's own services: the tag and sequence counters, the seams, and what the
    // metric objects read.
    std::atomic<int32_t> tagIdCounter_;
    std::atomic<int32_t> sequenceCounter_;
    std::mutex environmentMutex_;
    WaitSettings waitSettings_;
    util::MetricsContext metricsContext_;
    bool aprInitialized_;
    // One use of the process-wide TLS set-up is held and released with the context.
    bool sslUser_;
    util::String vendorUrl_;
};

}  // namespace agent

#endif
