#ifndef BX_TECHNOLOGY_WS_CONFIG_ATTRIBUTECOLLECTION_H
#define BX_TECHNOLOGY_WS_CONFIG_ATTRIBUTECOLLECTION_H

#include <cstddef>

#include "technology/ws/config/AttributeBase.h"
#include "util/ArrayList.h"

namespace technology {
namespace ws {
namespace config {

// A node whose children are members of the same object. The subclass's constructor builds the
// members and registers each with add(), in wire order; the list points into the object and owns
// nothing. Once the constructor has returned the list neither grows nor changes order.
//
// Wire form: int32 child count, then every child in registration order. Reading checks the
// count against the registered children before any child is read; it is the only structural
// check of the whole format.
//
// Copying: a copy must point at its own members, never at the source's. So the copy constructor
// is deleted: a copyable subclass writes its own, copies its members and registers them again
// with the same registration code its default constructor uses. Assignment keeps the target's
// own registration (the same members, in the same order) and changes nothing in the list, so a
// subclass's assignment only copies member values.
class AttributeCollection : public AttributeBase {
public:
    static constexpr size_t INITIAL_CAPACITY = 16;

    AttributeCollection();
    AttributeCollection(const AttributeCollection&) = delete;
    AttributeCollection& operator=(const AttributeCollection& source);
    ~AttributeCollection() override;

    void serialize(agent::communication::WriteBuffer& buffer) const override;
    // Raises agent::communication::Buffer::IndexOutOfBoundsException
    // "Cannot synchronize from shared memory: Attribute size mismatch." when the count read
    // differs from the number of children (a negative count always does); no child is read then.
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;

    // Appends a child; called only while the owner is being constructed, in wire order. The
    // child must outlive this collection (normally it is a member of the same object).
    void add(AttributeBase* child);

    size_t getChildCount() const { return children_.size(); }

private:
    util::ArrayList<AttributeBase*> children_;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
