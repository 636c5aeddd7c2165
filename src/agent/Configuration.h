#ifndef BX_AGENT_CONFIGURATION_H
#define BX_AGENT_CONFIGURATION_H

#include <apr_errno.h>
#include <apr_pools.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/config/LogDefaults.h"
#include "agent/AgentOptions.h"
#include "agent/CollectorList.h"
#include "agent/DebugFlags.h"
#include "agent/EndPoint.h"
#include "agent/Option.h"
#include "agent/StorageLocation.h"
#include "agent/TimerParameter.h"
#include "util/ArrayList.h"
#include "util/Properties.h"
#include "util/String.h"

namespace util {
class Log;
}

namespace agent {

namespace config {
class Directive;
}

// The settings of an agent that talks to the collector itself: agent name, collector address
// and peer list, connection type and time-outs, log settings, storage root, debug flags, the
// timer choice and tuning values.
//
// They come from "name=value" option strings, BX_ environment variables and the host block of
// an ini file. Every setting is one Option of an option table, built afresh each time options
// are applied; subclasses add options of their own by overriding registerOptions.
//
// Use: construct, parseArguments (or applyProperties) once, optionally applyHostConfiguration,
// then read. One thread fills a configuration before others read it; settings take no lock.
class Configuration {
public:
    typedef CollectorList::CollectorGroup CollectorGroup;
    typedef CollectorList::CollectorGroups CollectorGroups;

    // The collector on the local machine that a fresh configuration points at.
    static const char* const DEFAULT_COLLECTOR_HOST;
    static constexpr int64_t DEFAULT_COLLECTOR_PORT = CollectorList::DEFAULT_PORT;
    static constexpr int64_t DEFAULT_LOG_FILE_SIZE = config::LogDefaults::FILE_SIZE;
    // Log files below this size are not accepted.
    static constexpr int64_t MIN_LOG_FILE_SIZE = config::LogDefaults::MIN_FILE_SIZE;

    // libraryName: base name of the agent library this configuration belongs to.
    Configuration(util::Log* log, const util::String& libraryName);

    // The timers "hirestimer" may name, in the order they are tried.
    virtual util::ArrayList<TimerParameter> getTimerParameters();
    // Converts value by the option's type code and stores it; an unknown name is ignored.
    virtual void setOption(OptionTable& table, const util::String& name, const util::String& value);
    // Registers this class's options; a subclass calls the base first, then adds its own.
    virtual void registerOptions(OptionTable& table);
    // Reports every option name nobody took.
    virtual void unknownOption(util::Properties& remaining);
    virtual ~Configuration();
    // "name=value" texts; a later name replaces an earlier one.
    virtual void parseArguments(int count, const char* const* arguments, bool environmentFirst);
    // environmentFirst: a non-empty BX_ variable wins over the option's value. Returns true.
    virtual bool applyProperties(const util::Properties& properties, bool environmentFirst);
    // Agent name, connection type, collectors and time-outs, at the info level.
    virtual void dump();
    // Absolute path of the agent library of this configuration's library name; raises
    // util::AprException when it cannot be found.
    virtual util::String getAgentLibraryPath(apr_pool_t* pool);
    // Takes the agent settings of an ini host block (its direct children; the collector may
    // come from the block's parent). Raises config::ConfigException without a name or
    // collector; what was applied before the throw stays.
    virtual void applyHostConfiguration(const config::Directive& directive);

    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // A comma-separated "key=value, key=value" text as a JVM passes it to the agent (null
    // counts as empty). Items and their parts are trimmed; empty items, empty keys, missing and
    // empty values are skipped with a warning; a later key replaces an earlier one. The options
    // are then applied with option values ahead of BX_ variables. Answers applyProperties.
    bool parseOptionString(const char* text);

    // "pmc0x<counter>|cpu|os|runtime|posix|auto(default)" for the built-in timers.
    util::String describeTimers();
    // Takes kind and argument of the first timer the text names; false when none matches
    // (kind and argument then stay).
    bool selectTimer(const util::String& text);

    // ---- storage root, directories and collector peer list ----
    // (the storage location and the collector list do the work)
    // The storage root; empty when no candidate is usable: the agent then has no storage, and
    // downloads and persisted state (the log and configuration directories below, the default
    // collector peer list file) are off.
    util::String getStoragePath(apr_pool_t* pool) { return storage_.getStoragePath(pool); }
    // Below the storage root; empty without storage.
    util::String getLogDirectory(apr_pool_t* pool) { return storage_.getLogDirectory(pool); }
    util::String getConfDirectory(apr_pool_t* pool) { return storage_.getConfDirectory(pool); }
    static util::String getDownloadsSubdirectory() { return StorageLocation::getDownloadsSubdirectory(); }
    util::String getStorageFromAgentPath(apr_pool_t* pool) { return storage_.getStorageFromAgentPath(pool); }
    util::String validateStoragePath(apr_pool_t* pool, const util::String& candidate) {
        return storage_.validateStoragePath(pool, candidate);
    }
    static apr_status_t isDirectoryWritable(apr_pool_t* /*pool*/, const util::String& directory) {
        return StorageLocation::isDirectoryWritable(directory);
    }
    // Host and port split at the last ":"; a missing or invalid port gives fallbackPort.
    static bool isBracketedHost(const util::String& text) { return CollectorList::isBracketedHost(text); }
    static EndPoint parseHostPort(const util::String& text, int64_t fallbackPort) {
        return CollectorList::parseHostPort(text, fallbackPort);
    }
    // Appends the end points of one peer-list line; answers the group's size.
    size_t parseEndPoints(const util::String& text, CollectorGroup& group) {
        return CollectorList::parseEndPoints(text, group);
    }
    void loadServers(const util::String& file, CollectorGroups& groups) { CollectorList::loadServers(file, groups); }
    // Fills the collector groups at the end of applying options.
    void loadCollectorList();
    void storeSevers(const CollectorGroups& groups, bool makeFirstCurrent, bool dump) {
        collectors_.store(groups, makeFirstCurrent, dump || isDebugHandshake());
    }
    const EndPoint& nextCollectorGroup() { return collectors_.nextCollectorGroup(); }
    const EndPoint& nextCollector(bool moveToNextGroup) { return collectors_.nextCollector(moveToNextGroup); }
    size_t getCollectorCount() const { return collectors_.getCollectorCount(); }
    static util::String formatGroup(const CollectorGroup& group) { return CollectorList::formatGroup(group); }
    void dumpCollectors() { collectors_.dump(); }

    // ---- defaults an entry sets before any option is applied ----
    void setDefaultAgentName(const util::String& name) { agentName_ = name; }
    void setDefaultConnectWait(int64_t microseconds) { connectWait_ = microseconds; }
    void setDefaultTransformation(int64_t samples, int64_t maxAvgWait) {
        transformationSamples_ = samples;
        transformationMaxAvgWait_ = maxAvgWait;
    }
    void setDefaultDisablePerformanceCounters(bool disable) { disablePerformanceCounters_ = disable; }

    // ---- settings ----
    util::Log* getLog() const { return log_; }
    const util::String& getLibraryName() const { return libraryName_; }
    // Sanitized, with "[environment name]" appended when one is set.
    const util::String& getAgentName() const { return agentName_; }
    // The agent name as it was given, before sanitizing.
    const util::String& getConfiguredAgentName() const { return configuredAgentName_; }
    const EndPoint& getCurrentCollector() const { return collectors_.getCurrentCollector(); }
    void setCurrentCollector(const EndPoint& collector) { collectors_.setCurrentCollector(collector); }
    const CollectorGroups& getCollectorGroups() const { return collectors_.getCollectorGroups(); }
    uint64_t getCurrentGroupIndex() const { return collectors_.getCurrentGroupIndex(); }
    uint64_t getGroupPosition() const { return collectors_.getGroupPosition(); }
    CollectorList& getCollectorList() { return collectors_; }
    bool isUseSsl() const { return useSsl_; }
    bool isUseHttp() const { return useHttp_; }
    const util::String& getCollectorListFile() const { return collectors_.getListFile(); }
    // Microseconds.
    int64_t getConnectWait() const { return connectWait_; }
    int64_t getSocketTimeout() const { return socketTimeout_; }
    int64_t getConnectionTimeout() const { return connectionTimeout_; }
    bool isEnvironmentDetection() const { return environmentDetection_; }
    int32_t getFileLogLevel() const { return fileLogLevel_; }
    // -1 until options are applied; the file level afterwards unless one was given.
    int32_t getConsoleLogLevel() const { return consoleLogLevel_; }
    const util::String& getLogFile() const { return logFile_; }
    void setLogFile(const util::String& file) { logFile_ = file; }
    const util::String& getAppliedLogFile() const { return appliedLogFile_; }
    int64_t getLogFileSize() const { return logFileSize_; }
    const util::String& getDebugFlagsText() const { return debugFlagsText_; }
    const util::String& getTimer() const { return timer_; }
    int64_t getTransformationSamples() const { return transformationSamples_; }
    int64_t getTransformationMaxAvgWait() const { return transformationMaxAvgWait_; }
    int32_t getTimerKind() const { return timerKind_; }
    int32_t getTimerArgument() const { return timerArgument_; }
    int32_t getBufferSaturationThreshold() const { return bufferSaturationThreshold_; }
    void setBufferSaturationThreshold(int32_t percent) { bufferSaturationThreshold_ = percent; }
    int32_t getBufferSize() const { return bufferSize_; }
    void setBufferSize(int32_t size) { bufferSize_ = size; }
    int32_t getBuffers() const { return buffers_; }
    void setBuffers(int32_t count) { buffers_ = count; }
    // The limits within which buffer values from the collector are taken: the largest buffer
    // size and count, and the most memory count x (size + 24) may come to.
    int32_t getMaxBufferSize() const { return maxBufferSize_; }
    int32_t getMaxBuffers() const { return maxBuffers_; }
    int64_t getMaxBufferMemory() const { return maxBufferMemory_; }
    bool isDisablePerformanceCounters() const { return disablePerformanceCounters_; }
    bool isEnablePerformanceCounterTranslation() const { return enablePerformanceCounterTranslation_; }
    int64_t getPerformanceCounterInterval() const { return performanceCounterInterval_; }
    int64_t getMaxSamplingStackDepth() const { return maxSamplingStackDepth_; }
    int64_t getMaxSamplingMethodTableSize() const { return maxSamplingMethodTableSize_; }
    const util::String& getStorageOption() const { return storageOption_; }
    DebugFlags& getDebugFlags() { return *debugFlags_; }
    const DebugFlags& getDebugFlags() const { return *debugFlags_; }
    AgentOptions& getAgentOptions() { return *agentOptions_; }
    const AgentOptions& getAgentOptions() const { return *agentOptions_; }
    bool isNoBootstrap() const { return noBootstrap_; }
    const util::String& getEnvironmentName() const { return environmentName_; }
    bool isEnableNetworkDriveMonitoring() const { return enableNetworkDriveMonitoring_; }
    bool isDisableWifiAdapterMonitoring() const { return disableWifiAdapterMonitoring_; }
    const util::String& getHostMetricsInclusions() const { return hostMetricsInclusions_; }
    void setHostMetricsInclusions(const util::String& text) { hostMetricsInclusions_ = text; }
    const util::String& getHostMetricsExclusions() const { return hostMetricsExclusions_; }
    void setHostMetricsExclusions(const util::String& text) { hostMetricsExclusions_ = text; }
    const util::String& getProcessMetricsPattern() const { return processMetricsPattern_; }
    void setProcessMetricsPattern(const util::String& text) { processMetricsPattern_ = text; }
    bool isSuppressCrashDump() const { return suppressCrashDump_; }
    const util::String& getOverrideHostName() const { return overrideHostName_; }
    const ExcludeList& getExcludeList() const { return *excludeList_; }
    const util::String& getTestRunId() const { return testRunId_; }
    bool isEnforcePci() const { return enforcePci_; }
    // -1 auto, 1 yes, 0 no.
    int32_t getHasIdleTimeBug() const { return hasIdleTimeBug_; }
    // A PEM file or a hashed directory of authorities trusted for TLS connections in addition
    // to the system's store; empty for the system's store alone.
    const util::String& getSslCaFile() const { return sslCaFile_; }

protected:
    // Registration helpers for registerOptions; each sets the type code and the target, and
    // copies the target's current value as the default. The first registration of a name wins.
    // name and environmentVariable must be constant texts.
    static void addOption(OptionTable& table, const char* name, const char* environmentVariable, int32_t type,
                          const OptionTarget& target, int64_t sizeOrMultiplier = 1);
    static void addTextBufferOption(OptionTable& table, const char* name, const char* environmentVariable,
                                    char* buffer, int64_t size);
    static void addTextOption(OptionTable& table, const char* name, const char* environmentVariable,
                              util::String* target);
    static void addBoolOption(OptionTable& table, const char* name, const char* environmentVariable, bool* target);
    static void addTriStateOption(OptionTable& table, const char* name, const char* environmentVariable,
                                  int32_t* target);
    static void addNumberOption(OptionTable& table, const char* name, const char* environmentVariable,
                                int64_t* target, int64_t multiplier);
    static void addSmallNumberOption(OptionTable& table, const char* name, const char* environmentVariable,
                                     int32_t* target, int64_t multiplier);
    static void addEndPointOption(OptionTable& table, const char* name, const char* environmentVariable,
                                  EndPoint* target);
    static void addLogLevelOption(OptionTable& table, const char* name, const char* environmentVariable,
                                  int32_t* target);
    static void addKeyValueListOption(OptionTable& table, const char* name, const char* environmentVariable,
                                      ExcludeList* target);
    // The value goes to the option groups under forwardedName.
    static void addForwardedOption(OptionTable& table, const char* name, const char* environmentVariable,
                                   const char* forwardedName);

    // For a subclass's applyProperties that derives the log file from options of its own.
    void setLogFileOption(const util::String& path) {
        logFile_ = path;
        appliedLogFile_ = path;
    }
    void warn(const char* format, ...);
    bool isDebugBootstrap() const;
    bool isDebugHandshake() const;

private:
    // Offers (name, value) to the debug-flag group, then to the agent-option group.
    bool offerToGroups(const util::String& name, const util::String& value);
    void applyDebugFlagsText();
    void setNumber(const Option& option, const util::String& value, bool small);
    static void appendKeyValuePairs(const util::String& text, ExcludeList& list);

    util::Log* log_;
    util::String libraryName_;
    util::String agentName_;
    util::String configuredAgentName_;
    CollectorList collectors_;
    bool useSsl_;
    bool useHttp_;
    int64_t connectWait_;
    int64_t socketTimeout_;
    int64_t connectionTimeout_;
    bool environmentDetection_;
    int32_t fileLogLevel_;
    int32_t consoleLogLevel_;
    util::String logFile_;
    util::String appliedLogFile_;
    int64_t logFileSize_;
    util::String debugFlagsText_;
    util::String timer_;
    int64_t transformationSamples_;
    int64_t transformationMaxAvgWait_;
    int32_t timerKind_;
    int32_t timerArgument_;
    int32_t bufferSaturationThreshold_;
    int32_t bufferSize_;
    int32_t buffers_;
    int32_t maxBufferSize_;
    int32_t maxBuffers_;
    int64_t maxBufferMemory_;
    bool disablePerformanceCounters_;
    bool enablePerformanceCounterTranslation_;
    int64_t performanceCounterInterval_;
    int64_t maxSamplingStackDepth_;
    int64_t maxSamplingMethodTableSize_;
    util::String storageOption_;
    std::unique_ptr<DebugFlags> debugFlags_;
    std::unique_ptr<AgentOptions> agentOptions_;
    bool noBootstrap_;
    util::String environmentName_;
    bool enableNetworkDriveMonitoring_;
    bool disableWifiAdapterMonitoring_;
    util::String hostMetricsInclusions_;
    util::String hostMetricsExclusions_;
    util::String processMetricsPattern_;
    bool suppressCrashDump_;
    util::String overrideHostName_;
    std::unique_ptr<ExcludeList> excludeList_;
    util::String testRunId_;
    bool enforcePci_;
    int32_t hasIdleTimeBug_;
    util::String sslCaFile_;
    // Declared after the settings it reads.
    StorageLocation storage_;
};

// Replaces, in place, every character that is neither an ASCII letter nor a digit nor in
// allowed by "_".
void replaceInvalidCharacters(util::String& text, const char* allowed);
// replaceInvalidCharacters with "_-." allowed.
void sanitizeName(util::String& text);

}  // namespace agent

#endif
