#ifndef BX_TECHNOLOGY_WS_SPECIFICINJECTIONSETTINGS_H
#define BX_TECHNOLOGY_WS_SPECIFICINJECTIONSETTINGS_H

#include <cstddef>

#include "technology/ws/InjectionBehavior.h"
#include "util/ArrayList.h"
#include "util/String.h"
#include "util/StringPattern.h"

namespace technology {
namespace ws {

// Per-URL injection rules of one application, in order: the first rule whose pattern matches
// a URL decides its behaviour; a URL no rule matches gets "auto".
class SpecificInjectionSettings {
public:
    class Setting {
    public:
        Setting(const util::StringPattern& pattern, const InjectionBehavior& behavior)
            : pattern_(pattern), behavior_(behavior) {}

        const util::StringPattern& getPattern() const { return pattern_; }
        const InjectionBehavior& getBehavior() const { return behavior_; }

    private:
        util::StringPattern pattern_;
        InjectionBehavior behavior_;
    };

    explicit SpecificInjectionSettings(size_t capacity = 16) : settings_(capacity) {}
    SpecificInjectionSettings(const SpecificInjectionSettings& other) = default;
    // Destroys this list's rules, grows the storage to hold the other's count and copies its
    // rules in order; assignment to itself does nothing.
    SpecificInjectionSettings& operator=(const SpecificInjectionSettings& other);

    void clear() { settings_.clear(); }
    void addSetting(const util::StringPattern& pattern, const InjectionBehavior& behavior) {
        settings_.add(Setting(pattern, behavior));
    }

    // The behaviour of the first rule matching text, else "auto" with an empty text.
    InjectionBehavior findBehavior(const util::String& text) const;

    size_t size() const { return settings_.size(); }
    bool isEmpty() const { return settings_.isEmpty(); }
    // Checked: raises util::OutOfRangeException "Out of range".
    const Setting& get(size_t index) const { return settings_.get(index); }
    const util::ArrayList<Setting>& getSettings() const { return settings_; }

private:
    util::ArrayList<Setting> settings_;
};

}  // namespace ws
}  // namespace technology

#endif
