#include "apputil/Parameter.h"

namespace apputil {

bool Parameter::matches(const util::String& given) const {
    if (name_.endsWith("*")) {
        return given.startsWith(name_.substring(0, name_.length() - 1));
    }
    // A qualified name "a:b" falls under the declaration of its first part.
    const int colon = given.indexOf(':');
    if (colon > 0) {
        return name_.startsWith(given.substring(0, colon));
    }
    return name_.equals(given);
}

}  // namespace apputil
