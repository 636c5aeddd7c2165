/*
 * Formats the end point as its host text and port joined by a colon.
 */
#include "agent/EndPoint.h"

namespace agent {

util::String EndPoint::toString() const {
    util::String text;
    text.format("%s:%ld", host_.c_str(), static_cast<long>(port_));
    return text;
}

}  // namespace agent
