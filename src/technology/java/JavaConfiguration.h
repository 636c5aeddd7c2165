#ifndef BX_TECHNOLOGY_JAVA_JAVACONFIGURATION_H
#define BX_TECHNOLOGY_JAVA_JAVACONFIGURATION_H

#include <cstdint>

#include "bootstrap/BootstrapConfiguration.h"

namespace technology {
namespace java {

// The bootstrap's settings for a JVM: the loader's configuration with the Java agent's
// defaults (performance counters off, 1333 transformation samples, at most 60 average wait)
// and the Java agent's own options. The bootstrap acts on logpath, preallocateheap and
// enablejvmpi; every option reaches the loaded agent through the forwarded option text.
class JavaConfiguration : public BootstrapConfiguration {
public:
    static constexpr int32_t TIMER_JAVA = 8;
    static constexpr size_t LOG_PATH_SIZE = 4096;

    JavaConfiguration(util::Log* log, const util::String& name);
    ~JavaConfiguration() override;

    // The base's timers and "java".
    util::ArrayList<agent::TimerParameter> getTimerParameters() override;
    void registerOptions(agent::OptionTable& table) override;
    // The base's, then: with logpath or logfile set, logfile becomes the directory (logpath
    // normalised, else the log directory) + "/" + (logfile, else "bx_" + agent name + ".log"); an absolute logfile stays as given.
    bool applyProperties(const util::Properties& properties, bool environmentFirst) override;

    const char* getLogPath() const { return logPath_; }
    bool isExcludeClasses() const { return excludeClasses_; }
    bool isAgentDefinedCheck() const { return agentDefinedCheck_; }
    bool isDisableCpuTimeWorkaround() const { return disableCpuTimeWorkaround_; }
    int32_t getThreadDumpSuspendThreads() const { return threadDumpSuspendThreads_; }
    int32_t getGcTimes() const { return gcTimes_; }
    int32_t getClassUnloading() const { return classUnloading_; }
    int64_t getTmTimeout() const { return tmTimeout_; }
    int64_t getRtTimeout() const { return rtTimeout_; }
    bool isPreallocateHeap() const { return preallocateHeap_; }
    bool isDefineAgentOnLoad() const { return defineAgentOnLoad_; }
    bool isForceEnablePpng() const { return forceEnablePpng_; }
    bool isUseBootstrapLoader() const { return useBootstrapLoader_; }
    bool isGuardMethods() const { return guardMethods_; }
    bool isEnableJvmpi() const { return enableJvmpi_; }
    bool isTrackExcludedClasses() const { return trackExcludedClasses_; }

private:
    char logPath_[LOG_PATH_SIZE];
    bool excludeClasses_;
    bool agentDefinedCheck_;
    bool disableCpuTimeWorkaround_;
    int32_t threadDumpSuspendThreads_;
    int32_t gcTimes_;
    int32_t classUnloading_;
    int64_t tmTimeout_;
    int64_t rtTimeout_;
    bool preallocateHeap_;
    bool defineAgentOnLoad_;
    bool forceEnablePpng_;
    bool useBootstrapLoader_;
    bool guardMethods_;
    bool enableJvmpi_;
    bool trackExcludedClasses_;
};

}  // namespace java
}  // namespace technology

#endif
