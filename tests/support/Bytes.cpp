/*
 * Renders raw bytes printably for failure messages and encodes unsigned integers as fixed-width
 * big-endian byte strings for building expected wire data.
 */
#include "Bytes.h"

#include <cstdio>

namespace bxtest {

std::string escapeBytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                // Only 0x20 through 0x7e pass through unchanged; for example byte 0x7f becomes the
                // four characters \x7f.
                if (c >= 0x20 && c < 0x7f) {
                    out += static_cast<char>(c);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof(hex), "\\x%02x", c);
                    out += hex;
                }
        }
    }
    return out;
}

namespace {

std::string bigEndian(uint64_t value, int width) {
    std::string out(static_cast<size_t>(width), '\0');
    // Fills from the last byte backward, taking the low eight bits at each step: 0x0102 at width 2
    // gives bytes 01 02, and bits above width*8 are dropped.
    for (int i = width - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    return out;
}

}  // namespace

std::string bigEndian16(uint16_t value) { return bigEndian(value, 2); }
std::string bigEndian32(uint32_t value) { return bigEndian(value, 4); }
std::string bigEndian64(uint64_t value) { return bigEndian(value, 8); }

}  // namespace bxtest
