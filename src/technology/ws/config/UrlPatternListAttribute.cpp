/*
 * Writes and reads the URL pattern list in its wire form: an int32 count, then for each pattern
 * three text and type pairs in query, uri, third order, followed by the enabled flag. Writing
 * emits the fields straight from the pattern's getters. Reading goes through wire::readList with
 * the smallest encoded size of one pattern, and a lambda rebuilds each element through the
 * UrlPattern constructor, which takes its arguments in a different order from the wire.
 */
#include "technology/ws/config/UrlPatternListAttribute.h"

#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;

namespace {

// Three (UTF-8 text, int32 type) pairs and the enabled flag.
const apr_uint32_t URL_PATTERN_MIN_BYTES = 3 * (wire::UTF8_TEXT_MIN_BYTES + 4) + 1;

}  // namespace

void UrlPatternListAttribute::serialize(WriteBuffer& buffer) const {
    // The count comes first; deserialize leaves it to wire::readList, so both sides must keep this
    // layout.
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const util::UrlPattern& pattern : value) {
        wire::putText(buffer, pattern.getQueryPattern());
        buffer.putInt(pattern.getQueryMatchType());
        wire::putText(buffer, pattern.getUriPattern());
        buffer.putInt(pattern.getUriMatchType());
        wire::putText(buffer, pattern.getThirdPattern());
        buffer.putInt(pattern.getThirdMatchType());
        buffer.putBool(pattern.isEnabled());
    }
}

void UrlPatternListAttribute::deserialize(AbstractByteBuffer& buffer) {
    // URL_PATTERN_MIN_BYTES is the smallest size one encoded pattern can have: three empty texts,
    // three int32 types and one bool.
    wire::readList(buffer, value, URL_PATTERN_MIN_BYTES, [](AbstractByteBuffer& in) {
        util::String queryText;
        in.getUTF8(queryText);
        apr_int32_t queryType = in.getInt();
        util::String uriText;
        in.getUTF8(uriText);
        apr_int32_t uriType = in.getInt();
        util::String thirdText;
        in.getUTF8(thirdText);
        apr_int32_t thirdType = in.getInt();
        bool enabled = in.getBool();
        // The constructor takes enabled, third, uri, query: the reverse of the read order, so each
        // text must stay paired with its own type.
        return util::UrlPattern(enabled, thirdText, thirdType, uriText, uriType, queryText,
                                queryType);
    });
}

}  // namespace config
}  // namespace ws
}  // namespace technology
