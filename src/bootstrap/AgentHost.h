#ifndef BX_BOOTSTRAP_AGENTHOST_H
#define BX_BOOTSTRAP_AGENTHOST_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "apputil/WindowsService.h"
#include "util/String.h"

struct ServiceRecord;

// Runs one stand-alone agent service in the foreground for a launcher executable: the service
// is chosen by the launcher's own file name, obtained from this library's entry for it, started,
// run, restarted when it asks (exit code 23) unless that happens three times within 10 s of each
// other, and stopped on SIGINT or SIGTERM.
class AgentHost : public apputil::WindowsService {
public:
    typedef void* GetService(int argc, char** argv);
    typedef void ReleaseService(void* service);
    // Microseconds; the restart rule's clock.
    typedef int64_t Clock();

    struct Launcher {
        const char* name;  // lower-case file name without extension
        GetService* get;
        ReleaseService* release;
        const char* serviceName;
    };

    static constexpr int RESTART_CODE = 23;
    static constexpr int64_t RESTART_WINDOW = 10000000;  // 10 s
    static constexpr int MAX_QUICK_RESTARTS = 2;

    AgentHost(const std::vector<Launcher>& launchers, Clock* clock = nullptr);
    ~AgentHost() override;

    // True when a service was obtained. Prints the usage (exit code 0) for -?, -service and
    // -instance, or the unknown-launcher message (exit code 1), and returns false.
    bool chooseAndStart(int argc, char** argv);
    // 0 after a normal end or a stop, 1 when the service could not be had or started, or
    // restarted too often.
    int run() override;
    // Safe in a signal handler: an atomic flag and the service's own stop, which the service
    // record promises to be async-signal-safe.
    void stop() override;

    const util::String& getServiceName() const { return serviceName_; }
    bool isStopRequested() const { return stopRequested_.load(); }

    // The launcher name of an executable path: the file name, lower-cased, cut at its last "."
    // unless that is its first character.
    static util::String launcherName(const util::String& path);

    // The host the signal handler stops; null outside agentMain.
    static void setCurrent(AgentHost* host);
    static AgentHost* getCurrent();
    // SIGINT and SIGTERM stop the current host; SIGPIPE and SIGHUP are caught and do nothing.
    // Installed once per process; the disposition stays (no re-install in the handler).
    static void installSignalHandlers();

private:
    std::vector<Launcher> launchers_;
    Clock* clock_;
    util::String serviceName_;
    ReleaseService* release_;
    std::atomic<ServiceRecord*> service_;
    std::atomic<bool> stopRequested_;
    std::vector<std::string> savedArguments_;
    std::vector<char*> savedArgv_;
    bool saved_;
};

// The launcher's whole run, for the exported agentMain: the process exit status.
int runAgentHost(const std::vector<AgentHost::Launcher>& launchers, int argc, char** argv);

#endif
