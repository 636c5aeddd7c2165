#ifndef BX_AGENT_CRASHHANDLER_CRASHHANDLERCONFIG_H
#define BX_AGENT_CRASHHANDLER_CRASHHANDLERCONFIG_H

#include <cstdint>

namespace agent {
namespace crashhandler {

// Decides, per signal, what the crash handler does with it. The sub-agent core implements it.
// Both operations are asked once per signal when the handler is installed; customCrashAction
// runs inside the signal handler and must be async-signal-safe.
class CrashHandlerConfig {
public:
    // The signal keeps the disposition it had.
    static constexpr int32_t MODE_NONE = 0;
    // "Caught signal: %d" at warning, dump, custom report, return to the interrupted code.
    static constexpr int32_t MODE_DUMP_AND_RETURN = 2;
    // "Caught signal: %d" at severe, dump, custom report, _exit(128 + signal).
    static constexpr int32_t MODE_DUMP_AND_EXIT = 3;
    // One-shot: the dump, the custom report, then the signal again under its default action,
    // so that the process dies by it (with a core file where the limits allow one).
    static constexpr int32_t MODE_DUMP_AND_CORE = 4;
    // Only customCrashAction.
    static constexpr int32_t MODE_CUSTOM_ACTION = 5;

    virtual int32_t getCrashHandlerMode(int32_t signal) = 0;
    virtual void customCrashAction() = 0;

protected:
    // The crash handler never owns its configuration.
    ~CrashHandlerConfig() = default;
};

}  // namespace crashhandler
}  // namespace agent

#endif
