#ifndef BX_TECHNOLOGY_WS_CONFIG_SCALARATTRIBUTES_H
#define BX_TECHNOLOGY_WS_CONFIG_SCALARATTRIBUTES_H

#include "technology/ws/config/Attribute.h"
#include "util/String.h"

namespace technology {
namespace ws {
namespace config {

// The leaves of the configuration tree that hold one value each, big-endian on the wire.

// One byte: 1 for true, 0 for false; any non-zero byte reads as true.
class BoolAttribute : public Attribute<bool> {
public:
    BoolAttribute() : Attribute<bool>(false) {}
    explicit BoolAttribute(bool initial) : Attribute<bool>(initial) {}

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

// A signed 32-bit big-endian number.
class IntAttribute : public Attribute<int> {
public:
    IntAttribute() : Attribute<int>(0) {}
    explicit IntAttribute(int initial) : Attribute<int>(initial) {}

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

// A signed 64-bit big-endian number.
class LongAttribute : public Attribute<long> {
public:
    LongAttribute() : Attribute<long>(0) {}
    explicit LongAttribute(long initial) : Attribute<long>(initial) {}

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

// A port: 16 bits, read back unsigned.
class PortAttribute : public Attribute<unsigned short> {
public:
    PortAttribute() : Attribute<unsigned short>(0) {}
    explicit PortAttribute(unsigned short initial) : Attribute<unsigned short>(initial) {}

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
};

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
