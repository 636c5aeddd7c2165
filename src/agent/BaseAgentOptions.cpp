/*
 * Keeps one group of prefixed agent options as a pending set and an active set of
 * util::Properties. setDebugOption filters by prefix, asks the subclass's acceptOption without a
 * target and records accepted values as pending. commit copies pending into active, applyAll
 * offers the merged sets to acceptOption with a real target, and applyProperties reconciles the
 * pending set with an incoming property set by calling setDebugOption again, so every change
 * passes the same check and log.
 */
#include "agent/BaseAgentOptions.h"

#include "util/ArrayList.h"
#include "util/AutoLock.h"
#include "util/Log.h"

// Both sets start empty, and applied_ stays false until the first applyAll.
BaseAgentOptions::BaseAgentOptions(util::Log* log, const util::String& prefix)
    : pending_(nullptr, "Property_Properties"),
      active_(nullptr, "Property_Properties"),
      prefix_(prefix),
      log_(log),
      applied_(false),
      origin_() {}

BaseAgentOptions::~BaseAgentOptions() = default;

bool BaseAgentOptions::setDebugOption(const util::String& name, const util::String& value) {
    // With prefix "debug", "debugFoo" goes on while "optionFoo" returns false and nothing is
    // logged or stored.
    if (!name.startsWith(prefix_)) {
        return false;
    }
    try {
        if (log_ != nullptr && log_->isEnabled(util::Log::INFO)) {
            log_->log(util::Log::INFO, "[AgentOptions] %sagent debug option: %s=%s", origin_.c_str(), name.c_str(),
                      value.c_str());
        }
        // The null target makes acceptOption only judge the option; a rejected value is logged but
        // not stored, and the call still answers true.
        if (acceptOption(name, value, nullptr)) {
            pending_.setProperty(name, value);
        }
    } catch (const std::exception&) {
        // A failing check or store leaves the option out; the name still belongs to this group.
    }
    return true;
}

void BaseAgentOptions::commit() {
    // Only the active set's lock is held here; putAll reads the pending set itself.
    util::AutoLock<util::Lock> guard(active_.getLock());
    active_.clear();
    active_.putAll(pending_);
}

void BaseAgentOptions::applyAll(void* target) {
    // The flag is set before any option is offered, so isApplied is true even when acceptOption
    // throws part-way.
    applied_ = true;
    // Names and values are collected first: acceptOption may be a subclass's and must not run
    // while a walk of either table is open.
    util::ArrayList<util::String> names;
    util::ArrayList<util::String> values;
    {
        // Lock order is active, then pending.
        util::AutoLock<util::Lock> activeGuard(active_.getLock());
        util::AutoLock<util::Lock> pendingGuard(pending_.getLock());
        // Active names that pending also holds are skipped, so each name is offered once: active
        // {a=1,b=2} and pending {b=3,c=4} give a=1, then b=3, c=4.
        for (const util::Properties::Entry& entry : active_) {
            if (!pending_.containsKey(entry.key)) {
                names.add(entry.key);
                values.add(entry.value);
            }
        }
        for (const util::Properties::Entry& entry : pending_) {
            names.add(entry.key);
            values.add(entry.value);
        }
    }
    // The result of acceptOption is not used here; unknown names are passed over.
    for (size_t i = 0; i < names.size(); ++i) {
        acceptOption(names[i], values[i], target);
    }
}

void BaseAgentOptions::applyProperties(const util::Properties& incoming) {
    // A snapshot is taken because the loop below removes from and writes to pending_ while it
    // runs.
    util::ArrayList<util::String> pendingNames;
    util::ArrayList<util::String> pendingValues;
    {
        util::AutoLock<util::Lock> guard(pending_.getLock());
        for (const util::Properties::Entry& entry : pending_) {
            pendingNames.add(entry.key);
            pendingValues.add(entry.value);
        }
    }
    for (size_t i = 0; i < pendingNames.size(); ++i) {
        // Names the incoming set still carries are handled in the second pass.
        if (incoming.containsKey(pendingNames[i])) {
            continue;
        }
        const util::String* activeValue = active_.get(pendingNames[i]);
        if (activeValue == nullptr) {
            // A name that was never committed has nothing to fall back to and is dropped.
            pending_.remove(pendingNames[i]);
        } else if (!activeValue->equals(pendingValues[i])) {
            util::String restored = *activeValue;
            // The revert goes through setDebugOption, so it is checked and logged; if acceptOption
            // rejects it, the pending value stays as it was.
            setDebugOption(pendingNames[i], restored);
        }
    }

    util::ArrayList<util::String> incomingNames;
    util::ArrayList<util::String> incomingValues;
    {
        util::AutoLock<util::Lock> guard(incoming.getLock());
        for (const util::Properties::Entry& entry : incoming) {
            // Only names with this group's prefix are taken; the rest belong to other groups.
            if (entry.key.startsWith(prefix_)) {
                incomingNames.add(entry.key);
                incomingValues.add(entry.value);
            }
        }
    }
    for (size_t i = 0; i < incomingNames.size(); ++i) {
        const util::String* pendingValue = pending_.get(incomingNames[i]);
        // A missing pending name compares as empty text, so an incoming empty value for a name not
        // yet pending is not set.
        const util::String current = pendingValue != nullptr ? *pendingValue : util::String();
        if (!current.equals(incomingValues[i])) {
            setDebugOption(incomingNames[i], incomingValues[i]);
        }
    }
}
