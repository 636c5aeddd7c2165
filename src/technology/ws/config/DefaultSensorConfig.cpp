/*
 * Registers captureCpuTimes, false by default, as the only child, so the wire form is count 1
 * followed by one bool byte.
 */
#include "technology/ws/config/DefaultSensorConfig.h"

namespace technology {
namespace ws {
namespace config {

DefaultSensorConfig::DefaultSensorConfig() : AttributeCollection(), captureCpuTimes(false) {
    add(&captureCpuTimes);
}

DefaultSensorConfig::~DefaultSensorConfig() = default;

}  // namespace config
}  // namespace ws
}  // namespace technology
