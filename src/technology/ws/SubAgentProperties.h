#ifndef BX_TECHNOLOGY_WS_SUBAGENTPROPERTIES_H
#define BX_TECHNOLOGY_WS_SUBAGENTPROPERTIES_H

#include <cstdint>

#include "util/Map.h"
#include "util/String.h"

namespace technology {
namespace ws {

// The sub-agent's registration as report 7 carries it, field by field.
struct SubAgentProperties {
    // -1 until the final id is known.
    int64_t slaveAgentId = -1;
    // The path of the shared-memory file the sub-agent uses.
    util::String name;
    // Written in the map's iteration order.
    util::Map<util::String, util::String> properties{16};
    // Carried, not interpreted; nothing here sets them.
    int64_t values[4] = {0, 0, 0, 0};
};

}  // namespace ws
}  // namespace technology

#endif
