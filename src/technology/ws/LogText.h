#ifndef BX_TECHNOLOGY_WS_LOGTEXT_H
#define BX_TECHNOLOGY_WS_LOGTEXT_H

#include "util/String.h"

namespace technology {
namespace ws {

// Request text (cookies, keys, names) made safe for one log line: every control byte and DEL
// becomes "\xNN" and a backslash "\\", so the text can neither start a forged line nor pass
// for one of these escapes. Bytes from 0x80 up are kept.
util::String escapeForLog(const util::String& text);

}  // namespace ws
}  // namespace technology

#endif
