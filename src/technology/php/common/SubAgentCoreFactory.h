#ifndef BX_TECHNOLOGY_PHP_COMMON_SUBAGENTCOREFACTORY_H
#define BX_TECHNOLOGY_PHP_COMMON_SUBAGENTCOREFACTORY_H

#include <cstdint>

#include "util/String.h"

namespace technology {
namespace ws {
class SubAgentCore;
}  // namespace ws
}  // namespace technology

namespace agent {
namespace crashhandler {
class CustomCrashHandler;
}  // namespace crashhandler
}  // namespace agent

// What module start-up hands to the sub-agent when it creates the process's core.
struct PhpCoreSettings {
    util::String moduleName;            // "bxphpagent53" ... "bxphpagent56"
    int32_t technologyCode = 0;         // the module type code, 9 ... 12
    bool startMasterAgent = false;
    agent::crashhandler::CustomCrashHandler* crashHandler = nullptr;  // the PHP crash report; not owned
    int64_t slaveAgentId = -1;          // -1: the sub-agent makes one
    int32_t communicationMode = 1;      // 1 threads, 2 threads started in the first forked child
};

// Creates the core the module holds; throws when it cannot. Tests replace the factory to run
// the module over a core of their own.
class SubAgentCoreFactory {
public:
    using Function = technology::ws::SubAgentCore* (*)(const PhpCoreSettings& settings);

    static technology::ws::SubAgentCore* create(const PhpCoreSettings& settings);
    // Null restores the sub-agent's own factory.
    static void replace(Function factory) noexcept;
};

#endif
