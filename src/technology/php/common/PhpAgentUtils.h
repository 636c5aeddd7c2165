#ifndef BX_TECHNOLOGY_PHP_COMMON_PHPAGENTUTILS_H
#define BX_TECHNOLOGY_PHP_COMMON_PHPAGENTUTILS_H

#include <string>

// Engine-free helpers of the PHP agent; class-level operations only.
class PhpAgentUtils {
public:
    virtual ~PhpAgentUtils() = default;

    // Bounds a built value text to maximum characters. With a closing character ('\0' for
    // none) a text longer than maximum - 4 keeps its first maximum - 4 characters followed by
    // "..." and the closing character, exactly maximum in all; without one a longer text is
    // cut at maximum. Below 4 there is no room for the ellipsis: the text is cut at maximum.
    static void truncate(std::string& text, size_t maximum, char closing);
};

#endif
