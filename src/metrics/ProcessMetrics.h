#ifndef BX_METRICS_PROCESSMETRICS_H
#define BX_METRICS_PROCESSMETRICS_H

#include <cstdint>

#include "metrics/MetricsContext.h"
#include "metrics/ProcessInfo.h"
#include "metrics/ProcessMetricValues.h"
#include "metrics/ProcessPatternSet.h"
#include "util/Mutex.h"
#include "util/SimpleStringCacheWriter.h"
#include "util/String.h"

namespace util {

class Log;

// The processes of the host whose name or command line matches one of the collector's
// patterns ("processmetrics.pattern"). getMetrics scans the process list, keeps every
// matching process in a pid table and copies the result out as a Sample. The class is
// platform-neutral; ProcessMetricsImpl scans /proc.
//
// One nested mutex guards the patterns, the pattern text, the table and the sample; a scan
// holds it throughout, so setPattern waits only a bounded time behind one and then gives up.
class ProcessMetrics {
public:
    typedef ProcessPatternSet PatternSet;

    // The result of a collection.
    struct Sample {
        Sample() : timestamp(0), info("Process metric 'info' not supported!") {}

        // "{ Timestamp: %lu, ProcessPatternString: %s, ProcessInfo: %s }". With maskSecrets the
        // command lines are the ones fit for a log.
        String toString(bool maskSecrets = false) const;

        // Ticks of the agent's clock at the start of the last collection; 0 before the first.
        uint64_t timestamp;
        // The pattern text last accepted by setPattern, as given.
        String patternText;
        ProcessMetricInfo info;
    };

    // A new Linux implementation; the caller owns it.
    static ProcessMetrics* create(const MetricsContext* context);

    ProcessMetrics(const MetricsContext* context, bool platformSupported);
    virtual ~ProcessMetrics();

    ProcessMetrics(const ProcessMetrics&) = delete;
    ProcessMetrics& operator=(const ProcessMetrics&) = delete;

    // Called when the agent stops its metric sources; nothing to do.
    virtual void shutdown();
    // Called at the start of every addProcess.
    virtual void prepareProcess();
    // The platform scan: calls addProcess for every process; false with error set on failure.
    virtual bool collect(String& error);

    // Installs a new pattern list; false when not enabled or when the lock stays busy.
    bool setPattern(const String& text);
    bool hasPattern();
    // Collects now (when there is a pattern) and copies the result into out.
    void getMetrics(Sample& out);
    // Matches one process and records it when a pattern matched.
    void addProcess(ProcessInfo& process);

    // The patterns of the set that occur in text ('?' and '*' as wildcards, case counts);
    // true when any did.
    static bool collectMatchingPatterns(const String& text, const PatternSet& patterns, PatternSet& out);
    // The text split at ';', each piece trimmed, empty pieces dropped.
    static void parsePatterns(const String& text, PatternSet& out);
    // False for null; true when every character is a decimal digit (so for "" too).
    static bool isAllDigits(const char* text);

    bool isDebugEnabled() const;
    Log* getLog() const;
    // A fresh pid table and a reset info value.
    void clearSample();

    // For tests and the report writer: the patterns in force and the table of the last scan.
    const PatternSet& getPatterns() const { return patterns_; }
    const ProcessTable& getProcesses() const { return processes_; }
    // The texts of the code that writes samples into events; the controller clears it.
    SimpleStringCacheWriter<agent::communication::EventBuffer>& getStringCache() { return stringCache_; }

protected:
    const MetricsContext* getContext() const { return context_; }

private:
    PatternSet patterns_;
    ProcessTable processes_;
    const MetricsContext* context_;
    Mutex mutex_;
    SimpleStringCacheWriter<agent::communication::EventBuffer> stringCache_;
    Sample sample_;
    bool enabled_;
};

// The Linux scan of /proc (below the context's system root).
class ProcessMetricsImpl : public ProcessMetrics {
public:
    explicit ProcessMetricsImpl(const MetricsContext* context);
    ~ProcessMetricsImpl() override;
    void prepareProcess() override;
    bool collect(String& error) override;
};

}  // namespace util

#endif
