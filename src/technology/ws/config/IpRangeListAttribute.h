#ifndef BX_TECHNOLOGY_WS_CONFIG_IPRANGELISTATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_IPRANGELISTATTRIBUTE_H

#include "technology/ws/config/Attribute.h"
#include "util/ArrayList.h"
#include "util/IpRange.h"

namespace technology {
namespace ws {
namespace config {

// int32 count, then per range: 16 raw address bytes, 16 raw mask bytes (32 bytes, no length).
class IpRangeListAttribute : public Attribute<util::ArrayList<util::IpRange>> {
public:
    IpRangeListAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
