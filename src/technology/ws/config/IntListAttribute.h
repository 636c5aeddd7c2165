#ifndef BX_TECHNOLOGY_WS_CONFIG_INTLISTATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_INTLISTATTRIBUTE_H

#include "technology/ws/config/Attribute.h"
#include "util/ArrayList.h"

namespace technology {
namespace ws {
namespace config {

// int32 count, then each int32 value.
class IntListAttribute : public Attribute<util::ArrayList<int>> {
public:
    IntListAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
