/*
 * Escapes request text one byte at a time for a single log line; printable bytes and bytes from
 * 0x80 up are copied unchanged.
 */
#include "technology/ws/LogText.h"

namespace technology {
namespace ws {

util::String escapeForLog(const util::String& text) {
    static const char HEX[] = "0123456789abcdef";
    util::String out;
    for (int i = 0; i < text.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text.c_str()[i]);
        if (c < 0x20 || c == 0x7f) {
            // Worked example: byte 0x0a gives HEX[0] and HEX[10], written as the four bytes \x0a.
            const char escaped[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
            out.append(escaped, 4);
        } else if (c == '\\') {
            out.append("\\\\");
        } else {
            out.append(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace ws
}  // namespace technology
