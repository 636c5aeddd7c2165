#include "technology/php/common/SubAgentCoreFactory.h"

#include <atomic>

#include "technology/ws/SubAgentStartupSettings.h"

namespace {

// The sub-agent's own start: settings filled from what module start decided, then the core
// (log, master agent's ini file, shared-memory configuration, report sink, crash handler,
// registration, and the master agent launched when asked).
technology::ws::SubAgentCore* builtInFactory(const PhpCoreSettings& php) {
    technology::ws::SubAgentStartupSettings settings;
    settings.moduleName = php.moduleName;
    settings.technologyCode = php.technologyCode;
    settings.startMasterAgent = php.startMasterAgent;
    settings.customCrashHandler = php.crashHandler;
    settings.slaveAgentId = php.slaveAgentId;
    settings.communicationMode = php.communicationMode;
    return settings.createSubAgentCore();
}

std::atomic<SubAgentCoreFactory::Function> currentFactory{builtInFactory};

}  // namespace

technology::ws::SubAgentCore* SubAgentCoreFactory::create(const PhpCoreSettings& settings) {
    return currentFactory.load()(settings);
}

void SubAgentCoreFactory::replace(Function factory) noexcept {
    currentFactory.store(factory != nullptr ? factory : builtInFactory);
}
