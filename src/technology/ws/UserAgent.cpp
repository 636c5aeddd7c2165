/*
 * Formats the browser number, the version as major.minor and the flag as true or false into one
 * text.
 */
#include "technology/ws/UserAgent.h"

namespace technology {
namespace ws {

util::String UserAgent::toString() const {
    util::String out;
    out.format("UserAgent[%d,%d.%d,%s]", browser_, majorVersion_, minorVersion_, flag_ ? "true" : "false");
    return out;
}

}  // namespace ws
}  // namespace technology
