#ifndef BX_TECHNOLOGY_WS_CONFIG_DELETABLE_H
#define BX_TECHNOLOGY_WS_CONFIG_DELETABLE_H

namespace technology {
namespace ws {
namespace config {

// Anything that can be deleted through a base pointer; carries no data.
class Deletable {
public:
    virtual ~Deletable() = default;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
