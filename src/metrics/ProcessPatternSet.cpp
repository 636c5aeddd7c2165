/*
 * Renders the pattern set as one bracketed, comma-separated line, with members in the set's
 * iteration order.
 */
#include "metrics/ProcessPatternSet.h"

namespace util {

String ProcessPatternSet::toString() const {
    String text("[ ");
    bool first = true;
    for (const String& pattern : *this) {
        if (!first) {
            text.append(", ");
        }
        first = false;
        text.append(pattern);
    }
    text.append(" ]");
    return text;
}

}  // namespace util
