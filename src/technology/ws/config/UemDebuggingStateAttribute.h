#ifndef BX_TECHNOLOGY_WS_CONFIG_UEMDEBUGGINGSTATEATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_UEMDEBUGGINGSTATEATTRIBUTE_H

#include "technology/ws/UemDebuggingState.h"
#include "technology/ws/config/Attribute.h"

namespace technology {
namespace ws {
namespace config {

// The debugging state as one UTF-8 text, its text form; reading parses it (which clears the
// state first).
class UemDebuggingStateAttribute : public Attribute<technology::ws::UemDebuggingState> {
public:
    UemDebuggingStateAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
