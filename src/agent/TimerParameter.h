#ifndef BX_AGENT_TIMERPARAMETER_H
#define BX_AGENT_TIMERPARAMETER_H

#include <cstdint>

#include "util/String.h"

namespace agent {

// One timer the "hirestimer" option can choose: its name, its kind (a util::TimeProvider timer
// kind) and, for a timer that takes an argument, the argument's name ("pmc0x<counter>").
struct TimerParameter {
    TimerParameter() : name(), kind(0), takesArgument(0), argumentName() {}
    TimerParameter(const util::String& timerName, int32_t timerKind, int32_t argument, const util::String& argName)
        : name(timerName), kind(timerKind), takesArgument(argument), argumentName(argName) {}

    util::String name;
    int32_t kind;
    int32_t takesArgument;  // 0 or 1
    util::String argumentName;
};

}  // namespace agent

#endif
