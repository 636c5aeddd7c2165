#ifndef BX_TECHNOLOGY_WS_CONFIG_BROWSERMATCHERLISTATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_BROWSERMATCHERLISTATTRIBUTE_H

#include "technology/ws/config/Attribute.h"
#include "technology/ws/config/BrowserMatcher.h"
#include "util/ArrayList.h"

namespace technology {
namespace ws {
namespace config {

// int32 count, then per matcher five int32: browser, comparison, major version, minor
// version, flag condition (20 bytes).
class BrowserMatcherListAttribute
    : public Attribute<util::ArrayList<technology::ws::config::BrowserMatcher>> {
public:
    BrowserMatcherListAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
