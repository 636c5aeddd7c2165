#include "metrics/ErrorProvider.h"

#include <cstring>

#include "util/Exceptions.h"

namespace util {

ErrorProvider::ErrorProvider(int count) : errors(count > 0 ? static_cast<size_t>(count) : 0) {
    for (int i = 0; i < count; ++i) {
        errors.add(String());
    }
}

ErrorProvider::~ErrorProvider() = default;

const char* ErrorProvider::getError(int index) const {
    if (index < 0) {
        throw OutOfRangeException("Out of range");
    }
    const String& text = errors.get(static_cast<size_t>(index));
    return text.length() != 0 ? text.c_str() : nullptr;
}

void ErrorProvider::setError(int index, const char* text) {
    if (index < 0) {
        throw OutOfRangeException("Out of range");
    }
    String& slot = errors.get(static_cast<size_t>(index));
    const char* wanted = text != nullptr ? text : "";
    // Most samplings store the text the slot already holds; keeping it spares an allocation
    // and keeps the text a caller got from getError alive.
    if (strcmp(slot.c_str(), wanted) != 0) {
        slot = String(wanted);
    }
}

}  // namespace util
