#ifndef BX_TECHNOLOGY_WS_CONFIG_DEFAULTSENSORCONFIG_H
#define BX_TECHNOLOGY_WS_CONFIG_DEFAULTSENSORCONFIG_H

#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/ScalarAttributes.h"

namespace technology {
namespace ws {
namespace config {

// Sensor settings that apply to every technology. Wire form: the collection encoding with one
// child.
class DefaultSensorConfig : public AttributeCollection {
public:
    static constexpr int CHILD_COUNT = 1;

    DefaultSensorConfig();
    DefaultSensorConfig(const DefaultSensorConfig&) = delete;
    DefaultSensorConfig& operator=(const DefaultSensorConfig&) = delete;
    ~DefaultSensorConfig() override;

    // Method events carry the calling thread's CPU time.
    BoolAttribute captureCpuTimes;  // 1
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
