/*
 * Declares a configuration attribute that holds one int, 0 unless a start value is given. Its
 * serialize and deserialize pair writes and reads just that number.
 */
#ifndef BX_TECHNOLOGY_WS_CONFIG_INTATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_INTATTRIBUTE_H

#include "technology/ws/config/Attribute.h"

namespace technology {
namespace ws {
namespace config {

// A signed 32-bit big-endian number.
class IntAttribute : public Attribute<int> {
public:
    IntAttribute() : Attribute<int>(0) {}
    // Explicit, so a bare int never silently turns into an attribute.
    explicit IntAttribute(int initial) : Attribute<int>(initial) {}

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
