#ifndef BX_TECHNOLOGY_WS_CONFIG_STRINGATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_STRINGATTRIBUTE_H

#include "technology/ws/config/Attribute.h"
#include "util/String.h"

namespace technology {
namespace ws {
namespace config {

// A single text: int32 byte length and the raw bytes, embedded NUL bytes included; no
// character-set tag (unlike the texts inside lists and records).
class StringAttribute : public Attribute<util::String> {
public:
    StringAttribute() = default;
    explicit StringAttribute(const util::String& initial) : Attribute<util::String>(initial) {}

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    // A negative length raises util::OutOfRangeException "Out of range", a length beyond the
    // remaining bytes the buffer's underflow exception; both before anything is allocated,
    // and the value is kept.
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
