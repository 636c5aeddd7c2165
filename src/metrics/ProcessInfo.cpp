/*
 * Turns process states into text and Linux state letters into states, and resets and prints
 * process records, masking the command line on request before formatting.
 */
#include "metrics/ProcessInfo.h"

#include "util/CommandLineMask.h"

namespace util {

namespace {

// Indexed by ProcessState::Enum value, so the order must match the enum.
const char* const STATE_NAMES[] = {"Unknown", "Idle",    "Running", "Sleeping",
                                   "Wait",    "Stopped", "Zombied", "Terminated"};

}  // namespace

String ProcessState::toString(int32_t state) {
    // An out-of-range value such as 9 gives "util::ProcessState::Enum(9)".
    if (state >= 0 && state < static_cast<int32_t>(sizeof(STATE_NAMES) / sizeof(STATE_NAMES[0]))) {
        return String(STATE_NAMES[state]);
    }
    String text;
    text.format("util::ProcessState::Enum(%d)", static_cast<int>(state));
    return text;
}

ProcessState::Enum ProcessState::fromLinuxStateLetter(char letter) {
    switch (letter) {
        case 'R':
            return Running;
        case 'S':
            return Sleeping;
        case 'D':
        // 'D' and 'W' both count as waiting; any other letter, including '\0' for an empty field,
        // is Unknown.
        case 'W':
            return Wait;
        case 'T':
            return Stopped;
        case 'Z':
            return Zombied;
        case 'X':
            return Terminated;
        default:
            return Unknown;
    }
}

void ProcessInfo::clear() {
    pid = -1;
    matchedPatterns.clear();
    name.clear();
    commandLine.clear();
    state = ProcessState::Unknown;
}

String ProcessInfo::toString(bool maskSecrets) const {
    const String shownCommandLine = maskSecrets ? maskCommandLine(commandLine) : commandLine;
    String text;
    text.format("{ [%8d], %s, %s, %s, %s }", static_cast<int>(pid), matchedPatterns.toString().c_str(), name.c_str(),
                ProcessState::toString(state).c_str(), shownCommandLine.c_str());
    return text;
}

}  // namespace util
