#ifndef BX_TECHNOLOGY_WS_CONFIG_SUBAGENTCONFIGURATIONLISTATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_SUBAGENTCONFIGURATIONLISTATTRIBUTE_H

#include "technology/ws/config/Attribute.h"
#include "technology/ws/config/SubAgentConfiguration.h"
#include "util/ArrayList.h"

namespace technology {
namespace ws {
namespace config {

// int32 count, then per record (24 bytes): int32 id, int64 slave agent id, the four reserved
// bytes, int32 first and int32 second trailing value. A reserved byte is read as a bool, so a
// non-zero byte comes back as 1.
class SubAgentConfigurationListAttribute
    : public Attribute<util::ArrayList<technology::ws::config::SubAgentConfiguration>> {
public:
    SubAgentConfigurationListAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
