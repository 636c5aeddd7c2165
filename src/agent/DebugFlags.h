#ifndef BX_AGENT_DEBUGFLAGS_H
#define BX_AGENT_DEBUGFLAGS_H

#include <cstddef>

#include "agent/BaseAgentOptions.h"

// The debug-flag group: options whose names begin with "debug". Each known name switches one
// boolean flag (one byte each); a flag is on exactly when its value is "true" in any letter
// case. Three old names switch the flag of their newer name. Unknown names are refused, so a
// configuration can go on to offer them elsewhere.
//
// Flags meant for a loaded agent are accepted and kept here too, so that passing them on never
// reports them as invalid.
// Global by design, like the other option groups.
class DebugFlags : public BaseAgentOptions {
public:
    explicit DebugFlags(util::Log* log);
    ~DebugFlags() override;

    bool acceptOption(const util::String& name, const util::String& value, void* target) override;

    // The flag a name switches; null for an unknown name.
    bool* findFlag(const util::String& name);

    // The names acceptOption knows (flags and their old aliases), in table order.
    static size_t getNameCount();
    static const char* getName(size_t index);

    bool debugLoadedClassesNative;
    bool debugClassLoaderTaggingNative;
    bool debugEventSenderNative;
    bool debugCLRProfilerNative;
    bool debugControllerNative;
    bool debugMemdumpNative;
    bool debugPerformanceCountersNative;
    bool debugMetaDataDeltaNative;
    bool debugHandshakeNative;
    bool debugJavaAgentNative;
    bool debugSamplingNative;
    bool debugExceptionNative;
    bool debugHotSensorPlacementNative;
    bool debugEventsNative;
    bool debugNoMemDumpDataNative;
    bool debugTaggingADKNative;
    bool debugCallweaveADKNative;
    bool debugRetransformNative;
    bool debugAttachAgentNative;
    bool debugDataDumpRequestClassInformationNative;
    bool debugClassLoadClassInformationNative;
    bool debugOsPerformanceCountersNative;
    bool debugDisablePerformanceCountersNative;
    bool debugShutdownNative;
    bool debugTreatAllMethodsAsArtificalADKNative;
    bool debugBootstrapNative;
    bool debugLogZosEventsNative;
    bool debugDataDumpRequestLoadedClassesInformationNative;
    bool debugEnablePerfCounterTranslationNative;
    bool debugWindowsHostMetricsNative;
    bool debugHostMetricsNative;
    bool debugDisableHostMetricsNative;
    bool debugDisableProcessMetricsNative;
    bool debugAIXProcessMetricsNative;
    bool debugProcessMetricsNative;
    bool debugDeadManSwitchNative;
    bool debugSuspensionAndExhaustionNative;
    bool debugLogAgingNative;
    bool debugDisableBlackListNative;
    bool debugLogInternalCPUMetricsNative;
    bool debugExcludeNative;
    bool debugAllowJava8Native;
    bool debugDisablePreloadNative;
    bool debugPreloadNative;
    bool debugUseBootstrapClassLoaderSearchNative;
    bool debugIncreasedEventSenderTimeoutsNative;
    bool debugUseJvmtiMonitorNative;
    bool debugUseThreadSleepNative;
    bool debugEnableProcessMetricsNative;
    bool debugPingNative;
    bool debugDisableTscCalibrationNative;
    bool debugSuppressCrashDumpNative;
    bool debugGuardMethodsNative;
    bool debugEnableNativeDotnetSamplingNative;
    bool debugZosTimeoutsNative;
    bool debugDisablePublicKeyFixNative;
    bool debugDisableModuleRefFixNative;
    bool debugSSLNative;
    bool debugNearlaneOutboundNative;
    bool debugFarlaneSequenceNumbersNative;
    bool debugEnableGroovyNative;
    bool debugZosDisableNodeLimitMessagesNative;
    bool debugThreadDumpNative;
    bool debugJCICSNative;
private:
    struct Entry {
        const char* name;
        bool DebugFlags::*flag;
    };
    static const Entry ENTRIES[];
};

#endif
