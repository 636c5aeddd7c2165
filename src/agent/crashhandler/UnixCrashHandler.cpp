#include "agent/crashhandler/UnixCrashHandler.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "agent/crashhandler/CrashLogLine.h"
#include "util/Log.h"

namespace agent {
namespace crashhandler {

namespace {

// The instance the signal entry forwards to.
std::atomic<UnixCrashHandler*> gInstance{nullptr};

// The memory map is read through these, under the dump lock: a crashing thread's stack may be
// nearly used up.
const size_t MAP_LINE_SIZE = 1024;
char gMapLine[MAP_LINE_SIZE];
char gMapChunk[4096];

std::string limitText(rlim_t value) {
    return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(static_cast<unsigned long long>(value));
}

}  // namespace

const int UnixCrashHandler::SIGNALS[UnixCrashHandler::SIGNAL_COUNT] = {
    SIGABRT, SIGFPE, SIGHUP, SIGILL, SIGINT, SIGPIPE, SIGQUIT, SIGSEGV, SIGTERM,
    SIGUSR1, SIGUSR2, SIGIO, SIGPROF, SIGSYS, SIGVTALRM, SIGXCPU, SIGXFSZ};

UnixCrashHandler::UnixCrashHandler(util::Log* log, const util::String& dumpDirectory, CrashHandlerConfig* config,
                                   bool skipCoreLimit, CustomCrashHandler* customHandler)
    : log_(log),
      dumpDirectory_(dumpDirectory),
      config_(config),
      modes_(),
      customHandler_(customHandler),
      savedActions_(16),
      lockPool_(new util::AprPool(nullptr, "UnixCrashHandler_mpMemoryPool")),
      dumpLock_(new util::NonReentrantAtomicLock(lockPool_->getPool(), "CrashDumpLock")) {
    // The lock and the instance exist before the first handler does: a signal arriving during
    // the installation finds a handler that can act on it.
    gInstance.store(this);
    try {
        install();
        if (!skipCoreLimit) {
            adaptCoreLimit();
        }
    } catch (...) {
        for (const auto& saved : savedActions_) {
            ::sigaction(saved.first, &saved.second, nullptr);
        }
        UnixCrashHandler* self = this;
        gInstance.compare_exchange_strong(self, nullptr);
        throw;
    }
    util::Log::logTo(log_, util::Log::FINE, "Unix Crash Dump Handler initialized");
}

UnixCrashHandler::~UnixCrashHandler() {
    for (const auto& saved : savedActions_) {
        ::sigaction(saved.first, &saved.second, nullptr);
    }
    // A newer instance stays the process-wide one.
    UnixCrashHandler* self = this;
    gInstance.compare_exchange_strong(self, nullptr);
}

void UnixCrashHandler::install() {
    bool any = false;
    for (int signal : SIGNALS) {
        const int32_t mode = config_ != nullptr ? config_->getCrashHandlerMode(signal) : CrashHandlerConfig::MODE_NONE;
        switch (mode) {
            case CrashHandlerConfig::MODE_DUMP_AND_RETURN:
            case CrashHandlerConfig::MODE_DUMP_AND_EXIT:
            case CrashHandlerConfig::MODE_DUMP_AND_CORE:
            case CrashHandlerConfig::MODE_CUSTOM_ACTION:
                break;
            default:
                // 0, and any value the configuration should not give: the signal keeps its
                // disposition.
                modes_[signal] = CrashHandlerConfig::MODE_NONE;
                continue;
        }
        modes_[signal] = mode;
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        sigemptyset(&action.sa_mask);
        action.sa_sigaction = &UnixCrashHandler::onSignal;
        action.sa_flags = SA_SIGINFO | (mode == CrashHandlerConfig::MODE_DUMP_AND_CORE ? SA_RESETHAND : 0);
        if (!savedActions_.containsKey(signal)) {
            // Saved before the handler goes in, so that a failed save leaves nothing to undo.
            struct sigaction previous;
            if (::sigaction(signal, nullptr, &previous) != 0) {
                continue;
            }
            savedActions_.put(signal, previous);
        }
        ::sigaction(signal, &action, nullptr);
        any = true;
    }
    if (any) {
        // The C library loads its unwinder on the first backtrace, through the dynamic loader
        // and malloc; done here, the signal path never has to.
        void* frames[2];
        ::backtrace(frames, 2);
    }
}

void UnixCrashHandler::adaptCoreLimit() {
    struct rlimit limit;
    limit.rlim_cur = RLIM_INFINITY;
    limit.rlim_max = RLIM_INFINITY;
    if (::setrlimit(RLIMIT_CORE, &limit) != 0) {
        const int error = errno;
        util::Log::logTo(log_, util::Log::INFO, "Failed to adapt core file size limit, setrlimit failed with error[%d]:%s",
                         error, std::strerror(error));
        return;
    }
    ::getrlimit(RLIMIT_CORE, &limit);
    util::Log::logTo(log_, util::Log::INFO,
                     "Adapted core file size limit to rlim_cur: %s, rlim_max: %s (as in: ulimit -c unlimited) to "
                     "ensure core dump creation",
                     limitText(limit.rlim_cur).c_str(), limitText(limit.rlim_max).c_str());
}

void UnixCrashHandler::onSignal(int signal, siginfo_t* info, void* ucontext) {
    const int savedErrno = errno;
    UnixCrashHandler* instance = gInstance.load();
    if (instance != nullptr) {
        instance->handleSignal(signal, info, ucontext);
    }
    errno = savedErrno;
}

void UnixCrashHandler::handleSignal(int signal, siginfo_t* info, void* ucontext) {
    (void)info;
    const int32_t mode = getMode(signal);
    if (mode == CrashHandlerConfig::MODE_NONE) {
        return;
    }
    if (!dumpDirectory_.isEmpty()) {
        // A core file is written into the working directory; a failure changes nothing else.
        const int changed = ::chdir(dumpDirectory_.c_str());
        (void)changed;
    }
    switch (mode) {
        case CrashHandlerConfig::MODE_DUMP_AND_RETURN:
        case CrashHandlerConfig::MODE_DUMP_AND_EXIT: {
            CrashLogLine line(log_, mode == CrashHandlerConfig::MODE_DUMP_AND_RETURN ? util::Log::WARNING
                                                                                       : util::Log::SEVERE);
            line.append("Caught signal: ").appendNumber(signal).write();
            dump(ucontext);
            runCustomReport();
            if (mode == CrashHandlerConfig::MODE_DUMP_AND_EXIT) {
                ::_exit(128 + signal);
            }
            return;
        }
        case CrashHandlerConfig::MODE_DUMP_AND_CORE: {
            CrashLogLine line(log_, util::Log::WARNING);
            line.append("Caught signal: ")
                .appendNumber(signal)
                .append(", a core dump should emerge at ")
                .append(dumpDirectory_.c_str())
                .write();
            dump(ucontext);
            runCustomReport();
            // The handler was reset on entry: the signal, delivered when this one returns,
            // takes its default action.
            ::kill(::getpid(), signal);
            return;
        }
        case CrashHandlerConfig::MODE_CUSTOM_ACTION:
            if (config_ != nullptr) {
                config_->customCrashAction();
            }
            return;
        default:
            return;
    }
}

int32_t UnixCrashHandler::getMode(int signal) const noexcept {
    if (signal < 1 || signal >= 64) {
        return CrashHandlerConfig::MODE_NONE;
    }
    return modes_[signal];
}

UnixCrashHandler* UnixCrashHandler::getInstance() noexcept { return gInstance.load(); }

util::NonReentrantAtomicLock* UnixCrashHandler::getDumpLock() noexcept {
    UnixCrashHandler* instance = gInstance.load();
    return instance != nullptr ? instance->dumpLock_.get() : nullptr;
}

bool UnixCrashHandler::tryDumpLock() noexcept {
    // Never the blocking lock: its holder may be this very thread (a second signal during the
    // dump) or a thread that will not run again.
    for (int attempt = 0; attempt < DUMP_LOCK_TRIES; ++attempt) {
        if (dumpLock_->tryLock()) {
            return true;
        }
        struct timespec pause;
        pause.tv_sec = 0;
        pause.tv_nsec = DUMP_LOCK_PAUSE_NANOS;
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

void UnixCrashHandler::dump(void* ucontext) noexcept {
    // One lock over both parts keeps a trace and its memory map together.
    if (!tryDumpLock()) {
        CrashLogLine::write(log_, util::Log::SEVERE,
                            "Skipped the stack trace and the memory map: another crash dump holds the dump lock");
        return;
    }
    writeStackTrace(ucontext);
    writeMemoryMap();
    // Taken only by tryLock, so nobody waits on the condition and unlock signals none.
    dumpLock_->unlock();
}

void UnixCrashHandler::writeStackTrace(void* ucontext) noexcept {
    CrashLogLine line(log_, util::Log::SEVERE);
    line.append("=> stack trace for the crashing process").write();
    if (ucontext == nullptr) {
        ucontext_t context;
        if (::getcontext(&context) != 0) {
            line.append("Could not get current context. Error: ").append(CrashLogLine::errorText(errno)).write();
            return;
        }
    }
    void* frames[MAX_FRAMES];
    const int count = ::backtrace(frames, MAX_FRAMES);
    if (count < 2) {
        line.append("Could not backtrace. Error: ").append(CrashLogLine::errorText(errno)).write();
        return;
    }
    const int fd = log_ != nullptr ? log_->getFileDescriptor() : -1;
    if (fd > 0) {
        ::backtrace_symbols_fd(frames, count, fd);
    }
    if (fd != 2) {
        ::backtrace_symbols_fd(frames, count, 2);
    }
    line.append("<end of stack trace>").write();
}

void UnixCrashHandler::writeMemoryMap() noexcept {
    CrashLogLine line(log_, util::Log::SEVERE);
    line.append("=> memory map for the crashing process:").write();
    int fd;
    do {
        fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        line.append("Unable to open /proc/self/maps").write();
        return;
    }
    // Lines as a line reader with a 1024-byte buffer gives them: the newline stripped, a longer
    // line in pieces of 1023 bytes.
    size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(fd, gMapChunk, sizeof(gMapChunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const char c = gMapChunk[i];
            if (c == '\n') {
                line.append(gMapLine, length).write();
                length = 0;
                continue;
            }
            gMapLine[length++] = c;
            if (length == MAP_LINE_SIZE - 1) {
                line.append(gMapLine, length).write();
                length = 0;
            }
        }
    }
    if (length > 0) {
        line.append(gMapLine, length).write();
    }
    ::close(fd);
    line.append("<end of memory map>").write();
}

void UnixCrashHandler::runCustomReport() noexcept {
    if (customHandler_ == nullptr) {
        return;
    }
    try {
        customHandler_->handleCrash(log_);
    } catch (...) {
        // Nothing may leave a signal handler; the report so far stands.
        CrashLogLine::write(log_, util::Log::SEVERE, "The technology's crash report failed");
    }
}

}  // namespace crashhandler
}  // namespace agent
