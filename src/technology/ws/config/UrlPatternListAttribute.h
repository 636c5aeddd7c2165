#ifndef BX_TECHNOLOGY_WS_CONFIG_URLPATTERNLISTATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_URLPATTERNLISTATTRIBUTE_H

#include "technology/ws/config/Attribute.h"
#include "util/ArrayList.h"
#include "util/UrlPattern.h"

namespace technology {
namespace ws {
namespace config {

// int32 count, then per pattern: UTF-8 query text, int32 query type, UTF-8 uri text, int32 uri
// type, UTF-8 third text, int32 third type, bool enabled. The query pattern comes first. Read
// patterns are case-insensitive, so their texts come back lower-cased.
class UrlPatternListAttribute : public Attribute<util::ArrayList<util::UrlPattern>> {
public:
    UrlPatternListAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
