/*
 * Declares the attribute for a port number held as unsigned short, 0 by default, with a 16-bit
 * serialize and deserialize pair.
 */
#ifndef BX_TECHNOLOGY_WS_CONFIG_PORTATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_PORTATTRIBUTE_H

#include "technology/ws/config/Attribute.h"

namespace technology {
namespace ws {
namespace config {

// A port: 16 bits, read back unsigned.
class PortAttribute : public Attribute<unsigned short> {
public:
    PortAttribute() : Attribute<unsigned short>(0) {}
    // Explicit, so a bare number never silently becomes an attribute.
    explicit PortAttribute(unsigned short initial) : Attribute<unsigned short>(initial) {}

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
