#ifndef BX_TECHNOLOGY_WS_SUBAGENTSTARTUPSETTINGS_H
#define BX_TECHNOLOGY_WS_SUBAGENTSTARTUPSETTINGS_H

#include <cstdint>
#include <memory>

#include "technology/ws/SubAgentCoreTimings.h"
#include "technology/ws/SubAgentProperties.h"
#include "technology/ws/WebserverAgentPaths.h"
#include "util/String.h"

namespace agent {
namespace config {
class ConfigFile;
class Directive;
}  // namespace config
namespace crashhandler {
class CustomCrashHandler;
}  // namespace crashhandler
}  // namespace agent

namespace util {
class ForkableLog;
}

namespace technology {
namespace ws {

namespace config {
class WebserverConfigurationHost;
}

class SubAgentCore;

// What a host module knows at start-up, and the one call that builds the process's sub-agent
// core from it: directories, slave agent id, log, the master agent's ini file "bxwsagent.ini",
// the shared-memory configuration host, the registration properties, the core and, when asked
// for, the master agent itself. The record lives only in the module's start-up function.
class SubAgentStartupSettings {
public:
    // Kinds of host, as the technology code in the high half of a generated slave agent id.
    static constexpr int32_t TECHNOLOGY_PHP53 = 9;
    static constexpr int32_t TECHNOLOGY_PHP54 = 10;
    static constexpr int32_t TECHNOLOGY_PHP55 = 11;
    static constexpr int32_t TECHNOLOGY_PHP56 = 12;

    // How the sub-agent talks to the master agent.
    static constexpr int32_t COMMUNICATION_MONITOR_HOOK = 0;
    static constexpr int32_t COMMUNICATION_THREADS = 1;
    static constexpr int32_t COMMUNICATION_DELAYED_THREADS = 2;

    // Told once, after the core is built, about the ini file's root directive (null when the
    // file could not be read) and the core's log.
    class DirectiveObserver {
    public:
        virtual ~DirectiveObserver() = default;
        virtual void observe(const agent::config::Directive* root, util::ForkableLog* log) = 0;
    };

    SubAgentStartupSettings();
    ~SubAgentStartupSettings();

    SubAgentStartupSettings(const SubAgentStartupSettings&) = delete;
    SubAgentStartupSettings& operator=(const SubAgentStartupSettings&) = delete;

    // Also stored under "agent.environment.detectedNodeName".
    void setDetectedNodeName(const util::String& name);
    // Stored under "agent.instrumentationState" in decimal.
    void setInstrumentationState(int32_t state);
    // Stored under "extended.agent.state".
    void setExtendedAgentState(const util::String& state);
    void setMetricsInterval(int32_t interval) { metricsInterval = interval; }

    // Builds the core, which the caller owns (it is a SubAgentCoreImpl). An unreadable or
    // faulty ini file never stops it; an unknown agent location raises
    // WebserverAgentPathsImplException; a failed master-agent launch is only logged.
    SubAgentCore* createSubAgentCore();
    // The same steps up to the core's constructor: no properties, crash handler, keepalive
    // thread, observer or launch.
    SubAgentCore* createSubAgentCoreWithoutLaunch();

    // The steps of createSubAgentCore, in its order.
    void prepare();
    // A new log for the core (the caller owns it); its file is opened from the ini file.
    util::ForkableLog* createLog();
    // The ini file's root, or null when it could not be read at all (what was read of a faulty
    // file is kept and given back).
    const agent::config::ConfigFile* readMasterAgentIni(util::ForkableLog* log, agent::config::ConfigFile& file);
    // A new configuration host, attached to the shared-memory file (the caller owns it); the
    // log directory the ini file selected is handed back.
    config::WebserverConfigurationHost* createConfigurationHost(util::ForkableLog* log,
                                                                const agent::config::ConfigFile* root,
                                                                util::String& logDirectory);
    void fillProperties(int64_t finalSlaveAgentId, util::ForkableLog* log, int32_t hostStatus);

    // The technology code of a slave agent id (bits 32 to 39).
    static int32_t technologyOf(uint64_t slaveAgentId) noexcept { return static_cast<int32_t>((slaveAgentId >> 32) & 0xff); }
    // The name the start-up banner gives a technology code.
    static const char* technologyName(int32_t code) noexcept;
    // The technology code in the high half, a random number from the clock and the process id
    // in the low half.
    static uint64_t generateSlaveAgentId(int32_t technologyCode);

    util::String moduleName;
    util::String nodeName;
    int32_t technologyCode;
    int64_t slaveAgentId;
    SubAgentProperties registrationProperties;
    bool startMasterAgent;
    DirectiveObserver* directiveObserver;  // not owned
    agent::crashhandler::CustomCrashHandler* customCrashHandler;  // not owned
    util::String defaultSharedMemoryPath;
    std::unique_ptr<WebserverAgentPaths> paths;
    int32_t communicationMode;
    int32_t metricsInterval;
    // The waits of the master-agent handshake and shutdown and the keepalive period.
    SubAgentCoreTimings timings;

private:
    // Steps 1 to 6 with the ini file that lives until the core is built; the root is handed
    // back for the later steps.
    SubAgentCore* build(agent::config::ConfigFile& file, const agent::config::ConfigFile** root, bool withProperties);
};

}  // namespace ws
}  // namespace technology

#endif
