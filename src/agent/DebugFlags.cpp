/*
 * Maps each accepted option name to one boolean member of DebugFlags through a static table of
 * member pointers. The same table drives the lookup, the setting of a flag and the listing of
 * names. The constructor sets every flag to its default, acceptOption finds a name's flag with
 * findFlag and writes it from the value, and getNameCount and getName walk the table in order. The
 * table holds 67 names for 64 flags, because three older names point at a newer name's flag.
 */
#include "agent/DebugFlags.h"

// Each row pairs a name with a pointer to member, so one static table serves every instance.
// Aliases share a member: "debugDisableHostMetrics" and "debugDisableHostMetricsNative" both write
// debugDisableHostMetricsNative, and the two process-metrics names work the same way.
// "debugIncreasedTimeoutsNative" writes debugIncreasedEventSenderTimeoutsNative. When both names
// of a pair are given, the one accepted last decides. A new flag needs a member, an initializer in
// the constructor and a row here, or it is refused as unknown.
const DebugFlags::Entry DebugFlags::ENTRIES[] = {
    {"debugLoadedClassesNative", &DebugFlags::debugLoadedClassesNative},
    {"debugClassLoaderTaggingNative", &DebugFlags::debugClassLoaderTaggingNative},
    {"debugEventSenderNative", &DebugFlags::debugEventSenderNative},
    {"debugCLRProfilerNative", &DebugFlags::debugCLRProfilerNative},
    {"debugControllerNative", &DebugFlags::debugControllerNative},
    {"debugMemdumpNative", &DebugFlags::debugMemdumpNative},
    {"debugPerformanceCountersNative", &DebugFlags::debugPerformanceCountersNative},
    {"debugMetaDataDeltaNative", &DebugFlags::debugMetaDataDeltaNative},
    {"debugHandshakeNative", &DebugFlags::debugHandshakeNative},
    {"debugJavaAgentNative", &DebugFlags::debugJavaAgentNative},
    {"debugSamplingNative", &DebugFlags::debugSamplingNative},
    {"debugExceptionNative", &DebugFlags::debugExceptionNative},
    {"debugHotSensorPlacementNative", &DebugFlags::debugHotSensorPlacementNative},
    {"debugEventsNative", &DebugFlags::debugEventsNative},
    {"debugNoMemDumpDataNative", &DebugFlags::debugNoMemDumpDataNative},
    {"debugTaggingADKNative", &DebugFlags::debugTaggingADKNative},
    {"debugCallweaveADKNative", &DebugFlags::debugCallweaveADKNative},
    {"debugRetransformNative", &DebugFlags::debugRetransformNative},
    {"debugAttachAgentNative", &DebugFlags::debugAttachAgentNative},
    {"debugDataDumpRequestClassInformationNative", &DebugFlags::debugDataDumpRequestClassInformationNative},
    {"debugClassLoadClassInformationNative", &DebugFlags::debugClassLoadClassInformationNative},
    {"debugOsPerformanceCountersNative", &DebugFlags::debugOsPerformanceCountersNative},
    {"debugDisablePerformanceCountersNative", &DebugFlags::debugDisablePerformanceCountersNative},
    {"debugShutdownNative", &DebugFlags::debugShutdownNative},
    {"debugTreatAllMethodsAsArtificalADKNative", &DebugFlags::debugTreatAllMethodsAsArtificalADKNative},
    {"debugBootstrapNative", &DebugFlags::debugBootstrapNative},
    {"debugLogZosEventsNative", &DebugFlags::debugLogZosEventsNative},
    {"debugDataDumpRequestLoadedClassesInformationNative", &DebugFlags::debugDataDumpRequestLoadedClassesInformationNative},
    {"debugEnablePerfCounterTranslationNative", &DebugFlags::debugEnablePerfCounterTranslationNative},
    {"debugWindowsHostMetricsNative", &DebugFlags::debugWindowsHostMetricsNative},
    {"debugHostMetricsNative", &DebugFlags::debugHostMetricsNative},
    {"debugDisableHostMetricsNative", &DebugFlags::debugDisableHostMetricsNative},
    {"debugDisableHostMetrics", &DebugFlags::debugDisableHostMetricsNative},
    {"debugDisableProcessMetricsNative", &DebugFlags::debugDisableProcessMetricsNative},
    {"debugDisableProcessMetrics", &DebugFlags::debugDisableProcessMetricsNative},
    {"debugAIXProcessMetricsNative", &DebugFlags::debugAIXProcessMetricsNative},
    {"debugProcessMetricsNative", &DebugFlags::debugProcessMetricsNative},
    {"debugDeadManSwitchNative", &DebugFlags::debugDeadManSwitchNative},
    {"debugSuspensionAndExhaustionNative", &DebugFlags::debugSuspensionAndExhaustionNative},
    {"debugLogAgingNative", &DebugFlags::debugLogAgingNative},
    {"debugDisableBlackListNative", &DebugFlags::debugDisableBlackListNative},
    {"debugLogInternalCPUMetricsNative", &DebugFlags::debugLogInternalCPUMetricsNative},
    {"debugExcludeNative", &DebugFlags::debugExcludeNative},
    {"debugAllowJava8Native", &DebugFlags::debugAllowJava8Native},
    {"debugDisablePreloadNative", &DebugFlags::debugDisablePreloadNative},
    {"debugPreloadNative", &DebugFlags::debugPreloadNative},
    {"debugUseBootstrapClassLoaderSearchNative", &DebugFlags::debugUseBootstrapClassLoaderSearchNative},
    {"debugIncreasedEventSenderTimeoutsNative", &DebugFlags::debugIncreasedEventSenderTimeoutsNative},
    {"debugIncreasedTimeoutsNative", &DebugFlags::debugIncreasedEventSenderTimeoutsNative},
    {"debugUseJvmtiMonitorNative", &DebugFlags::debugUseJvmtiMonitorNative},
    {"debugUseThreadSleepNative", &DebugFlags::debugUseThreadSleepNative},
    {"debugEnableProcessMetricsNative", &DebugFlags::debugEnableProcessMetricsNative},
    {"debugPingNative", &DebugFlags::debugPingNative},
    {"debugDisableTscCalibrationNative", &DebugFlags::debugDisableTscCalibrationNative},
    {"debugSuppressCrashDumpNative", &DebugFlags::debugSuppressCrashDumpNative},
    {"debugGuardMethodsNative", &DebugFlags::debugGuardMethodsNative},
    {"debugEnableNativeDotnetSamplingNative", &DebugFlags::debugEnableNativeDotnetSamplingNative},
    {"debugZosTimeoutsNative", &DebugFlags::debugZosTimeoutsNative},
    {"debugDisablePublicKeyFixNative", &DebugFlags::debugDisablePublicKeyFixNative},
    {"debugDisableModuleRefFixNative", &DebugFlags::debugDisableModuleRefFixNative},
    {"debugSSLNative", &DebugFlags::debugSSLNative},
    {"debugNearlaneOutboundNative", &DebugFlags::debugNearlaneOutboundNative},
    {"debugFarlaneSequenceNumbersNative", &DebugFlags::debugFarlaneSequenceNumbersNative},
    {"debugEnableGroovyNative", &DebugFlags::debugEnableGroovyNative},
    {"debugZosDisableNodeLimitMessagesNative", &DebugFlags::debugZosDisableNodeLimitMessagesNative},
    {"debugThreadDumpNative", &DebugFlags::debugThreadDumpNative},
    {"debugJCICSNative", &DebugFlags::debugJCICSNative}
};

// The group prefix "debug" goes to the base. Every flag starts off except debugAllowJava8Native,
// which stays on until an option such as "debugAllowJava8Native=false" turns it off. The
// initializers follow the members' declaration order.
DebugFlags::DebugFlags(util::Log* log)
    : BaseAgentOptions(log, "debug"),
      debugLoadedClassesNative(false),
      debugClassLoaderTaggingNative(false),
      debugEventSenderNative(false),
      debugCLRProfilerNative(false),
      debugControllerNative(false),
      debugMemdumpNative(false),
      debugPerformanceCountersNative(false),
      debugMetaDataDeltaNative(false),
      debugHandshakeNative(false),
      debugJavaAgentNative(false),
      debugSamplingNative(false),
      debugExceptionNative(false),
      debugHotSensorPlacementNative(false),
      debugEventsNative(false),
      debugNoMemDumpDataNative(false),
      debugTaggingADKNative(false),
      debugCallweaveADKNative(false),
      debugRetransformNative(false),
      debugAttachAgentNative(false),
      debugDataDumpRequestClassInformationNative(false),
      debugClassLoadClassInformationNative(false),
      debugOsPerformanceCountersNative(false),
      debugDisablePerformanceCountersNative(false),
      debugShutdownNative(false),
      debugTreatAllMethodsAsArtificalADKNative(false),
      debugBootstrapNative(false),
      debugLogZosEventsNative(false),
      debugDataDumpRequestLoadedClassesInformationNative(false),
      debugEnablePerfCounterTranslationNative(false),
      debugWindowsHostMetricsNative(false),
      debugHostMetricsNative(false),
      debugDisableHostMetricsNative(false),
      debugDisableProcessMetricsNative(false),
      debugAIXProcessMetricsNative(false),
      debugProcessMetricsNative(false),
      debugDeadManSwitchNative(false),
      debugSuspensionAndExhaustionNative(false),
      debugLogAgingNative(false),
      debugDisableBlackListNative(false),
      debugLogInternalCPUMetricsNative(false),
      debugExcludeNative(false),
      debugAllowJava8Native(true),
      debugDisablePreloadNative(false),
      debugPreloadNative(false),
      debugUseBootstrapClassLoaderSearchNative(false),
      debugIncreasedEventSenderTimeoutsNative(false),
      debugUseJvmtiMonitorNative(false),
      debugUseThreadSleepNative(false),
      debugEnableProcessMetricsNative(false),
      debugPingNative(false),
      debugDisableTscCalibrationNative(false),
      debugSuppressCrashDumpNative(false),
      debugGuardMethodsNative(false),
      debugEnableNativeDotnetSamplingNative(false),
      debugZosTimeoutsNative(false),
      debugDisablePublicKeyFixNative(false),
      debugDisableModuleRefFixNative(false),
      debugSSLNative(false),
      debugNearlaneOutboundNative(false),
      debugFarlaneSequenceNumbersNative(false),
      debugEnableGroovyNative(false),
      debugZosDisableNodeLimitMessagesNative(false),
      debugThreadDumpNative(false),
      debugJCICSNative(false) {
}

// Nothing to release here: the flags are plain members and the table is static.
DebugFlags::~DebugFlags() = default;

// Scans the table linearly in row order, comparing names with equals rather than the ignore-case
// form used for values; the first matching row wins. The returned pointer points into this object,
// so it is usable only while the object lives.
bool* DebugFlags::findFlag(const util::String& name) {
    for (const Entry& entry : ENTRIES) {
        if (name.equals(entry.name)) {
            // Binds the row's member pointer to this instance; for example, the row for
            // "debugSSLNative" yields &this->debugSSLNative.
            return &(this->*entry.flag);
        }
    }
    return nullptr;
}

// target is unused because the flag is found by name alone. An unknown name returns false and
// changes nothing, which leaves the option for another group to take.
bool DebugFlags::acceptOption(const util::String& name, const util::String& value, void* /*target*/) {
    // Only "true" in any letter case turns a flag on, and every other value turns it off. So
    // "TRUE" gives true, while "yes", "1" or an empty value give false and overwrite any earlier
    // setting of that flag.
    bool* flag = findFlag(name);
    if (flag == nullptr) {
        return false;
    }
    *flag = value.equalsIgnoreCase("true");
    return true;
}

// The sizeof division works because ENTRIES is defined with its full size in this file. It counts
// rows, not flags, so the result is 67 with the three aliases included.
size_t DebugFlags::getNameCount() { return sizeof(ENTRIES) / sizeof(ENTRIES[0]); }

// An index past the table gives null instead of reading beyond it. For example, getName(67) is
// null and getName(0) is "debugLoadedClassesNative".
const char* DebugFlags::getName(size_t index) { return index < getNameCount() ? ENTRIES[index].name : nullptr; }
