#ifndef BX_TECHNOLOGY_PHP_COMMON_CONNECTIONPOOLCONTAINER_H
#define BX_TECHNOLOGY_PHP_COMMON_CONNECTIONPOOLCONTAINER_H

#include <apr.h>

#include <cstdint>
#include <map>

#include "util/String.h"

// The named statements of one database connection: statement name -> SQL text.
class QueryNamesContainer {
public:
    virtual ~QueryNamesContainer() = default;

    void put(const util::String& name, const util::String& sql);
    // Null when the name is unknown.
    const util::String* get(const util::String& name) const;
    size_t size() const { return statements_.size(); }

private:
    std::map<util::String, util::String> statements_;
};

// What the database sensors know of one connection. A copy holds strings of its own.
struct conn_params_t {
    apr_int32_t id = -1;  // pool id, given when the connection is announced
    util::String dbHost{""};
    util::String dbName{""};
    util::String dbType{"Unknown"};
    util::String dbUrl{""};  // the connect string (passwords masked); empty for most databases
    util::String username{""};
    apr_int32_t port = -1;   // takes no part in identity
    bool complete = false;   // host, database and user all known
    bool announced = false;  // the connection-pool record went out
    QueryNamesContainer queryNames;

    conn_params_t() = default;
    conn_params_t(const conn_params_t& other);
    conn_params_t& operator=(const conn_params_t& other);

    // Identity for pool ids: host, database, type and user, in natural order.
    struct LessThanCompare {
        bool operator()(const conn_params_t& a, const conn_params_t& b) const;
    };

    util::String toString() const;
};

// One thread's connections, by the key the sensors derive from a call's connection argument
// (a resource number or an object's storage; 0 is no key), the thread's last connection (for
// calls that name none) and the pool ids of the connections seen so far. Pool ids are numbered
// for the whole process and stay the same for an equivalent connection in later requests.
class ConnectionPoolContainer {
public:
    typedef uintptr_t Key;
    static constexpr Key NO_KEY = 0;
    static constexpr size_t ID_MAP_LIMIT = 1000;

    ConnectionPoolContainer() = default;
    ConnectionPoolContainer(const ConnectionPoolContainer&) = delete;
    ConnectionPoolContainer& operator=(const ConnectionPoolContainer&) = delete;

    // Stores a copy of record under key (replacing what the key held) and returns it; makeLast
    // makes it the last connection. Null for no key.
    conn_params_t* put(Key key, const conn_params_t& record, bool makeLast);
    // The record of key; otherwise (also for no key) the last connection when orLast, else null.
    conn_params_t* get(Key key, bool orLast);
    // forgetLast drops the last connection's entry first; then key's entry goes.
    void remove(Key key, bool forgetLast);
    // The request's end: every connection goes, the pool ids stay.
    void clearConnections();
    // The pool id of the record's connection, a new one for a connection not seen before.
    apr_int32_t idFor(const conn_params_t& record);

    size_t size() const { return connections_.size(); }
    size_t idCount() const { return ids_.size(); }
    util::String toString() const;

private:
    void forgetLast();

    std::map<Key, conn_params_t> connections_;
    bool hasLast_ = false;
    Key lastKey_ = NO_KEY;
    conn_params_t* last_ = nullptr;  // an entry of connections_ or null
    std::map<conn_params_t, apr_int32_t, conn_params_t::LessThanCompare> ids_;
};

#endif
