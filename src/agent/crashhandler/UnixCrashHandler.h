#ifndef BX_AGENT_CRASHHANDLER_UNIXCRASHHANDLER_H
#define BX_AGENT_CRASHHANDLER_UNIXCRASHHANDLER_H

#include <signal.h>

#include <cstdint>
#include <memory>

#include "agent/crashhandler/CrashHandler.h"
#include "agent/crashhandler/CrashHandlerConfig.h"
#include "agent/crashhandler/CustomCrashHandler.h"
#include "util/AprPool.h"
#include "util/Map.h"
#include "util/NonReentrantAtomicLock.h"
#include "util/String.h"

namespace util {
class Log;
}

namespace agent {
namespace crashhandler {

// Writes what it can into the log when the process takes a fatal signal: which signal, the
// native stack of the crashing thread, the process memory map and the technology's own report,
// then lets the process die as the configuration says (mode per signal, CrashHandlerConfig).
//
// The constructor installs the handler for every signal whose mode is not 0 and becomes the
// process-wide instance the signal entry forwards to; the destructor puts back the dispositions
// it found. Everything done on a signal is async-signal-safe: lines are written with write(2)
// (CrashLogLine), the memory map is read with open/read, the dumps of two crashing threads are
// serialised by a lock taken with a bounded number of tries (a dump that cannot get it is
// skipped, so a crash during a dump still ends the process), and the unwinder is loaded at
// installation, not on the signal.
class UnixCrashHandler : public CrashHandler {
public:
    // The signals the handler may take, in installation order (SIGBUS is not among them).
    static constexpr int SIGNAL_COUNT = 17;
    static const int SIGNALS[SIGNAL_COUNT];
    // Frames of the stack trace.
    static constexpr int MAX_FRAMES = 100;
    // How long a crashing thread waits for another thread's dump before it skips its own.
    static constexpr int DUMP_LOCK_TRIES = 100;
    static constexpr long DUMP_LOCK_PAUSE_NANOS = 5000000;  // 5 ms, half a second in all

    // log: not owned, every line goes there (may be null); dumpDirectory: changed into before
    // the dump, so that a core file lands there (empty: stay); config: not owned, must outlive
    // the handler; skipCoreLimit: leave RLIMIT_CORE alone; customHandler: not owned, may be null.
    UnixCrashHandler(util::Log* log, const util::String& dumpDirectory, CrashHandlerConfig* config,
                     bool skipCoreLimit, CustomCrashHandler* customHandler);
    ~UnixCrashHandler() override;

    // sa_sigaction of every installed signal: forwards to the process-wide instance, if any.
    static void onSignal(int signal, siginfo_t* info, void* ucontext);

    // Acts on the signal by its mode.
    void handleSignal(int signal, siginfo_t* info, void* ucontext);

    // The mode installed for the signal (0 for numbers outside 1..63).
    int32_t getMode(int signal) const noexcept;

    // The instance the signal entry forwards to; null when there is none.
    static UnixCrashHandler* getInstance() noexcept;

    // The lock that serialises dumps, of the process-wide instance; null when there is none.
    static util::NonReentrantAtomicLock* getDumpLock() noexcept;

private:
    void install();
    void adaptCoreLimit();
    // False when another dump held the lock for all the tries.
    bool tryDumpLock() noexcept;
    void dump(void* ucontext) noexcept;
    void writeStackTrace(void* ucontext) noexcept;
    void writeMemoryMap() noexcept;
    void runCustomReport() noexcept;

    util::Log* log_;
    util::String dumpDirectory_;
    CrashHandlerConfig* config_;
    int32_t modes_[64];
    CustomCrashHandler* customHandler_;
    util::Map<int, struct sigaction> savedActions_;
    std::unique_ptr<util::AprPool> lockPool_;
    std::unique_ptr<util::NonReentrantAtomicLock> dumpLock_;
};

}  // namespace crashhandler
}  // namespace agent

#endif
