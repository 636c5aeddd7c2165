#ifndef BX_APPUTIL_COMMANDLINE_H
#define BX_APPUTIL_COMMANDLINE_H

#include <vector>

#include "apputil/ConfValue.h"
#include "apputil/Parameter.h"
#include "util/String.h"
#include "util/TypedLinkedList.h"

namespace apputil {

// A launcher's command line: "-name=value", "-name value", "-name" and bare values, group 1
// until "-vmargs" switches to group 2. Declared parameters are the caller's; names that are not
// declared are kept as raw settings, or refused in strict mode.
class CommandLine {
public:
    CommandLine();
    virtual ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    void declare(const Parameter* parameter);
    void setStrict(bool strict) { strict_ = strict; }
    bool isStrict() const { return strict_; }

    // The arguments after argv[0]; false at the first entry that fails, getNote() says why.
    bool parse(int argc, const char* const* argv);

    const ConfValue* get(const util::String& name) const;
    ConfValue* get(const util::String& name);
    bool has(const util::String& name) const { return get(name) != nullptr; }
    // The given entry, or an empty one.
    ConfValue getOr(const util::String& name) const;
    // Adds or replaces an entry without the parse rules (a copy of another line's entry).
    void set(const ConfValue& entry);

    bool isDeclared(const ConfValue& entry) const { return findDeclared(entry.getName()) != nullptr; }
    const Parameter* findDeclared(const util::String& name) const;
    bool isUndocumented(const util::String& name) const;

    util::String usage(bool withHidden) const;
    // The last duplicate or error message; empty when there was none.
    const util::String& getNote() const { return note_; }

    const util::TypedLinkedList<ConfValue>& getEntries() const { return entries_; }
    void clear();

private:
    bool store(const util::String& name, const util::String& value, int group);

    std::vector<const Parameter*> declared_;
    util::TypedLinkedList<ConfValue> entries_;
    bool strict_;
    util::String note_;
};

}  // namespace apputil

#endif
