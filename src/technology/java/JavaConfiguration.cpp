/*
 * Holds the Java bootstrap's option fields, binds each one by address to its option name, and
 * rebuilds the log file from logpath and logfile once the base class has applied the properties.
 * The constructor sets every default before registerOptions binds the fields, so options parsed
 * later overwrite those defaults in place. applyProperties reads logPath_ only after the base call
 * has run, then rewrites the logfile option through setLogFileOption.
 */
#include "technology/java/JavaConfiguration.h"

#include "util/AprPool.h"
#include "util/Path.h"

namespace technology {
namespace java {

// logPath_() zero-fills the buffer, so it reads as empty until the logpath option writes into it.
// The three tri-state fields start at -1 rather than 0 or 1, and both timeouts start at 0.
JavaConfiguration::JavaConfiguration(util::Log* log, const util::String& name)
    : BootstrapConfiguration(log, name),
      logPath_(),
      excludeClasses_(true),
      agentDefinedCheck_(false),
      disableCpuTimeWorkaround_(false),
      threadDumpSuspendThreads_(-1),
      gcTimes_(-1),
      classUnloading_(-1),
      tmTimeout_(0),
      rtTimeout_(0),
      preallocateHeap_(false),
      defineAgentOnLoad_(false),
      forceEnablePpng_(false),
      useBootstrapLoader_(false),
      guardMethods_(false),
      enableJvmpi_(false),
      trackExcludedClasses_(true) {
    setDefaultDisablePerformanceCounters(true);
    setDefaultTransformation(1333, 60);
}

JavaConfiguration::~JavaConfiguration() = default;

util::ArrayList<agent::TimerParameter> JavaConfiguration::getTimerParameters() {
    util::ArrayList<agent::TimerParameter> timers = BootstrapConfiguration::getTimerParameters();
    timers.add(agent::TimerParameter("java", TIMER_JAVA, 0, ""));
    return timers;
}

void JavaConfiguration::registerOptions(agent::OptionTable& table) {
    BootstrapConfiguration::registerOptions(table);
    // The buffer's full size is passed, so the option text is bounded by LOG_PATH_SIZE bytes.
    addTextBufferOption(table, "logpath", nullptr, logPath_, static_cast<int64_t>(sizeof(logPath_)));
    addBoolOption(table, "excludeclasses", nullptr, &excludeClasses_);
    addBoolOption(table, "agentdefinedcheck", nullptr, &agentDefinedCheck_);
    addBoolOption(table, "disablecputimeworkaround", nullptr, &disableCpuTimeWorkaround_);
    addTriStateOption(table, "threaddumpsuspendthreads", nullptr, &threadDumpSuspendThreads_);
    addTriStateOption(table, "gctimes", nullptr, &gcTimes_);
    addTriStateOption(table, "classunloading", nullptr, &classUnloading_);
    // Both option names write the same field, so either spelling sets class unloading.
    addTriStateOption(table, "trackclassunloading", nullptr, &classUnloading_);
    addNumberOption(table, "tmtimeout", nullptr, &tmTimeout_, 1000);
    addNumberOption(table, "rttimeout", nullptr, &rtTimeout_, 1000);
    // These three options have no field in this class; each name is registered with the key given
    // as its last argument.
    addForwardedOption(table, "disableorbinterceptor", nullptr, "optionDisableOrbInterceptorJava");
    addForwardedOption(table, "browsemaxitems", nullptr, "optionBrowseMaxItemsJava");
    addForwardedOption(table, "browsemaxdata", nullptr, "optionBrowseMaxDataJava");
    addBoolOption(table, "preallocateheap", nullptr, &preallocateHeap_);
    addBoolOption(table, "defineagentonload", nullptr, &defineAgentOnLoad_);
    addBoolOption(table, "forceenableppng", nullptr, &forceEnablePpng_);
    addBoolOption(table, "usebootstraploader", nullptr, &useBootstrapLoader_);
    addBoolOption(table, "guardmethods", nullptr, &guardMethods_);
    addBoolOption(table, "enablejvmpi", nullptr, &enableJvmpi_);
    addBoolOption(table, "trackexcludedclasses", nullptr, &trackExcludedClasses_);
}

bool JavaConfiguration::applyProperties(const util::Properties& properties, bool environmentFirst) {
    const bool applied = BootstrapConfiguration::applyProperties(properties, environmentFirst);
    // An empty first character means no logpath was given.
    const bool hasLogPath = logPath_[0] != '\0';
    // An absolute log file names its place itself; putting a directory in front of it would
    // point the log somewhere nobody asked for.
    if ((hasLogPath || !getLogFile().isEmpty()) && !getLogFile().startsWith("/")) {
        util::String directory;
        if (hasLogPath) {
            directory = util::Path::normalize(util::String(logPath_));
        } else {
            // The pool exists only for this lookup and is released when the branch ends.
            util::AprPool pool(nullptr, util::String("JavaConfiguration_pool"));
            directory = getLogDirectory(pool.getPool());
        }
        // For example, a logpath that normalises to /tmp/x, no logfile and agent name app give
        // /tmp/x/bx_app.log. With no logpath and logfile app.log, the result is the log directory
        // followed by /app.log.
        util::String file = directory;
        file.append('/');
        if (!getLogFile().isEmpty()) {
            file.append(getLogFile());
        } else {
            file.append("bx_").append(getAgentName()).append(".log");
        }
        setLogFileOption(file);
    }
    return applied;
}

}  // namespace java
}  // namespace technology
