#ifndef BX_TECHNOLOGY_WS_CONFIG_ATTRIBUTE_H
#define BX_TECHNOLOGY_WS_CONFIG_ATTRIBUTE_H

#include "technology/ws/config/AttributeBase.h"

namespace technology {
namespace ws {
namespace config {

// A node that holds one value. The owning collection reads and writes the value directly;
// each concrete kind supplies the wire form. Destroying the node destroys the value only.
template <typename T>
class Attribute : public AttributeBase {
public:
    T value;

protected:
    Attribute() : value() {}
    explicit Attribute(const T& initial) : value(initial) {}
    Attribute(const Attribute&) = default;
    Attribute& operator=(const Attribute&) = default;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
