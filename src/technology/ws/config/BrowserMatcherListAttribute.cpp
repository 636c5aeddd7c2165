/*
 * Writes and reads the browser matcher list: a count, then five int32 per matcher, in the getter
 * order that the read lambda mirrors.
 */
#include "technology/ws/config/BrowserMatcherListAttribute.h"

#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;

namespace {

// The record size is fixed, so the count check in readList is exact; for example, 3 matchers need
// 60 bytes after the count.
const apr_uint32_t MATCHER_BYTES = 5 * 4;

}  // namespace

void BrowserMatcherListAttribute::serialize(WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const BrowserMatcher& matcher : value) {
        buffer.putInt(matcher.getBrowser());
        buffer.putInt(matcher.getComparison());
        buffer.putInt(matcher.getMajorVersion());
        buffer.putInt(matcher.getMinorVersion());
        buffer.putInt(matcher.getFlagCondition());
    }
}

void BrowserMatcherListAttribute::deserialize(AbstractByteBuffer& buffer) {
    // readList empties value first, so a failure partway through leaves only the matchers read so
    // far.
    wire::readList(buffer, value, MATCHER_BYTES, [](AbstractByteBuffer& in) {
        // Separate statements: the five reads must happen in wire order.
        apr_int32_t browser = in.getInt();
        apr_int32_t comparison = in.getInt();
        apr_int32_t majorVersion = in.getInt();
        apr_int32_t minorVersion = in.getInt();
        apr_int32_t flagCondition = in.getInt();
        return BrowserMatcher(browser, comparison, majorVersion, minorVersion, flagCondition);
    });
}

}  // namespace config
}  // namespace ws
}  // namespace technology
