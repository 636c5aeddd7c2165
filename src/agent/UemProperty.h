#ifndef BX_AGENT_UEMPROPERTY_H
#define BX_AGENT_UEMPROPERTY_H

#include <cstddef>
#include <cstdint>

#include "agent/SensorPatterns.h"
#include "util/ArrayList.h"
#include "util/String.h"

namespace agent {

// A fixed number of plain bytes (the 16-byte ids of the user-experience settings).
template <size_t N>
struct ByteArray {
    uint8_t bytes[N] = {};
};

// A browser condition as the collector sends it; the configuration's browser matcher is built
// from the five values in this order.
struct BrowserMatcherDesc {
    int32_t browser = 0;
    int32_t comparison = 0;
    int32_t majorVersion = 0;
    int32_t minorVersion = 0;
    int32_t flagCondition = 0;
};

// The user-experience settings of one application as the collector sends them. A copy holds
// its own inner lists, each sized to its entries. The controller's reader gives the numbered
// flags, numbers and texts their meaning.
struct UemProperty {
    int32_t number = 0;
    util::String name;
    bool flag1 = false;
    bool flag2 = false;
    int32_t number2 = 0;
    util::String texts[5];
    bool flag3 = false;
    util::ArrayList<ByteArray<16> > firstIds;
    util::ArrayList<ByteArray<16> > secondIds;
    bool flag4 = false;
    util::ArrayList<BrowserMatcherDesc> browserMatchers;
    int64_t number3 = 0;
    bool flag5 = false;
    SensorPatternsList patterns;
    bool flag6 = false;
    bool flag7 = false;
    int32_t numbers[5] = {};
    util::String trailingTexts[3];
    bool flag8 = false;
};

}  // namespace agent

#endif
