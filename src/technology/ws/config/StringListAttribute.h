#ifndef BX_TECHNOLOGY_WS_CONFIG_STRINGLISTATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_STRINGLISTATTRIBUTE_H

#include "technology/ws/config/Attribute.h"
#include "util/ArrayList.h"
#include "util/String.h"

namespace technology {
namespace ws {
namespace config {

// int32 count, then each text as UTF-8 (tag 1209, int32 length, bytes). An item is written up
// to its first NUL byte. Reading empties the list first; a count below 1 leaves it empty.
class StringListAttribute : public Attribute<util::ArrayList<util::String> > {
public:
    StringListAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
