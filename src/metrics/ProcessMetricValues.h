#ifndef BX_METRICS_PROCESSMETRICVALUES_H
#define BX_METRICS_PROCESSMETRICVALUES_H

#include "metrics/ProcessInfo.h"
#include "util/Map.h"
#include "util/String.h"

namespace util {

// A value computed from the pid table of a process scan. It carries an error message instead
// of a value while it has none: hasError is true exactly when the message is not empty, and
// after reset.
class ProcessMetricBase {
public:
    ProcessMetricBase() : hasError(true) {}
    explicit ProcessMetricBase(const String& message) : hasError(true) { setErrorMessage(message); }
    virtual ~ProcessMetricBase() {}

    // Computes the value from the table; answers hasError afterwards.
    virtual bool update(const ProcessTable& processes) = 0;
    // "Metric value not set!", no value.
    virtual void reset();

    void setErrorMessage(const String& message) {
        errorMessage = message;
        hasError = !message.isEmpty();
    }

    String errorMessage;
    bool hasError;
};

// The processes of the last scan: a copy of its pid table.
class ProcessMetricInfo : public ProcessMetricBase {
public:
    ProcessMetricInfo() : processes(16) {}
    explicit ProcessMetricInfo(const String& message) : ProcessMetricBase(message), processes(16) {}
    ~ProcessMetricInfo() override {}

    bool update(const ProcessTable& table) override;
    void reset() override;
    // The error message, or the table's text. With maskSecrets the command lines are the ones
    // fit for a log.
    String toString(bool maskSecrets = false) const;

    ProcessTable processes;
};

// The processes of a scan counted per pattern, and per pattern and command word (the command
// line up to its first blank). update adds to the counts that are there.
class ProcessMetricCount : public ProcessMetricBase {
public:
    typedef Map<String, int> CountMap;
    typedef Map<String, CountMap> NestedCountMap;

    ProcessMetricCount() : PatternCounts(16), PatternProcessCounts(16) {}
    ~ProcessMetricCount() override {}

    bool update(const ProcessTable& table) override;
    void reset() override;
    String toString() const;

    // The command line up to, not including, its first blank when that stands at position 1
    // or later; otherwise the whole command line.
    static String commandWord(const String& commandLine);

    CountMap PatternCounts;
    NestedCountMap PatternProcessCounts;
};

// Map texts: "{ " + key ": " value entries joined by ", " + " }"; the empty map gives "{  }".
String toString(const ProcessTable& map, bool maskSecrets = false);
String toString(const Map<String, int>& map);
String toString(const Map<String, Map<String, int> >& map);

}  // namespace util

#endif
