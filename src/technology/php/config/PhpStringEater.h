#ifndef BX_TECHNOLOGY_PHP_CONFIG_PHPSTRINGEATER_H
#define BX_TECHNOLOGY_PHP_CONFIG_PHPSTRINGEATER_H

#include "util/String.h"

namespace agent {
namespace communication {
class AbstractByteBuffer;
}  // namespace communication
}  // namespace agent

namespace technology {
namespace php {
namespace config {

// The text step the four rule-list readers share. Stateless.
class PhpStringEater {
public:
    // Reads one text into out: plain is an int16 length and the bytes, otherwise the UTF-8
    // form (tag 1209, int32 length, bytes). A length of 0 or less gives the empty text; a
    // length beyond the remaining bytes raises the buffer's underflow exception before the
    // text is sized.
    static util::String& readText(agent::communication::AbstractByteBuffer& buffer,
                                  util::String& out, bool plain);
};

}  // namespace config
}  // namespace php
}  // namespace technology

#endif
