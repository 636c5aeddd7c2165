#ifndef BX_TECHNOLOGY_WS_CONFIG_SPECIFICINJECTIONSETTINGSATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_SPECIFICINJECTIONSETTINGSATTRIBUTE_H

#include "technology/ws/SpecificInjectionSettings.h"
#include "technology/ws/config/Attribute.h"

namespace technology {
namespace ws {
namespace config {

// int32 count, then per setting: int32 pattern match type, UTF-8 pattern text, bool ignore
// case, int32 behaviour kind, UTF-8 behaviour text. Match type before text (text patterns write
// the other way round). The behaviour kind is kept as read.
class SpecificInjectionSettingsAttribute : public Attribute<technology::ws::SpecificInjectionSettings> {
public:
    SpecificInjectionSettingsAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
