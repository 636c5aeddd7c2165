/*
 * Declares a configuration attribute that holds one long, 0 unless a start value is given.
 * Serialize and deserialize move exactly that number.
 */
#ifndef BX_TECHNOLOGY_WS_CONFIG_LONGATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_LONGATTRIBUTE_H

#include "technology/ws/config/Attribute.h"

namespace technology {
namespace ws {
namespace config {

// A signed 64-bit big-endian number.
class LongAttribute : public Attribute<long> {
public:
    LongAttribute() : Attribute<long>(0) {}
    // Explicit, so a bare number never silently converts into an attribute.
    explicit LongAttribute(long initial) : Attribute<long>(initial) {}

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
