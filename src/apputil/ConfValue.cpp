/*
 * Implements the setting record: the group given at construction or to setGroup fixes the prefix
 * and separator that toString uses, until setFormat overrides them.
 */
#include "apputil/ConfValue.h"

namespace apputil {

ConfValue::ConfValue() : group_(APPLICATION), prefix_(0), separator_(0) { setGroup(APPLICATION); }

ConfValue::ConfValue(const util::String& name, const util::String& value, int group, const util::String& help)
    : name_(name), value_(value), group_(group), help_(help), prefix_(0), separator_(0) {
    name_.trim();
    setGroup(group);
}

ConfValue::~ConfValue() {}

char ConfValue::defaultPrefix(int group) { return group == VM || group == JAVA_APPLICATION || group >= RAW ? '-' : 0; }

// RAW and above have no separator, so toString falls back to ": ". Examples: VM, Xmx, 1g gives
// "-Xmx=1g"; RAW, Xmx1g, no value gives "-Xmx1g"; APPLICATION, ini, my.ini gives "ini=my.ini".
char ConfValue::defaultSeparator(int group) { return group >= RAW ? 0 : '='; }

void ConfValue::setGroup(int group) {
    group_ = group;
    prefix_ = defaultPrefix(group);
    separator_ = defaultSeparator(group);
}

void ConfValue::setFormat(char prefix, char separator) {
    prefix_ = prefix;
    separator_ = separator;
}

util::String ConfValue::toString() const {
    util::String text;
    if (prefix_ != 0) {
        text.append(prefix_);
    }
    text.append(name_);
    if (!value_.isEmpty()) {
        if (separator_ != 0) {
            text.append(separator_);
        } else {
            text.append(": ");
        }
        text.append(value_);
    }
    return text;
}

}  // namespace apputil
