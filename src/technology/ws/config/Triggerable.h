#ifndef BX_TECHNOLOGY_WS_CONFIG_TRIGGERABLE_H
#define BX_TECHNOLOGY_WS_CONFIG_TRIGGERABLE_H

namespace technology {
namespace ws {
namespace config {

// Something that can be told that its data changed.
class Triggerable {
public:
    virtual void trigger() = 0;
    virtual ~Triggerable() = default;

protected:
    Triggerable() = default;
    Triggerable(const Triggerable&) = default;
    Triggerable& operator=(const Triggerable&) = default;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
