#ifndef BX_TECHNOLOGY_WS_BASE64_H
#define BX_TECHNOLOGY_WS_BASE64_H

#include <cstddef>

#include "util/String.h"

namespace technology {
namespace ws {

// Base64 of RFC 4648 with the standard alphabet and "=" padding. The state cookie carries its
// application list in this form, written without padding.
namespace base64 {

// Encodes length bytes into a new NUL-terminated array of 4 * ceil(length / 3) characters
// (*outLength, the NUL not counted). The array comes from the agent's heap; the caller frees
// it with util::freeMemory. Always true; an allocation failure raises std::bad_alloc.
bool encode(const unsigned char* data, size_t length, unsigned char** out, size_t* outLength);

// Decodes length characters. Success: a new NUL-terminated array (the agent's heap, freed with
// util::freeMemory) holding exactly the decoded bytes, their count in *outLength. Failure:
// false, *out null and *outLength 0.
//
// Accepted forms, with r the number of characters after the last whole group of four before
// the trailing "=" and p the number of those "=":
//   r 0, p 0;  r 2, p 0 or 2 (one byte);  r 3, p 0 or 1 (two bytes);  r 3, p 2 (one byte from
//   the first two characters, the third ignored);  r 1, p 0 or 3 (the single character cannot
//   form a byte and is dropped).
// Everything else fails: a character outside the alphabet anywhere before the padding, a text
// made only of "=", and a padding that does not fit its leftover characters. The empty text
// decodes to zero bytes.
bool decode(const char* text, size_t length, unsigned char** out, size_t* outLength);

// The encoded text; with stripPadding the trailing "=" are removed. Always true.
bool encodeString(const util::String& data, bool stripPadding, util::String& out);
inline bool encodeStringNoPadding(const util::String& data, util::String& out) {
    return encodeString(data, true, out);
}
inline bool encodeStringPadded(const util::String& data, util::String& out) {
    return encodeString(data, false, out);
}

// The decoded bytes (NUL bytes kept); out is untouched when decoding fails. The lenient form
// first pads a text whose length is not a multiple of four with "=" up to the next multiple,
// so text written without padding decodes like the padded text.
bool decodeString(const util::String& text, bool lenient, util::String& out);
inline bool decodeStringLenient(const util::String& text, util::String& out) {
    return decodeString(text, true, out);
}
inline bool decodeStringStrict(const util::String& text, util::String& out) {
    return decodeString(text, false, out);
}

}  // namespace base64

// The two forms the state cookie uses: unpadded encoding, and lenient decoding that gives the
// empty text on failure.
util::String encodeBase64NoPadding(const util::String& data);
util::String decodeBase64Lenient(const util::String& text);

}  // namespace ws
}  // namespace technology

#endif
