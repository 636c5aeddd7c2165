#ifndef BX_AGENT_CRASHHANDLER_CUSTOMCRASHHANDLER_H
#define BX_AGENT_CRASHHANDLER_CUSTOMCRASHHANDLER_H

namespace util {
class Log;
}

namespace agent {
namespace crashhandler {

// A technology's part of the crash report (the PHP module says which request and script line
// were running). handleCrash runs inside the signal handler, after the stack trace and the
// memory map, on the crashing thread: it may read state but must not allocate, take a lock or
// log through util::Log (the crash may have happened inside either). It writes its lines with
// CrashLogLine, which formats them as the log does and writes them straight to its descriptor.
class CustomCrashHandler {
public:
    virtual ~CustomCrashHandler() = default;

    // log may be null: the lines then go nowhere.
    virtual void handleCrash(util::Log* log) = 0;
};

}  // namespace crashhandler
}  // namespace agent

#endif
