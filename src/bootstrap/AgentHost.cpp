/*
 * Picks a launcher entry by the running executable's file name, obtains a service record through
 * that entry's get function, and runs the service in a restart loop. The loop ends when the
 * service finishes, is stopped, or restarts too often. A process-wide atomic pointer names the
 * host that SIGINT and SIGTERM stop. The service pointer is atomic and is exchanged to null before
 * each release, so the destructor hands back only a service that run did not. The first
 * chooseAndStart keeps its own copy of argv, so later restarts can call it again with arguments
 * the host owns.
 */
#include "bootstrap/AgentHost.h"

#include <apr_general.h>
#include <apr_time.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "agent/BuildInfo.h"
#include "bootstrap/ServiceRecord.h"
#include "util/Path.h"

namespace {

std::atomic<AgentHost*> currentHost(nullptr);
static_assert(std::atomic<AgentHost*>::is_always_lock_free, "the signal handler reads the current host");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the stop flag");
static_assert(std::atomic<ServiceRecord*>::is_always_lock_free, "the signal handler reads the service");

// apr_time_now gives microseconds since the epoch, the unit of RESTART_WINDOW.
int64_t systemClock() { return apr_time_now(); }

void onSignal(int signal) {
    if (signal == SIGTERM || signal == SIGINT) {
        AgentHost* host = currentHost.load();
        if (host != nullptr) {
            host->stop();
        }
    }
}

bool isHelpArgument(const char* argument) {
    // -service and -instance also lead to the usage text instead of being passed on to the
    // service.
    static const char* const HELP[] = {"-?", "/?", "-h", "--help", "-service", "-instance"};
    for (const char* help : HELP) {
        if (std::strcmp(argument, help) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

AgentHost::AgentHost(const std::vector<Launcher>& launchers, Clock* clock)
    : WindowsService(nullptr, 0, nullptr),
      launchers_(launchers),
      clock_(clock != nullptr ? clock : &systemClock),
      release_(nullptr),
      service_(nullptr),
      stopRequested_(false),
      saved_(false) {}

AgentHost::~AgentHost() {
    // Cleared only when this host is still the current one, so destroying some other host leaves
    // the handler's target alone.
    if (currentHost.load() == this) {
        currentHost.store(nullptr);
    }
    // A stop that came while a restart obtained the service leaves it held: hand it back.
    ServiceRecord* service = service_.exchange(nullptr);
    if (service != nullptr && release_ != nullptr) {
        release_(service);
    }
}

void AgentHost::setCurrent(AgentHost* host) { currentHost.store(host); }

AgentHost* AgentHost::getCurrent() { return currentHost.load(); }

void AgentHost::installSignalHandlers() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // A service's blocking calls go on after the handler; the service's stop ends them.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

util::String AgentHost::launcherName(const util::String& path) {
    util::String name = util::Path::fileName(path);
    name.toLowerCase();
    // dot > 0 keeps a leading dot: "/opt/Agent.EXE" gives "agent", ".rc" stays ".rc", and "a.b.c"
    // gives "a.b".
    const int dot = name.lastIndexOf('.');
    if (dot > 0) {
        name = name.substring(0, dot);
    }
    return name;
}

bool AgentHost::chooseAndStart(int argc, char** argv) {
    // Only the first call copies argv; restarts pass savedArgv_ back in, so every later get sees
    // host-owned arguments.
    if (!saved_) {
        saved_ = true;
        for (int i = 0; i < argc && argv != nullptr; ++i) {
            savedArguments_.emplace_back(argv[i] != nullptr ? argv[i] : "");
        }
        // The pointers are taken only after every string is in place, because growing
        // savedArguments_ could move the strings' buffers.
        for (std::string& argument : savedArguments_) {
            savedArgv_.push_back(&argument[0]);
        }
        savedArgv_.push_back(nullptr);
    }
    const char* argv0 = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    const util::String path = util::Path::normalize(executablePath(argv0).path);
    agent::BuildInfo::setAgentCorePath(path.c_str());

    const util::String name = launcherName(path);
    const Launcher* chosen = nullptr;
    for (const Launcher& launcher : launchers_) {
        // The comparison is exact, so a name in launchers_ matches only when it is lower-case and
        // has no extension.
        if (name.equals(launcher.name)) {
            chosen = &launcher;
            break;
        }
    }
    if (chosen == nullptr) {
        std::fprintf(stderr, "%s is an unknown Agent Launcher\n", path.c_str());
        setExitCode(1);
        return false;
    }
    serviceName_ = chosen->serviceName;
    setServiceName(serviceName_);
    release_ = chosen->release;
    setExecutable(argv0);

    // A help argument anywhere after argv[0] prints the usage and obtains no service; the exit
    // code is not changed here.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && isHelpArgument(argv[i])) {
            setHelp(true);
            std::printf("Usage: %s [options]\n%s", path.c_str(),
                        "\nAvailable options:\n   -?                 Print this help message\n"
                        "   -instance <name>   Instance name\n");
            return false;
        }
    }
    daemon_ = false;
    ServiceRecord* service = static_cast<ServiceRecord*>(chosen->get(argc, argv));
    service_.store(service);
    if (service == nullptr) {
        // No service is a failure of the launcher, not a normal end.
        setExitCode(1);
        return false;
    }
    return true;
}

int AgentHost::run() {
    // Example, with a clock above 10 s: the first restart resets the count, because lastStart is
    // 0; restarts 2, 4 and 6 s after it raise the count to 1, 2 and 3; when the run begun at 6 s
    // ends, 3 > MAX_QUICK_RESTARTS ends the loop.
    int quickRestarts = 0;
    int64_t lastStart = 0;
    for (;;) {
        // Null after each finished run: the service is obtained again from the saved arguments and
        // the restart is timed; a failed choice shows up as a null service below.
        if (service_.load() == nullptr) {
            chooseAndStart(static_cast<int>(savedArguments_.size()), savedArgv_.data());
            const int64_t now = clock_();
            if (now - lastStart > RESTART_WINDOW) {
                quickRestarts = 0;
            } else {
                ++quickRestarts;
            }
            lastStart = now;
        }
        // Checked after the service is obtained, so a stop during the previous run or the restart
        // ends here, and the destructor releases the new service.
        if (stopRequested_.load()) {
            return 0;
        }
        ServiceRecord* service = service_.load();
        if (service == nullptr) {
            return 1;
        }
        if (!service->start(service->context)) {
            return 1;
        }
        const int code = service->run(service->context);
        // Leaves service_ null, so the destructor does not release this service a second time.
        service = service_.exchange(nullptr);
        if (release_ != nullptr) {
            release_(service);
        }
        // Checked after the run, so an over-limit run still ends with 1 even when its exit code
        // was a normal one.
        if (quickRestarts > MAX_QUICK_RESTARTS) {
            std::fprintf(stderr, "Too many restart tries during last 30 seconds. Terminating %s.\n",
                         savedArguments_.empty() ? "" : savedArguments_[0].c_str());
            return 1;
        }
        if (code != RESTART_CODE || stopRequested_.load()) {
            return 0;
        }
    }
}

void AgentHost::stop() {
    // Set first, so a stop that finds no service, between two runs, still ends run at its next
    // check.
    stopRequested_.store(true);
    ServiceRecord* service = service_.load();
    if (service != nullptr && service->stop != nullptr) {
        service->stop(service->context);
    }
}

int runAgentHost(const std::vector<AgentHost::Launcher>& launchers, int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (apr_initialize() != APR_SUCCESS) {
        std::fputs("Error while running agent: APR could not be initialised", stderr);
        return 1;
    }
    int exitCode = 1;
    try {
        AgentHost host(launchers);
        AgentHost::setCurrent(&host);
        AgentHost::installSignalHandlers();
        try {
            // When chooseAndStart fails, the exit code stays as it left it; any nonzero run result
            // becomes 1.
            if (host.chooseAndStart(argc, argv) && host.run() != 0) {
                // A service that could not be had or started, or restarted too often.
                host.setExitCode(1);
            }
        } catch (const std::exception& e) {
            char message[1024];
            std::snprintf(message, sizeof(message), "Error while running agent: %s", e.what());
            std::fputs(message, stderr);
            host.setExitCode(1);
        }
        exitCode = host.getExitCode();
        // Cleared before the host is destroyed at the end of the block, so a later signal finds no
        // host.
        AgentHost::setCurrent(nullptr);
    } catch (const std::exception& e) {
        // Reached when the host cannot be constructed; exitCode keeps its initial 1.
        char message[1024];
        std::snprintf(message, sizeof(message), "Error while running agent: %s", e.what());
        std::fputs(message, stderr);
    } catch (...) {
        std::fputs("Error while running agent: unknown exception", stderr);
    }
    // Pairs with the successful apr_initialize above on every path that got past it.
    apr_terminate();
    return exitCode;
}
