/*
 * Turns a launcher's argv into ConfValue entries and checks them against the parameters the caller
 * declares. parse walks the arguments once, tracking the current group and a name still waiting
 * for its value, and hands each name/value pair to store. store applies the duplicate, declared
 * and strict-mode rules and leaves the reason for any overwrite or refusal in note_. Lookups by
 * name are linear and return the first match.
 */
#include "apputil/CommandLine.h"

namespace apputil {

namespace {

// Names a launcher may give more than once (each is handed on).
bool mayRepeat(const util::String& name) {
    // Compared with the stored name, which has already lost the argument's first dash, so
    // "-add-opens" here matches "--add-opens" as typed.
    return name.equals("server") || name.equals("-add-opens") || name.equals("-add-modules");
}

// Help texts may or may not end in a newline; this gives one line per entry in usage without
// doubling the break.
void appendLine(util::String& text, const util::String& line) {
    text.append(line);
    if (!line.endsWith("\n")) {
        text.append('\n');
    }
}

}  // namespace

CommandLine::CommandLine() : strict_(false) {}

CommandLine::~CommandLine() {}

void CommandLine::declare(const Parameter* parameter) {
    if (parameter != nullptr) {
        declared_.push_back(parameter);
    }
}

void CommandLine::clear() {
    entries_.clear();
    note_.clear();
}

// Worked case: "-ini", "my.ini", "-vmargs", "-Xmx1g" gives ini=my.ini in group 1, then Xmx1g with
// an empty value in group 2, stored by the final return because nothing followed it.
bool CommandLine::parse(int argc, const char* const* argv) {
    int group = ConfValue::APPLICATION;
    bool pending = false;
    util::String pendingName;
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        util::String argument(argv[i]);
        argument.trim();
        if (argument.equals("-vmargs")) {
            group = ConfValue::VM;
            continue;
        }
        // A bare value completes the pending name; with none pending the name is empty and store
        // treats it as an orphan.
        if (!argument.startsWith("-")) {
            if (!store(pendingName, argument, group)) {
                return false;
            }
            pending = false;
            pendingName.clear();
            continue;
        }
        // A new option while a name still waits means that name had no value, so it is stored
        // empty first.
        if (pending && !store(pendingName, util::String(), group)) {
            return false;
        }
        pending = false;
        pendingName.clear();
        // Searching from index 1 skips the dash; only the first '=' splits, so "-a=b=c" gives name
        // a and value b=c.
        const int equals = argument.indexOf('=', 1);
        if (equals > 0) {
            if (!store(argument.substring(1, equals), argument.substring(equals + 1), group)) {
                return false;
            }
        } else {
            pending = true;
            pendingName = argument.substring(1);
        }
    }
    return !pending || store(pendingName, util::String(), group);
}

bool CommandLine::store(const util::String& name, const util::String& value, int group) {
    ConfValue* given = name.isEmpty() ? nullptr : get(name);
    // Repeatable names skip this branch and are appended again below, so get later finds only
    // their first occurrence.
    if (given != nullptr && !mayRepeat(given->getName())) {
        if (strict_) {
            note_.format("Command line parameter specified twice: -%s", given->getName().c_str());
            return false;
        }
        note_.format("Command line parameter -%s specified twice, new value '%s' overwrites '%s'",
                     given->getName().c_str(), value.c_str(), given->getValue().c_str());
        given->setValue(value);
        given->setGroup(group);
        return true;
    }
    ConfValue entry(name, value, group);
    if (findDeclared(entry.getName()) != nullptr) {
        entries_.add(entry);
        return true;
    }
    if (strict_) {
        if (entry.getName().isEmpty()) {
            note_.format("Orphan value without option key found: \"%s\"", value.c_str());
        } else {
            note_.format("Invalid command line parameter detected: -%s", entry.getName().c_str());
        }
        return false;
    }
    // Undeclared names survive in lenient mode as RAW entries, which also resets their prefix and
    // separator to the RAW defaults.
    entry.setGroup(ConfValue::RAW);
    entries_.add(entry);
    return true;
}

ConfValue* CommandLine::get(const util::String& name) {
    util::String wanted(name);
    wanted.trim();
    for (ConfValue& entry : entries_) {
        if (entry.getName().equals(wanted)) {
            return &entry;
        }
    }
    return nullptr;
}

const ConfValue* CommandLine::get(const util::String& name) const {
    return const_cast<CommandLine*>(this)->get(name);
}

ConfValue CommandLine::getOr(const util::String& name) const {
    const ConfValue* entry = get(name);
    return entry != nullptr ? *entry : ConfValue();
}

// Unlike store, this checks no declaration and keeps no repeats: the first entry of that name is
// overwritten whole, group and format included.
void CommandLine::set(const ConfValue& entry) {
    ConfValue* given = get(entry.getName());
    if (given != nullptr) {
        *given = entry;
    } else {
        entries_.add(entry);
    }
}

const Parameter* CommandLine::findDeclared(const util::String& name) const {
    for (const Parameter* parameter : declared_) {
        if (parameter->matches(name)) {
            return parameter;
        }
    }
    return nullptr;
}

bool CommandLine::isUndocumented(const util::String& name) const {
    const Parameter* parameter = findDeclared(name);
    return parameter != nullptr && parameter->getHelp().isEmpty();
}

util::String CommandLine::usage(bool withHidden) const {
    util::String text("\nAvailable options:\n");
    for (const Parameter* parameter : declared_) {
        if (!parameter->isHidden()) {
            appendLine(text, parameter->getHelp());
        }
    }
    if (withHidden) {
        text.append("\nHidden options:\n");
        for (const Parameter* parameter : declared_) {
            if (parameter->isHidden()) {
                appendLine(text, parameter->getHelp());
            }
        }
    }
    text.append("\n");
    return text;
}

}  // namespace apputil
