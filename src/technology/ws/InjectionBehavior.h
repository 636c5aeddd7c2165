#ifndef BX_TECHNOLOGY_WS_INJECTIONBEHAVIOR_H
#define BX_TECHNOLOGY_WS_INJECTIONBEHAVIOR_H

#include <cstdint>

#include "util/String.h"

namespace technology {
namespace ws {

// What to do with the JavaScript agent on a page: a kind and, for "before" and "after", the
// marker text the agent goes next to. Kinds outside 0..4 are kept as read but never inject.
class InjectionBehavior {
public:
    static constexpr int32_t NOOP = 0;    // do not inject
    static constexpr int32_t AUTO = 1;    // inject where the injection mode says
    static constexpr int32_t BEFORE = 2;  // inject before the marker text
    static constexpr int32_t AFTER = 3;   // inject after the marker text
    static constexpr int32_t BLOCK = 4;   // suppress the agent

    InjectionBehavior() : kind_(NOOP), text_() {}
    InjectionBehavior(int32_t kind, const util::String& text) : kind_(kind), text_(text) {}

    int32_t getKind() const { return kind_; }
    const util::String& getText() const { return text_; }

    // "noop", "auto", "before '<text>'", "after '<text>'", "block" or
    // "(faulty InjectionBehavior)".
    util::String toString() const;
    bool injects() const { return kind_ == AUTO || kind_ == BEFORE || kind_ == AFTER; }

    bool operator==(const InjectionBehavior& other) const {
        return kind_ == other.kind_ && text_ == other.text_;
    }
    bool operator!=(const InjectionBehavior& other) const { return !(*this == other); }

private:
    int32_t kind_;
    util::String text_;
};

}  // namespace ws
}  // namespace technology

#endif
