#ifndef BX_APPUTIL_CONFVALUE_H
#define BX_APPUTIL_CONFVALUE_H

#include "util/String.h"

namespace apputil {

// One setting of a launcher, from its command line or its configuration file. The group tells a
// launcher how to hand it on: prefix and separator default by group.
class ConfValue {
public:
    static constexpr int INTERNAL = 0;
    static constexpr int APPLICATION = 1;
    static constexpr int VM = 2;
    static constexpr int JAVA_APPLICATION = 3;
    static constexpr int OTHER = 4;
    static constexpr int RAW = 5;

    ConfValue();
    // The name is trimmed; prefix and separator follow the group.
    ConfValue(const util::String& name, const util::String& value, int group,
              const util::String& help = util::String());
    virtual ~ConfValue();

    const util::String& getName() const { return name_; }
    const util::String& getValue() const { return value_; }
    int getGroup() const { return group_; }
    const util::String& getHelp() const { return help_; }
    char getPrefix() const { return prefix_; }
    char getSeparator() const { return separator_; }

    void setValue(const util::String& value) { value_ = value; }
    void setHelp(const util::String& help) { help_ = help; }
    // Changes the group and applies its default prefix and separator.
    void setGroup(int group);
    // Overrides the group's defaults; 0 means none.
    void setFormat(char prefix, char separator);

    // prefix + name, then separator (": " when none) + value when there is a value.
    util::String toString() const;

    static char defaultPrefix(int group);
    static char defaultSeparator(int group);

private:
    util::String name_;
    util::String value_;
    int group_;
    util::String help_;
    char prefix_;
    char separator_;
};

}  // namespace apputil

#endif
