#ifndef BX_AGENT_CONFIG_CONFIGFILE_H
#define BX_AGENT_CONFIG_CONFIGFILE_H

#include <apr_hash.h>

#include "agent/config/ConfigException.h"
#include "agent/config/Directive.h"
#include "agent/config/KnownDirective.h"
#include "util/AprPool.h"
#include "util/HashMap.h"
#include "util/String.h"

namespace util {
class Log;
}

namespace agent {
namespace config {

// An agent ini file of "key value" or "key=value" lines, parsed into a tree whose root is the
// file object itself.
//
// Only keys registered as known directives become entries; every other line is dropped with a
// warning that names the file and line. Owners of directive sets register their names first
// (the agent set - name, server, collector, the log and storage directives - is registered by
// the constructor), then read the file, then look entries up on the root by name.
//
// Registration is locked (several owners may register); the tree is not: one thread reads and
// queries a file.
class ConfigFile : public Directive {
public:
    // Files above this size are refused before anything is parsed.
    static constexpr long MAX_FILE_SIZE = 100000;

    ConfigFile();
    ~ConfigFile() override;

    // Registers a directive name (lower-cased); a name registered before only gets the two
    // new flags.
    void addKnownDirective(const util::String& name, bool attachToRoot, bool opensBlock);
    bool isKnownDirective(const util::String& name) const;
    void setWarnOnUnknown(bool warn) { warnOnUnknown_ = warn; }
    bool isWarnOnUnknown() const { return warnOnUnknown_; }

    // Parses one file and appends its entries to the tree (earlier entries stay; the first
    // entry of a name wins every lookup). Bad lines are skipped with a warning on the log,
    // which may be null. Raises util::AprException when the file cannot be opened, examined or
    // read, and ConfigException when it is too large or reads short; the tree is then
    // unchanged.
    void read(const util::String& path, util::Log* log);

    Directive* getRoot() { return this; }
    const Directive* getRoot() const { return this; }

private:
    using KnownDirectiveMap = util::HashMap<util::String, KnownDirective, &apr_hashfunc_default>;

    // A copy of the key's registration; false when the key is unknown.
    bool lookUp(const util::String& key, KnownDirective& out) const;
    void parse(const util::String& path, const util::String& file, util::Log* log);

    util::AprPool pool_;
    bool warnOnUnknown_;
    KnownDirectiveMap knownDirectives_;
};

}  // namespace config
}  // namespace agent

#endif
