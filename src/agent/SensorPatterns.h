#ifndef BX_AGENT_SENSORPATTERNS_H
#define BX_AGENT_SENSORPATTERNS_H

#include <cstdint>

#include "util/ArrayList.h"
#include "util/String.h"

namespace agent {

// The element records of the sensor property lists that the collector sends to a directly
// connected agent. Plain values: copied member by member, their strings and inner lists
// released with them. Match types are those of util::StringPattern. The controller's command
// readers fill them; which flag or number means what is theirs to say.

// One pattern entry: a flag and two patterns with their match types.
struct SensorPatterns {
    bool flag = false;
    util::String firstPattern;
    int32_t firstMatchType = 0;
    util::String secondPattern;
    int32_t secondMatchType = 0;
};

typedef util::ArrayList<SensorPatterns> SensorPatternsList;

// An attribute of the web-request sensor.
struct SensorAttribute {
    int32_t id = 0;
    util::String name;
    util::String value;
};

// One logging entry: a flag and three patterns with their match types.
struct SensorPatternTriple {
    bool flag = false;
    util::String firstPattern;
    int32_t firstMatchType = 0;
    util::String secondPattern;
    int32_t secondMatchType = 0;
    util::String thirdPattern;
    int32_t thirdMatchType = 0;
};

// A heap setting with its pattern list; a copy holds its own list, sized to the entries.
struct HeapProperty {
    int32_t number = 0;
    bool firstFlag = false;
    bool secondFlag = false;
    SensorPatternsList patterns;
};

struct HeapSizeProperty {
    int32_t number = 0;
    bool flag = false;
    SensorPatternsList patterns;
};

}  // namespace agent

#endif
