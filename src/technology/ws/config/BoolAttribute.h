#ifndef BX_TECHNOLOGY_WS_CONFIG_BOOLATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_BOOLATTRIBUTE_H

#include "technology/ws/config/Attribute.h"

namespace technology {
namespace ws {
namespace config {

// One byte: 1 for true, 0 for false; any non-zero byte reads as true.
class BoolAttribute : public Attribute<bool> {
public:
    BoolAttribute() : Attribute<bool>(false) {}
    explicit BoolAttribute(bool initial) : Attribute<bool>(initial) {}

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
