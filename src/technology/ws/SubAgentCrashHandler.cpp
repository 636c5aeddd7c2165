#include "technology/ws/SubAgentCrashHandler.h"

namespace technology {
namespace ws {

namespace {

// Stands for the handler until the signal handler of the crash-handler library is linked in:
// it installs nothing, so every signal keeps its disposition.
class InactiveCrashHandler : public SubAgentCrashHandler {};

}  // namespace

std::unique_ptr<SubAgentCrashHandler> SubAgentCrashHandler::install(util::Log*, const util::String&, SubAgentCore*,
                                                                    bool, agent::crashhandler::CustomCrashHandler*) {
    return std::unique_ptr<SubAgentCrashHandler>(new InactiveCrashHandler());
}

}  // namespace ws
}  // namespace technology
