/*
 * Encodes the injection settings list as a count followed by one fixed-order record per setting.
 * serialize walks the settings, writing each pattern's three fields and then the behaviour's two.
 * deserialize reads the same five fields per setting and rebuilds each pattern and behaviour
 * through their constructors.
 */
#include "technology/ws/config/SpecificInjectionSettingsAttribute.h"

#include "technology/ws/InjectionBehavior.h"
#include "technology/ws/config/AttributeWire.h"
#include "util/StringPattern.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;

namespace {

// int32 match type, UTF-8 text, bool ignore case, int32 kind, UTF-8 text.
const apr_uint32_t SETTING_MIN_BYTES =
    4 + wire::UTF8_TEXT_MIN_BYTES + 1 + 4 + wire::UTF8_TEXT_MIN_BYTES;

}  // namespace

void SpecificInjectionSettingsAttribute::serialize(WriteBuffer& buffer) const {
    // The count is the settings' size, so it must equal the number of records the loop below
    // writes.
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const technology::ws::SpecificInjectionSettings::Setting& setting : value.getSettings()) {
        const util::StringPattern& pattern = setting.getPattern();
        buffer.putInt(pattern.getMatchType());
        wire::putText(buffer, pattern.getPattern());
        buffer.putBool(pattern.isIgnoreCase());
        buffer.putInt(setting.getBehavior().getKind());
        wire::putText(buffer, setting.getBehavior().getText());
    }
}

void SpecificInjectionSettingsAttribute::deserialize(AbstractByteBuffer& buffer) {
    // The old settings are dropped before the count is read, so a read that throws mid-list leaves
    // only the settings added up to that point.
    value.clear();
    // The second argument is the smallest wire size of one setting: 4 + text + 1 + 4 + text bytes.
    apr_uint32_t count = wire::readListCount(buffer, SETTING_MIN_BYTES);
    for (apr_uint32_t i = 0; i < count; ++i) {
        // The fields are read in exactly the order serialize writes them; swapping any two would
        // misread every later byte.
        apr_int32_t matchType = buffer.getInt();
        util::String text;
        buffer.getUTF8(text);
        bool ignoreCase = buffer.getBool();
        apr_int32_t kind = buffer.getInt();
        util::String behaviorText;
        buffer.getUTF8(behaviorText);
        // The pattern is rebuilt through the util::StringPattern constructor, which lower-cases
        // the text when ignoreCase is set.
        value.addSetting(util::StringPattern(text, matchType, ignoreCase),
                         technology::ws::InjectionBehavior(kind, behaviorText));
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
