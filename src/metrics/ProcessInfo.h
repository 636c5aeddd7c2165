#ifndef BX_METRICS_PROCESSINFO_H
#define BX_METRICS_PROCESSINFO_H

#include <cstdint>

#include "metrics/ProcessPatternSet.h"
#include "util/Map.h"
#include "util/String.h"

namespace util {

// The state of a watched process. Linux never yields Idle.
struct ProcessState {
    enum Enum {
        Unknown = 0,
        Idle = 1,
        Running = 2,
        Sleeping = 3,
        Wait = 4,
        Stopped = 5,
        Zombied = 6,
        Terminated = 7
    };

    // The name of a value; any other value is "util::ProcessState::Enum(<value>)".
    static String toString(int32_t state);
    // The state of the first character of a Linux status line's state field.
    static Enum fromLinuxStateLetter(char letter);
};

// One process that matched the collector's patterns. A value type: copies are deep.
class ProcessInfo {
public:
    ProcessInfo() : pid(-1), state(ProcessState::Unknown) {}
    explicit ProcessInfo(int32_t processId) : pid(processId), state(ProcessState::Unknown) {}
    virtual ~ProcessInfo() { clear(); }
    ProcessInfo(const ProcessInfo&) = default;
    ProcessInfo& operator=(const ProcessInfo&) = default;

    // pid -1, a fresh pattern set, empty texts, state 0.
    void clear();

    // "{ [%8d], %s, %s, %s, %s }": pid, matched patterns, name, state name, command line.
    // With maskSecrets the command line is the one fit for a log (util::maskCommandLine).
    String toString(bool maskSecrets = false) const;

    int32_t pid;
    ProcessPatternSet matchedPatterns;
    String name;
    // The arguments joined by single blanks, trimmed.
    String commandLine;
    int32_t state;
};

// The processes of one scan by pid.
typedef Map<int, ProcessInfo> ProcessTable;

}  // namespace util

#endif
