#ifndef BX_TECHNOLOGY_WS_CONFIG_ATTRIBUTEBASE_H
#define BX_TECHNOLOGY_WS_CONFIG_ATTRIBUTEBASE_H

namespace agent {
namespace communication {
class WriteBuffer;
class AbstractByteBuffer;
}  // namespace communication
}  // namespace agent

namespace technology {
namespace ws {
namespace config {

// One node of the positional configuration tree that the master agent writes into shared
// memory. The stream carries no names, tags or per-node lengths: a node's meaning is its place,
// so writer and reader must be built from the same collection definitions.
class AttributeBase {
public:
    // Appends this node's encoding at the buffer's position. Buffer exceptions propagate.
    virtual void serialize(agent::communication::WriteBuffer& buffer) const = 0;
    // Replaces this node's value by the encoding at the buffer's position and leaves the
    // position behind it. Reading takes the concrete byte buffer because texts inside lists
    // and records use its UTF-8 read. Buffer exceptions propagate; nothing is caught here.
    virtual void deserialize(agent::communication::AbstractByteBuffer& buffer) = 0;
    virtual ~AttributeBase() = default;

protected:
    AttributeBase() = default;
    AttributeBase(const AttributeBase&) = default;
    AttributeBase& operator=(const AttributeBase&) = default;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
