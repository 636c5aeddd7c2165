#ifndef BX_TECHNOLOGY_WS_SUBAGENTCOREIMPL_H
#define BX_TECHNOLOGY_WS_SUBAGENTCOREIMPL_H

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "agent/crashhandler/CrashHandlerConfig.h"
#include "technology/ws/PublicSuffixList.h"
#include "technology/ws/SubAgentCore.h"
#include "technology/ws/SubAgentCoreTimings.h"
#include "technology/ws/SubAgentProperties.h"
#include "util/AprPool.h"
#include "util/Mutex.h"
#include "util/Random.h"
#include "util/String.h"

namespace agent {
namespace crashhandler {
class CustomCrashHandler;
class UnixCrashHandler;
}  // namespace crashhandler
}  // namespace agent

namespace util {
class AprProcess;
}

namespace technology {
namespace ws {

namespace config {
class WebserverConfiguration;
class WebserverConfigurationHost;
}  // namespace config

class KeepaliveThread;
class ReportPoolImpl;
class UdpReportSink;

// The one sub-agent of a process: it owns the configuration host, the log, the report pool
// with its UDP sink, the keepalive thread, the crash handler and, when this process launched
// it, the master agent's process. Built by SubAgentStartupSettings::createSubAgentCore.
//
// Threads: request threads read configurations, check for updates and take reports at once;
// the keepalive thread registers meanwhile. The host serialises shared-memory reads, the status
// lock serialises report 8, the pool and the sink have locks of their own; a forked child makes
// all of them anew in afterFork before anything else uses the core.
class SubAgentCoreImpl : public SubAgentCore, public agent::crashhandler::CrashHandlerConfig {
public:
    // Crash modes of getCrashHandlerMode: leave the signal alone, or dump and re-raise it.
    static constexpr int32_t CRASH_MODE_NONE = MODE_NONE;
    static constexpr int32_t CRASH_MODE_DUMP_AND_RERAISE = MODE_DUMP_AND_CORE;
    // SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV and SIGSYS.
    static constexpr uint32_t CRASH_SIGNAL_MASK = 0x800009D0u;
    // No read was attempted.
    static constexpr int32_t STATUS_NONE = 10;

    // Takes the log and the host. The configuration is read once (and dumped), then the report
    // pool is built on the host's port; connection errors of the sink propagate.
    SubAgentCoreImpl(uint64_t slaveAgentId, util::ForkableLog* log, config::WebserverConfigurationHost* host,
                     const util::String& logDirectory, int32_t communicationMode,
                     const SubAgentProperties& registrationProperties,
                     agent::crashhandler::CustomCrashHandler* customCrashHandler,
                     const SubAgentCoreTimings& timings = SubAgentCoreTimings());
    // Stops the keepalive, ends the pool and the host, and ends a master agent this process
    // launched: SIGTERM, again after the first wait, SIGKILL after the second.
    ~SubAgentCoreImpl() override;

    SubAgentCoreImpl(const SubAgentCoreImpl&) = delete;
    SubAgentCoreImpl& operator=(const SubAgentCoreImpl&) = delete;

    // The crash handler (this core decides its modes), and in communication mode 1 the
    // keepalive with a registration now.
    void postConstruct();
    // Starts the master agent and waits (at most the handshake time-out) for its "OK" on the
    // pipe. Refused, and logged, unless the executable and its directory are owned by root or
    // this user and writable by nobody else. Never throws for a failed start.
    void launchMasterAgent(const util::String& executablePath);
    // Sends report 8 when status differs from the last status sent.
    void reportStatus(const int32_t* status);
    void recreateCrashHandler();
    void startKeepaliveThread(bool sendNow);
    void logBanner();

    ReportPool* getReportPool() override;
    config::SnapshotRef getConfiguration() override;
    WebserverDirectives getHostSettings() override;
    bool checkForUpdate(bool dumpIfUnchanged) override;
    util::ForkableLog* getLog() override { return log_.get(); }
    void afterFork(bool restartThreads) override;
    int32_t getSubAgentConfiguration() override;
    uint64_t getSlaveAgentId() override { return slaveAgentId_; }
    util::String getDomainForHost(const util::String& host) override;
    bool checkConfigurationRevision(int32_t* revision, int32_t* timestamp) override;
    WsaTag* createWsaTag() override;
    util::Random* getRandomGenerator() override { return &random_; }
    void sendRegistration() override;
    int32_t getCommunicationMode() override { return communicationMode_; }
    int32_t getCrashHandlerMode(int32_t signal) override;
    void customCrashAction() override {}
    bool supportsJsAgent(bool preCompressed) override;

    // For the host module and tests.
    config::WebserverConfigurationHost* getHost() const noexcept { return host_.get(); }
    const util::String& getLogDirectory() const noexcept { return logDirectory_; }
    const SubAgentProperties& getRegistrationProperties() const noexcept { return registrationProperties_; }
    KeepaliveThread* getKeepalive() const noexcept { return keepalive_.get(); }
    bool hasCrashHandler() const noexcept { return crashHandler_ != nullptr; }
    // The launched master agent's process id; 0 when this process launched none.
    pid_t getMasterPid() const;
    const SubAgentCoreTimings& getTimings() const noexcept { return timings_; }

private:
    // The host's edits of every newly read configuration, made before any reader sees it.
    void adaptConfiguration(config::WebserverConfiguration& configuration);
    void applyLogLevels();
    void waitForMasterAgent(int readEnd, pid_t pid);
    void stopMasterAgent();
    void stopKeepalive();
    bool isFine() const;

    // Torn down explicitly in the destructor. Should construction fail, the members go in
    // reverse order: the log, which the others write to, last.
    std::unique_ptr<util::ForkableLog> log_;
    util::AprPool pool_;
    std::unique_ptr<config::WebserverConfigurationHost> host_;
    std::unique_ptr<util::AprProcess> masterProcess_;
    util::Random random_;
    std::unique_ptr<ReportPoolImpl> reportPool_;
    UdpReportSink* sink_;  // owned by the pool's factory
    uint64_t slaveAgentId_;
    std::unique_ptr<KeepaliveThread> keepalive_;
    std::unique_ptr<agent::crashhandler::UnixCrashHandler> crashHandler_;
    pid_t processId_;
    agent::crashhandler::CustomCrashHandler* customCrashHandler_;
    PublicSuffixList publicSuffixList_;
    util::String logDirectory_;
    int32_t lastStatus_;
    // A status found while no report pool existed yet: the next check reports it.
    int32_t unsentStatus_;
    util::Mutex statusLock_;
    SubAgentProperties registrationProperties_;
    int32_t communicationMode_;
    SubAgentCoreTimings timings_;
};

}  // namespace ws
}  // namespace technology

#endif
