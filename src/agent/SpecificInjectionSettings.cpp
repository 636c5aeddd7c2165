#include "agent/SpecificInjectionSettings.h"

namespace agent {

SpecificInjectionSettings& SpecificInjectionSettings::operator=(const SpecificInjectionSettings& other) {
    // The list's own assignment destroys, grows by capacity * 3 / 2 + 1 and copies in order.
    settings_ = other.settings_;
    return *this;
}

technology::ws::InjectionBehavior SpecificInjectionSettings::findBehavior(const util::String& text) const {
    for (const Setting& setting : settings_) {
        if (setting.getPattern().matches(text)) {
            return setting.getBehavior();
        }
    }
    return technology::ws::InjectionBehavior(technology::ws::InjectionBehavior::AUTO, util::String());
}

}  // namespace agent
