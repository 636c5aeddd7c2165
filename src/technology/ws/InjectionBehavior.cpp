/*
 * Renders an injection behavior as short text for logs; the before and after kinds add their
 * marker text in single quotes.
 */
#include "technology/ws/InjectionBehavior.h"

namespace technology {
namespace ws {

util::String InjectionBehavior::toString() const {
    switch (kind_) {
        case NOOP:
            return util::String("noop");
        case AUTO:
            return util::String("auto");
        case BEFORE:
            return util::String("before '").append(text_).append('\'');
        case AFTER:
            return util::String("after '").append(text_).append('\'');
        case BLOCK:
            return util::String("block");
        default:
            // Kinds outside 0..4 end up here, because the constructor keeps any kind value as it
            // was read.
            return util::String("(faulty InjectionBehavior)");
    }
}

}  // namespace ws
}  // namespace technology
