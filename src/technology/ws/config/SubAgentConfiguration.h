#ifndef BX_TECHNOLOGY_WS_CONFIG_SUBAGENTCONFIGURATION_H
#define BX_TECHNOLOGY_WS_CONFIG_SUBAGENTCONFIGURATION_H

#include <apr.h>

namespace technology {
namespace ws {
namespace config {

// What the master agent keeps for one of its sub-agents: the id it gave the sub-agent and the
// sub-agent's own 64-bit id. The reserved bytes and the two trailing values belong to the
// master agent; this side carries them and writes them back unchanged. 24 bytes on the wire.
struct SubAgentConfiguration {
    static constexpr int RESERVED_BYTES = 4;

    SubAgentConfiguration()
        : id(-1), slaveAgentId(-1), reserved{0, 0, 0, 0}, firstTrailing(-1), secondTrailing(-1) {}

    apr_int32_t id;
    apr_int64_t slaveAgentId;
    // Read as bools, so a non-zero byte becomes 1; a record made here holds zeros.
    apr_byte_t reserved[RESERVED_BYTES];
    apr_int32_t firstTrailing;
    apr_int32_t secondTrailing;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
