#ifndef BX_APPUTIL_PARAMETER_H
#define BX_APPUTIL_PARAMETER_H

#include "util/String.h"

namespace apputil {

// A command-line parameter a launcher declares. A name ending with "*" declares every name that
// starts with the text before it. An empty help line makes the parameter undocumented.
class Parameter {
public:
    Parameter(const util::String& name, const util::String& help, bool hidden = false)
        : name_(name), help_(help), hidden_(hidden) {}

    const util::String& getName() const { return name_; }
    const util::String& getHelp() const { return help_; }
    bool isHidden() const { return hidden_; }

    // Whether a given name falls under this declaration.
    bool matches(const util::String& given) const;

private:
    util::String name_;
    util::String help_;
    bool hidden_;
};

}  // namespace apputil

#endif
