#ifndef BX_AGENT_COMMUNICATION_TAGGEDSTRING_H
#define BX_AGENT_COMMUNICATION_TAGGEDSTRING_H

#include <apr.h>

#include <cstring>

namespace agent {
namespace communication {

// A text as it travels on the wire: bytes, their count and the character-set tag (1209 UTF-8,
// 367 ASCII). The record does not own the bytes. A null string is null data with the length -1
// (a framed connection writes the tag and -1 for null data); byte buffers take no record instead.
struct TaggedString {
    const char* data;
    apr_int32_t length;
    apr_uint16_t ccsid;

    // Tags the text as UTF-8; a length of -1 takes the text up to its NUL.
    void setUtf8(const char* text, apr_int32_t textLength) {
        data = text;
        ccsid = 1209;
        if (text == nullptr) {
            length = 0;
        } else if (textLength == -1) {
            length = static_cast<apr_int32_t>(std::strlen(text));
        } else {
            length = textLength;
        }
    }
};

}  // namespace communication
}  // namespace agent

#endif
