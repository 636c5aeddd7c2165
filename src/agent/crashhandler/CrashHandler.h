#ifndef BX_AGENT_CRASHHANDLER_CRASHHANDLER_H
#define BX_AGENT_CRASHHANDLER_CRASHHANDLER_H

namespace agent {
namespace crashhandler {

// What the owner of a crash handler holds: deleting it takes the handler's signal
// dispositions back out of the process.
class CrashHandler {
public:
    virtual ~CrashHandler() = default;

    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

protected:
    CrashHandler() = default;
};

}  // namespace crashhandler
}  // namespace agent

#endif
