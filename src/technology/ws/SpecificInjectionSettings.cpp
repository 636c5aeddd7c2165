#include "technology/ws/SpecificInjectionSettings.h"

namespace technology {
namespace ws {

SpecificInjectionSettings& SpecificInjectionSettings::operator=(const SpecificInjectionSettings& other) {
    // The list's own assignment destroys, grows by capacity * 3 / 2 + 1 and copies in order.
    settings_ = other.settings_;
    return *this;
}

InjectionBehavior SpecificInjectionSettings::findBehavior(const util::String& text) const {
    for (const Setting& setting : settings_) {
        if (setting.getPattern().matches(text)) {
            return setting.getBehavior();
        }
    }
    return InjectionBehavior(InjectionBehavior::AUTO, util::String());
}

}  // namespace ws
}  // namespace technology
