/*
 * Encodes a list of page patterns. Each pattern is written as its text, match type, ignore-case
 * flag and auto-detected flag. Reading hands the same four fields to the shared list reader one
 * pattern at a time.
 */
#include "technology/ws/config/StringPatternListAttribute.h"

#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;

namespace {

// UTF-8 text, int32 match type, two bools.
const apr_uint32_t PATTERN_MIN_BYTES = wire::UTF8_TEXT_MIN_BYTES + 4 + 2;

}  // namespace

void StringPatternListAttribute::serialize(WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const StringPatternEx& pattern : value) {
        // The text comes before the match type here, which is the reverse of the injection
        // settings, so the two encoders must not be merged.
        wire::putText(buffer, pattern.getPattern());
        buffer.putInt(pattern.getMatchType());
        buffer.putBool(pattern.isIgnoreCase());
        buffer.putBool(pattern.autoDetected);
    }
}

void StringPatternListAttribute::deserialize(AbstractByteBuffer& buffer) {
    wire::readList(buffer, value, PATTERN_MIN_BYTES, [](AbstractByteBuffer& in) {
        util::String text;
        in.getUTF8(text);
        apr_int32_t matchType = in.getInt();
        bool ignoreCase = in.getBool();
        bool autoDetected = in.getBool();
        // Built through the four-argument constructor, so a pattern read with ignoreCase set comes
        // back lower-cased.
        return StringPatternEx(text, matchType, ignoreCase, autoDetected);
    });
}

}  // namespace config
}  // namespace ws
}  // namespace technology
