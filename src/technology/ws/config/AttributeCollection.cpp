#include "technology/ws/config/AttributeCollection.h"

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/Buffer.h"
#include "agent/communication/WriteBuffer.h"

namespace technology {
namespace ws {
namespace config {

AttributeCollection::AttributeCollection() : children_(INITIAL_CAPACITY) {}

// The list stays as the target's constructor registered it: it already names the target's own
// members, whose values the subclass's assignment copies.
AttributeCollection& AttributeCollection::operator=(const AttributeCollection&) { return *this; }

AttributeCollection::~AttributeCollection() = default;

void AttributeCollection::add(AttributeBase* child) { children_.add(child); }

void AttributeCollection::serialize(agent::communication::WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(children_.size()));
    for (const AttributeBase* child : children_) {
        child->serialize(buffer);
    }
}

void AttributeCollection::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    apr_int64_t count = buffer.getInt();
    if (count != static_cast<apr_int64_t>(children_.size())) {
        throw agent::communication::Buffer::IndexOutOfBoundsException(
            "Cannot synchronize from shared memory: Attribute size mismatch.");
    }
    for (AttributeBase* child : children_) {
        child->deserialize(buffer);
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
