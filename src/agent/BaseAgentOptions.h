#ifndef BX_AGENT_BASEAGENTOPTIONS_H
#define BX_AGENT_BASEAGENTOPTIONS_H

#include "util/Properties.h"
#include "util/String.h"

namespace util {
class Log;
}

// A named group of agent options whose names share a prefix ("debug", "option"). Values
// arrive as pending values (setDebugOption), become active on commit, and are handed to
// their target by applyAll. A later property set from the collector is compared against the
// pending set by applyProperties.
//
// Each subclass decides in acceptOption which names it knows and what a value does.
//
// Both sets are util::Properties and lock themselves; commit holds the active set's lock while
// it replaces the active entries.
//
// Global by design, like the other option groups.
class BaseAgentOptions {
public:
    BaseAgentOptions(util::Log* log, const util::String& prefix);

    // Checks one option and, with a target, applies it there; true when the name is known.
    virtual bool acceptOption(const util::String& name, const util::String& value, void* target) = 0;
    virtual ~BaseAgentOptions();
    // Sets the applied flag; offers every active entry the pending set lacks, then every
    // pending entry, to acceptOption with the target.
    virtual void applyAll(void* target);

    BaseAgentOptions(const BaseAgentOptions&) = delete;
    BaseAgentOptions& operator=(const BaseAgentOptions&) = delete;

    // False, with no effect, when name lacks the prefix (case-sensitive). Otherwise logs the
    // option, stores the value as pending when acceptOption (without target) takes it, and
    // answers true whether it did or not. Never throws for bad input.
    bool setDebugOption(const util::String& name, const util::String& value);

    // The active set becomes a copy of the pending set; the pending set keeps its entries.
    void commit();

    // Brings the pending set in line with a property set from the collector: a pending name
    // the incoming set lacks falls back to its active value (or goes, when it has none); an
    // incoming prefixed name whose value differs from the pending one is set.
    void applyProperties(const util::Properties& incoming);

    util::Properties& getPendingProperties() { return pending_; }
    const util::Properties& getPendingProperties() const { return pending_; }
    util::Properties& getActiveProperties() { return active_; }
    const util::Properties& getActiveProperties() const { return active_; }
    const util::String& getPrefix() const { return prefix_; }
    bool isApplied() const { return applied_; }

    // The word the option message puts before "agent debug option": empty in the agent
    // libraries, "bootstrap " in the bootstrap library.
    void setOrigin(const util::String& origin) { origin_ = origin; }
    const util::String& getOrigin() const { return origin_; }

protected:
    util::Log* getLog() const { return log_; }

private:
    util::Properties pending_;
    util::Properties active_;
    util::String prefix_;
    util::Log* log_;
    bool applied_;
    util::String origin_;
};

#endif
