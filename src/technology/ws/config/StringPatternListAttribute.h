#ifndef BX_TECHNOLOGY_WS_CONFIG_STRINGPATTERNLISTATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_STRINGPATTERNLISTATTRIBUTE_H

#include "technology/ws/config/Attribute.h"
#include "technology/ws/config/StringPatternEx.h"
#include "util/ArrayList.h"

namespace technology {
namespace ws {
namespace config {

// int32 count, then per pattern: UTF-8 text, int32 match type, bool ignore case, bool
// auto-detected. Text before match type (the injection settings write the other way round).
// A pattern read with ignore case set is lower-cased.
class StringPatternListAttribute
    : public Attribute<util::ArrayList<technology::ws::config::StringPatternEx>> {
public:
    StringPatternListAttribute() = default;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
