#ifndef BX_TESTS_SUPPORT_TEXT_H
#define BX_TESTS_SUPPORT_TEXT_H

#include <string>

#include "util/String.h"

namespace bxtest {

// The whole text of a util::String, embedded NUL bytes included.
inline std::string str(const util::String& s) {
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

}  // namespace bxtest

#endif
