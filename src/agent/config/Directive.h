#ifndef BX_AGENT_CONFIG_DIRECTIVE_H
#define BX_AGENT_CONFIG_DIRECTIVE_H

#include <cstdint>

#include "agent/EndPoint.h"
#include "util/String.h"

namespace util {
class Log;
}

namespace agent {
namespace config {

// One entry of a parsed ini file, and the node type of the file's tree: a name, a value and
// the chain of child entries in the order they were added. An entry owns its children.
//
// The typed getters never fail: a value that does not convert gives the caller's default.
class Directive {
public:
    // Walks the direct children of an entry, optionally only those whose name equals a filter
    // ignoring case (an empty filter takes every child).
    //
    //     Directive::Iterator it = root.iterator("port");
    //     while (it.hasNext()) { Directive* port = it.next(); ... }
    class Iterator {
    public:
        Iterator(const Directive& parent, const util::String& name);
        bool hasNext() const { return next_ != nullptr; }
        // The current child; null when none is left.
        Directive* next();

    private:
        Directive* seek(Directive* from) const;

        util::String name_;
        Directive* next_;
    };

    Directive();
    Directive(const util::String& name, const util::String& value);
    virtual ~Directive();

    Directive(const Directive&) = delete;
    Directive& operator=(const Directive&) = delete;

    const util::String& getName() const { return name_; }
    const util::String& getValue() const { return value_; }
    void setName(const util::String& name) { name_ = name; }
    void setValue(const util::String& value) { value_ = value; }
    Directive* getParent() const { return parent_; }
    Directive* getFirstChild() const { return firstChild_; }
    Directive* getNextSibling() const { return nextSibling_; }

    // Appends a new entry after the last child and returns it (owned by this entry).
    Directive* addChild(const util::String& name, const util::String& value);

    // The first direct child, in the order added, whose name equals name ignoring case; an
    // empty name matches any child. Null when none matches.
    Directive* findDirective(const util::String& name) const;

    Iterator iterator(const util::String& name = util::String()) const { return Iterator(*this, name); }

    // A leading decimal number ("12abc" gives 12); none, or one outside 32 bits, gives the
    // default.
    int32_t getInt(int32_t defaultValue) const;
    // A leading number, optionally followed by the unit "kib" (x 1024) or "mib" (x 1048576) in
    // any letter case; "kib" is looked for first. No number, or a product beyond 64 bits, gives
    // the default.
    int64_t getSize(int64_t defaultValue) const;
    // "true" or "false" in any letter case; anything else gives the default.
    bool getBool(bool defaultValue) const;
    // A decimal number as it is, or a level name ("finest" 0 .. "severe" 6, "debug" 7, "none"
    // 8) in any letter case; anything else gives the default.
    int32_t getLogLevel(int32_t defaultValue) const;
    // "host:port" with a port from 1 to 65535 after the last colon; otherwise the whole value is
    // the host and the port is the default's.
    EndPoint getEndPoint(const EndPoint& defaultValue) const;

    // Writes "C: " + indent blanks + "name = value" for a named entry, then its children with
    // the indent plus 5. Nothing when the log is null or the level passes neither threshold.
    void dump(util::Log* log, int level, int indent) const;

private:
    util::String name_;
    util::String value_;
    Directive* parent_;
    Directive* firstChild_;
    Directive* lastChild_;
    Directive* nextSibling_;
};

}  // namespace config
}  // namespace agent

#endif
