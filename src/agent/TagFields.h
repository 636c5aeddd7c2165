#ifndef BX_AGENT_TAGFIELDS_H
#define BX_AGENT_TAGFIELDS_H

#include <apr.h>

namespace agent {

// Reads up to count decimal numbers separated by ';' from text, the way the tag's text form
// writes them: each number may have leading white space and a sign. Stops at the first place
// that does not fit and answers how many numbers were read into out. A number outside the
// int32 range ends the scan too and sets *outOfRange: such a tag is invalid, not one with
// clipped or wrapped values.
int scanTagFields(const char* text, apr_int32_t* out, int count, bool* outOfRange) noexcept;

}  // namespace agent

#endif
