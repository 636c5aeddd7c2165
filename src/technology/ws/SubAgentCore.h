#ifndef BX_TECHNOLOGY_WS_SUBAGENTCORE_H
#define BX_TECHNOLOGY_WS_SUBAGENTCORE_H

#include <cstdint>

#include "util/String.h"

namespace util {
class ForkableLog;
class Random;
}  // namespace util

namespace technology {
namespace ws {

namespace config {
class SnapshotRef;
}

class ReportPool;
class WebserverDirectives;
class WsaTag;

// The sub-agent every host process holds: its reports, its configuration, its registration
// with the master agent.
class SubAgentCore {
public:
    virtual ~SubAgentCore() = default;
    virtual ReportPool* getReportPool() = 0;
    virtual config::SnapshotRef getConfiguration() = 0;
    virtual WebserverDirectives getHostSettings() = 0;
    // True when a new configuration was read.
    virtual bool checkForUpdate(bool dumpIfUnchanged) = 0;
    virtual util::ForkableLog* getLog() = 0;
    virtual void afterFork(bool restartThreads) = 0;
    virtual int32_t getSubAgentConfiguration() = 0;
    virtual uint64_t getSlaveAgentId() = 0;
    virtual util::String getDomainForHost(const util::String& host) = 0;
    // True when unchanged; both values are updated.
    virtual bool checkConfigurationRevision(int32_t* revision, int32_t* timestamp) = 0;
    // Owned by the caller.
    virtual WsaTag* createWsaTag() = 0;
    virtual util::Random* getRandomGenerator() = 0;
    // Sends report 7 with the registration properties.
    virtual void sendRegistration() = 0;
    virtual int32_t getCommunicationMode() = 0;
    virtual int32_t getCrashHandlerMode(int32_t signal) = 0;
    virtual void customCrashAction() = 0;
    virtual bool supportsJsAgent(bool preCompressed) = 0;
};

}  // namespace ws
}  // namespace technology

#endif
