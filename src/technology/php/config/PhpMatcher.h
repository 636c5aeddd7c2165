#ifndef BX_TECHNOLOGY_PHP_CONFIG_PHPMATCHER_H
#define BX_TECHNOLOGY_PHP_CONFIG_PHPMATCHER_H

#include "util/String.h"

namespace technology {
namespace php {
namespace config {

// How a configured name (function, class or file) is compared with the name of a PHP call.
// Travels as an int32; values outside 1 to 4 carry no meaning and match nothing.
namespace PhpMatcher {

enum PhpMatcher {
    Exact = 1,       // the name equals the text
    StartsWith = 2,  // the name begins with the text; an empty text matches every name
    EndsWith = 3,    // the name ends with the text
    Any = 4          // filed as StartsWith, but always part of the rule, even with an empty text
};

bool isKnown(int matcher);

// Whether name satisfies text under matcher. Byte-wise and case-sensitive: PHP names are
// compared as the engine hands them over.
bool matches(int matcher, const util::String& text, const util::String& name);

// Whether a class or file condition takes part in a rule at all. With Exact, StartsWith and
// EndsWith an empty text leaves the level out, so it restricts nothing; with Any it is always in.
bool isPartOfRule(int matcher, const util::String& text);

// A condition as the rule applies it: a level that is not part of the rule lets every name
// through, otherwise the name must match.
bool admits(int matcher, const util::String& text, const util::String& name);

}  // namespace PhpMatcher

}  // namespace config
}  // namespace php
}  // namespace technology

#endif
