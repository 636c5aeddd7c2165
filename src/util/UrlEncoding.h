#ifndef UTIL_URLENCODING_H
#define UTIL_URLENCODING_H

#include "util/String.h"

namespace util {

/**
 * Form encoding: ASCII letters and digits (whatever the locale) and "*-._"
 * are copied, the blank becomes '+', every other byte becomes "%XX" (upper case).
 */
String urlEncode(const String& text);

/**
 * Form decoding: '+' becomes a blank, "%XX" (either case) becomes its byte; a '%'
 * without two hexadecimal digits after it is copied as it is.
 */
String urlDecode(const String& text);

/**
 * Writes every control byte, the blank and every byte 0x80..0xFF as "%XX" and copies
 * the rest; a text without such bytes is returned as it is (shared, not copied).
 */
String percentEncodeUnsafeBytes(const String& text);

} // namespace util

#endif
