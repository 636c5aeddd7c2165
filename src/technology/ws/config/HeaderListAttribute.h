#ifndef BX_TECHNOLOGY_WS_CONFIG_HEADERLISTATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_HEADERLISTATTRIBUTE_H

#include "technology/ws/config/Attribute.h"
#include "util/ArrayList.h"
#include "util/Header.h"

namespace technology {
namespace ws {
namespace config {

// int32 count, then per header: UTF-8 name, int32 kind. Any kind read is kept.
class HeaderListAttribute : public Attribute<util::ArrayList<util::Header>> {
public:
    HeaderListAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
