#include "technology/php/config/PhpMatcher.h"

#include <cstring>

namespace technology {
namespace php {
namespace config {
namespace PhpMatcher {

namespace {

// Plain byte comparisons: the string class's own suffix test compares in natural order, which
// would let "f01" end with "f1".
bool bytesAt(const util::String& name, int offset, const util::String& text) {
    return std::memcmp(name.c_str() + offset, text.c_str(),
                       static_cast<size_t>(text.length())) == 0;
}

}  // namespace

bool isKnown(int matcher) { return matcher >= Exact && matcher <= Any; }

bool matches(int matcher, const util::String& text, const util::String& name) {
    switch (matcher) {
        case Exact:
            return name.length() == text.length() && bytesAt(name, 0, text);
        case StartsWith:
        case Any:
            return name.length() >= text.length() && bytesAt(name, 0, text);
        case EndsWith:
            return name.length() >= text.length() &&
                   bytesAt(name, name.length() - text.length(), text);
        default:
            return false;
    }
}

bool isPartOfRule(int matcher, const util::String& text) {
    return matcher == Any || !text.isEmpty();
}

bool admits(int matcher, const util::String& text, const util::String& name) {
    return !isPartOfRule(matcher, text) || matches(matcher, text, name);
}

}  // namespace PhpMatcher
}  // namespace config
}  // namespace php
}  // namespace technology
