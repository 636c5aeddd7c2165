/*
 * Implements the configuration tree: each Directive holds a name, a value and an append-only,
 * singly linked list of children that it owns and frees in a loop when destroyed. Iterator walks a
 * parent's children for those whose name matches without regard to case, and findDirective returns
 * the first match. The typed getters parse the value text and fall back to the caller's default
 * when it does not parse. dump writes a subtree to a log, indenting deeper levels further.
 */
#include "agent/config/Directive.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "util/Log.h"

namespace agent {
namespace config {

namespace {

const int DUMP_INDENT_STEP = 5;

// getLogLevel maps a name to its index here, so "finest" gives 0 and "none" gives 8.
const char* const LEVEL_NAMES[] = {"finest", "finer", "fine", "config", "info",
                                   "warning", "severe", "debug", "none"};

// Bounded "%ld"-style scan of the leading number; false for no number or one beyond 64 bits.
bool scanLong(const util::String& text, int64_t* out) {
    long value = 0;
    if (!util::String::parseLong(text.c_str(), &value)) {
        return false;
    }
    *out = static_cast<int64_t>(value);
    return true;
}

}  // namespace

// The first matching child is found at construction so next() can hand it out; an empty name
// matches every child.
Directive::Iterator::Iterator(const Directive& parent, const util::String& name)
    : name_(name), next_(nullptr) {
    next_ = seek(parent.firstChild_);
}

Directive* Directive::Iterator::seek(Directive* from) const {
    Directive* entry = from;
    while (entry != nullptr && !name_.isEmpty() && !entry->name_.equalsIgnoreCase(name_)) {
        entry = entry->nextSibling_;
    }
    return entry;
}

// Returns the current match and looks ahead to the following one; the result is null once the list
// is exhausted.
Directive* Directive::Iterator::next() {
    Directive* current = next_;
    if (current != nullptr) {
        next_ = seek(current->nextSibling_);
    }
    return current;
}

Directive::Directive()
    : name_(), value_(), parent_(nullptr), firstChild_(nullptr), lastChild_(nullptr), nextSibling_(nullptr) {}

Directive::Directive(const util::String& name, const util::String& value)
    : name_(name), value_(value), parent_(nullptr), firstChild_(nullptr), lastChild_(nullptr),
      nextSibling_(nullptr) {}

Directive::~Directive() {
    // Siblings are freed in a loop, not by each sibling freeing the next: a file may hold tens of
    // thousands of entries under one parent, and a recursive chain would exhaust the stack.
    Directive* child = firstChild_;
    while (child != nullptr) {
        Directive* next = child->nextSibling_;
        child->nextSibling_ = nullptr;
        delete child;
        child = next;
    }
}

// Appends at the tail through lastChild_, so adding takes constant time and children keep file
// order; that order is why the first entry of a name is the one findDirective returns.
Directive* Directive::addChild(const util::String& name, const util::String& value) {
    Directive* child = new Directive(name, value);
    child->parent_ = this;
    if (lastChild_ == nullptr) {
        firstChild_ = child;
    } else {
        lastChild_->nextSibling_ = child;
    }
    lastChild_ = child;
    return child;
}

Directive* Directive::findDirective(const util::String& name) const {
    Iterator it(*this, name);
    return it.next();
}

// Any text that parseInt refuses gives the default.
int32_t Directive::getInt(int32_t defaultValue) const {
    int value = 0;
    return util::String::parseInt(value_.c_str(), &value) ? static_cast<int32_t>(value) : defaultValue;
}

// A "kib" or "mib" unit is found anywhere in the value without regard to case, and "kib" is
// checked first; the number is taken from the text before the unit. For example, "4 KiB" gives 4 *
// 1024 = 4096, while a plain "100" gives 100.
int64_t Directive::getSize(int64_t defaultValue) const {
    util::String number(value_);
    int64_t factor = 1;
    int unit = value_.indexOfIgnoreCase("kib");
    if (unit >= 0) {
        factor = 1024;
    } else {
        unit = value_.indexOfIgnoreCase("mib");
        if (unit >= 0) {
            factor = 1048576;
        }
    }
    if (unit >= 0) {
        number = value_.substring(0, unit);
        number.trim();
    }
    int64_t count = 0;
    if (!scanLong(number, &count)) {
        return defaultValue;
    }
    // An operator's typo ("9999999999999 MiB") must not wrap into some unrelated size.
    int64_t bytes = 0;
    if (__builtin_mul_overflow(count, factor, &bytes)) {
        return defaultValue;
    }
    return bytes;
}

bool Directive::getBool(bool defaultValue) const {
    if (value_.equalsIgnoreCase("true")) {
        return true;
    }
    if (value_.equalsIgnoreCase("false")) {
        return false;
    }
    return defaultValue;
}

// A numeric value is returned as the level unchanged; otherwise a name from LEVEL_NAMES gives its
// index, so "Warning" gives 5.
int32_t Directive::getLogLevel(int32_t defaultValue) const {
    int number = 0;
    if (util::String::parseInt(value_.c_str(), &number)) {
        return static_cast<int32_t>(number);
    }
    for (size_t level = 0; level < sizeof(LEVEL_NAMES) / sizeof(LEVEL_NAMES[0]); ++level) {
        if (value_.equalsIgnoreCase(LEVEL_NAMES[level])) {
            return static_cast<int32_t>(level);
        }
    }
    return defaultValue;
}

// Only the text after the last colon is read as a port: "host:8080" gives host and 8080. "host",
// "host:" and a port that does not parse or lies outside 1..65535 all keep the whole text with the
// default port.
EndPoint Directive::getEndPoint(const EndPoint& defaultValue) const {
    int colon = value_.lastIndexOf(':');
    if (colon < 0 || colon == value_.length() - 1) {
        return EndPoint(value_, defaultValue.getPort());
    }
    int port = 0;
    if (util::String::parseInt(value_.c_str() + colon + 1, &port) && port >= 1 && port <= 65535) {
        return EndPoint(value_.substring(0, colon), port);
    }
    return EndPoint(value_, defaultValue.getPort());
}

void Directive::dump(util::Log* log, int level, int indent) const {
    if (log == nullptr || !log->isEnabled(level)) {
        return;
    }
    if (!name_.isEmpty()) {
        util::String blanks;
        // A negative indent counts as zero.
        blanks.fill(' ', indent > 0 ? indent : 0);
        log->log(level, "C: %s%s = %s", blanks.c_str(), name_.c_str(), value_.c_str());
    }
    // The root has no name of its own, so its entries start one step in.
    for (const Directive* child = firstChild_; child != nullptr; child = child->nextSibling_) {
        child->dump(log, level, indent + DUMP_INDENT_STEP);
    }
}

}  // namespace config
}  // namespace agent
