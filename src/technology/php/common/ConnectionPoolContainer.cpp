/*
 * Keeps one thread's connection records under the sensors' keys, plus a pointer to the last
 * connection for calls that name none. put, get and remove keep last_ either inside connections_
 * or null. The pool-id map survives clearConnections, so an equivalent connection in a later
 * request gets its earlier id. Ids come from one process-wide atomic counter.
 */
#include "technology/php/common/ConnectionPoolContainer.h"

#include <atomic>

namespace {

// Pool ids are unique within the process, whichever thread asks.
std::atomic<apr_int32_t> nextPoolId{1};

util::String keyText(ConnectionPoolContainer::Key key) {
    util::String text;
    text.format("0x%pp", reinterpret_cast<void*>(key));
    return text;
}

}  // namespace

void QueryNamesContainer::put(const util::String& name, const util::String& sql) {
    // operator[] replaces the SQL of a name already stored. Key and value are made with copyOf, as
    // a record copy makes its strings.
    statements_[util::String::copyOf(name)] = util::String::copyOf(sql);
}

const util::String* QueryNamesContainer::get(const util::String& name) const {
    const auto found = statements_.find(name);
    return found != statements_.end() ? &found->second : nullptr;
}

conn_params_t::conn_params_t(const conn_params_t& other)
    : id(other.id),
      dbHost(util::String::copyOf(other.dbHost)),
      dbName(util::String::copyOf(other.dbName)),
      dbType(util::String::copyOf(other.dbType)),
      dbUrl(util::String::copyOf(other.dbUrl)),
      username(util::String::copyOf(other.username)),
      port(other.port),
      complete(other.complete),
      announced(other.announced),
      queryNames(other.queryNames) {}

conn_params_t& conn_params_t::operator=(const conn_params_t& other) {
    if (this != &other) {
        // Fields are taken from a temporary built by the copy constructor, so each string goes
        // through copyOf as in a copy.
        conn_params_t copy(other);
        id = copy.id;
        dbHost = copy.dbHost;
        dbName = copy.dbName;
        dbType = copy.dbType;
        dbUrl = copy.dbUrl;
        username = copy.username;
        port = copy.port;
        complete = copy.complete;
        announced = copy.announced;
        queryNames = copy.queryNames;
    }
    return *this;
}

bool conn_params_t::LessThanCompare::operator()(const conn_params_t& a, const conn_params_t& b) const {
    // Identity ignores id, dbUrl, port and the flags, so records that differ only in port share
    // one pool id.
    int c = a.dbHost.compareTo(b.dbHost);
    if (c == 0) {
        c = a.dbName.compareTo(b.dbName);
    }
    if (c == 0) {
        c = a.dbType.compareTo(b.dbType);
    }
    if (c == 0) {
        c = a.username.compareTo(b.username);
    }
    return c < 0;
}

util::String conn_params_t::toString() const {
    util::String text;
    text.format("id=%d, dbHost=%s, dbName=%s, dbType=%s, dbUrl='%s', username=%s", id, dbHost.c_str(),
                dbName.c_str(), dbType.c_str(), dbUrl.c_str(), username.c_str());
    return text;
}

conn_params_t* ConnectionPoolContainer::put(Key key, const conn_params_t& record, bool makeLast) {
    if (key == NO_KEY) {
        return nullptr;
    }
    conn_params_t copy(record);  // record may be the entry about to go
    // Read before the erase: replacing the last connection's entry keeps it last and moves last_
    // to the new node. Otherwise last_ would point at the destroyed entry.
    const bool wasLast = hasLast_ && lastKey_ == key;
    connections_.erase(key);
    conn_params_t& stored = connections_.emplace(key, copy).first->second;
    if (makeLast || wasLast) {
        hasLast_ = true;
        lastKey_ = key;
        last_ = &stored;
    }
    return &stored;
}

conn_params_t* ConnectionPoolContainer::get(Key key, bool orLast) {
    if (key != NO_KEY) {
        const auto found = connections_.find(key);
        if (found != connections_.end()) {
            return &found->second;
        }
    }
    // last_ itself is null when no last connection is set.
    return orLast ? last_ : nullptr;
}

void ConnectionPoolContainer::forgetLast() {
    hasLast_ = false;
    lastKey_ = NO_KEY;
    last_ = nullptr;
}

void ConnectionPoolContainer::remove(Key key, bool forgetLastConnection) {
    // Example: remove(k, true) while the last key is j erases both j's and k's entries.
    if (forgetLastConnection && hasLast_) {
        connections_.erase(lastKey_);
        forgetLast();
    }
    if (key != NO_KEY) {
        // Erasing the last connection's entry must also forget it, so that last_ does not dangle.
        if (hasLast_ && lastKey_ == key) {
            forgetLast();
        }
        connections_.erase(key);
    }
}

void ConnectionPoolContainer::clearConnections() {
    connections_.clear();
    forgetLast();
}

apr_int32_t ConnectionPoolContainer::idFor(const conn_params_t& record) {
    const auto found = ids_.find(record);
    if (found != ids_.end()) {
        return found->second;
    }
    // The map is emptied once it holds more than 1000 records; connections seen before then get
    // new ids when they are met again.
    if (ids_.size() > ID_MAP_LIMIT) {
        ids_.clear();
    }
    // fetch_add returns the value before the increment, so the first id is 1. Each container keeps
    // its own map, so two containers that meet the same connection each draw a separate id.
    const apr_int32_t id = nextPoolId.fetch_add(1);
    ids_.emplace(record, id);
    return id;
}

util::String ConnectionPoolContainer::toString() const {
    util::String text("ConnectionPoolContainer:");
    for (const auto& entry : connections_) {
        text += "\n[key:";
        text += keyText(entry.first);
        text += "; val:";
        text += entry.second.toString();
        text += "]";
    }
    text += "\nBack door entry:\n";
    if (last_ != nullptr) {
        text += "[key:";
        text += keyText(lastKey_);
        text += "; val:";
        text += last_->toString();
        text += "]";
    } else {
        text += "[empty]";
    }
    return text;
}
