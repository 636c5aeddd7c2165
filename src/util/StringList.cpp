#include "util/StringList.h"

namespace util {

StringList::~StringList() {}

void StringList::removeEmptyEntries() {
    // Compact in one pass (assignment only shares representations), then drop the tail from
    // the end, where removal moves nothing.
    StringList& self = *this;
    size_t kept = 0;
    for (size_t i = 0; i < size(); ++i) {
        if (self[i].length() != 0) {
            if (kept != i) {
                self[kept] = self[i];
            }
            ++kept;
        }
    }
    while (size() > kept) {
        removeAt(size() - 1);
    }
}

String StringList::toString() const { return util::toString(*this); }

String toString(const ArrayList<String>& list) {
    String text("[ ");
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            text.append(", ");
        }
        text.append(list[i]);
    }
    text.append(" ]");
    return text;
}

void splitNulSeparated(StringList& list, const String& text) {
    text.split('\0', true, list);
    list.removeEmptyEntries();
}

void splitWhitespaceSeparated(StringList& list, const String& text) {
    text.split(" \n\t\r", true, list);
    list.removeEmptyEntries();
}

}  // namespace util
