/*
 * Holds a four-part version stamp. The default is 7.0.0.368. equals compares all four parts and
 * offers no ordering, and toString joins them with dots.
 */
#include "technology/ws/AgentVersion.h"

namespace technology {
namespace ws {

AgentVersion::AgentVersion() : AgentVersion(7, 0, 0, 368) {}

AgentVersion::AgentVersion(int32_t major, int32_t minor, int32_t revision, int32_t build)
    : major_(major), minor_(minor), revision_(revision), build_(build) {}

bool AgentVersion::equals(const AgentVersion& other) const {
    return major_ == other.major_ && minor_ == other.minor_ && revision_ == other.revision_ && build_ == other.build_;
}

util::String AgentVersion::toString() const {
    util::String text;
    text.format("%d.%d.%d.%d", major_, minor_, revision_, build_);
    return text;
}

}  // namespace ws
}  // namespace technology
