#ifndef BX_TECHNOLOGY_WS_SUBAGENTCRASHHANDLER_H
#define BX_TECHNOLOGY_WS_SUBAGENTCRASHHANDLER_H

#include <memory>

#include "util/String.h"

namespace agent {
namespace crashhandler {
class CustomCrashHandler;
}
}  // namespace agent

namespace util {
class Log;
}

namespace technology {
namespace ws {

class SubAgentCore;

// The crash handler the sub-agent core holds: installed for the core's crash modes (the core
// answers getCrashHandlerMode), writing into the log and dumping in the log directory. Ending
// it restores the signal dispositions it replaced.
class SubAgentCrashHandler {
public:
    static std::unique_ptr<SubAgentCrashHandler> install(util::Log* log, const util::String& dumpDirectory,
                                                         SubAgentCore* core, bool skipCoreLimit,
                                                         agent::crashhandler::CustomCrashHandler* custom);
    virtual ~SubAgentCrashHandler() = default;

protected:
    SubAgentCrashHandler() = default;
};

}  // namespace ws
}  // namespace technology

#endif
