// The per-thread registry of database connections: records by key, the thread's last
// connection, what a request end drops and the pool ids that outlive it.
#include <gtest/gtest.h>

#include <string>

#include "technology/php/common/ConnectionPoolContainer.h"

namespace {

using Key = ConnectionPoolContainer::Key;

// Only the host, database, user and type are set; every other field keeps the initial value
// checked in the next test.
conn_params_t connection(const char* host, const char* database = "shop", const char* user = "app",
                         const char* type = "MySQL") {
    conn_params_t c;
    c.dbHost = host;
    c.dbName = database;
    c.username = user;
    c.dbType = type;
    return c;
}

TEST(ConnectionPoolContainerTest, AFreshRecordHasTheInitialValues) {
    const conn_params_t c;
    EXPECT_EQ(-1, c.id);
    EXPECT_EQ("Unknown", std::string(c.dbType.c_str()));
    EXPECT_EQ(-1, c.port);
    EXPECT_FALSE(c.complete);
    EXPECT_FALSE(c.announced);
    EXPECT_EQ("id=-1, dbHost=, dbName=, dbType=Unknown, dbUrl='', username=", std::string(c.toString().c_str()));
}

TEST(ConnectionPoolContainerTest, ACopyHoldsItsOwnTextsAndStatements) {
    // b is copied from a before a changes, so b must keep "db1" and "SELECT 1".
    conn_params_t a = connection("db1");
    a.queryNames.put("s1", "SELECT 1");
    conn_params_t b(a);
    a.dbHost = "db2";
    a.queryNames.put("s1", "SELECT 2");
    EXPECT_EQ("db1", std::string(b.dbHost.c_str()));
    ASSERT_NE(nullptr, b.queryNames.get("s1"));
    EXPECT_EQ("SELECT 1", std::string(b.queryNames.get("s1")->c_str()));
}

TEST(ConnectionPoolContainerTest, PutGetAndTheLastConnection) {
    ConnectionPoolContainer registry;
    // get(key, fallback): a known key returns its record. NO_KEY or an unknown key returns the
    // last connection, but only when fallback is true.
    EXPECT_EQ(nullptr, registry.get(7, true)) << "no last connection at first";
    // The third argument makes this record the last connection.
    conn_params_t* first = registry.put(7, connection("db1"), true);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, registry.get(7, false));
    EXPECT_EQ(first, registry.get(ConnectionPoolContainer::NO_KEY, true));
    EXPECT_EQ(nullptr, registry.get(ConnectionPoolContainer::NO_KEY, false));
    EXPECT_EQ(first, registry.get(99, true)) << "an unknown key falls back when asked to";
    EXPECT_EQ(nullptr, registry.get(99, false));

    conn_params_t* second = registry.put(8, connection("db2"), false);
    EXPECT_EQ(first, registry.get(ConnectionPoolContainer::NO_KEY, true)) << "not made the last one";
    // Replacing the last connection's record keeps it the last connection.
    conn_params_t* replaced = registry.put(7, connection("db3"), false);
    EXPECT_EQ("db3", std::string(registry.get(ConnectionPoolContainer::NO_KEY, true)->dbHost.c_str()));
    // Key 0 gives the same result as NO_KEY here; the remove cases below also use 0 as "no key".
    EXPECT_EQ(replaced, registry.get(0, true));
    // A record put from the registry's own entry is copied before that entry goes.
    registry.put(8, *second, true);
    EXPECT_EQ("db2", std::string(registry.get(0, true)->dbHost.c_str()));
    // Putting under NO_KEY stores nothing and returns null; the size stays 2, from keys 7 and 8.
    EXPECT_EQ(nullptr, registry.put(ConnectionPoolContainer::NO_KEY, connection("x"), true));
    EXPECT_EQ(2u, registry.size());
}

TEST(ConnectionPoolContainerTest, RemoveForgetsTheLastConnectionWithItsEntry) {
    struct Case {
        const char* what;
        Key key;
        bool forgetLast;
        size_t left;
        bool lastLeft;
    };
    const Case cases[] = {
        {"the last key", 1, false, 1, false},
        {"another key", 2, false, 1, true},
        {"no key, forgetting the last", 0, true, 1, false},
        {"another key, forgetting the last too", 2, true, 0, false},
        {"no key, keeping the last", 0, false, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In each case key 1 is the last connection. For example, remove(2, true) drops key 2 and
        // also the last connection's entry, key 1, leaving 0 entries. remove(0, true) drops only
        // key 1's entry, leaving key 2.
        ConnectionPoolContainer registry;
        registry.put(2, connection("db2"), false);
        registry.put(1, connection("db1"), true);
        registry.remove(c.key, c.forgetLast);
        EXPECT_EQ(c.left, registry.size());
        EXPECT_EQ(c.lastLeft, registry.get(0, true) != nullptr);
    }
}

TEST(ConnectionPoolContainerTest, TheRequestEndDropsConnectionsButKeepsTheirPoolIds) {
    ConnectionPoolContainer registry;
    conn_params_t* c = registry.put(1, connection("db1"), true);
    // Pool ids live in a map separate from the connection records.
    const apr_int32_t id = registry.idFor(*c);
    // Empties the records and forgets the last connection, but the id map survives, so the same
    // connection gets the same id back.
    registry.clearConnections();
    EXPECT_EQ(0u, registry.size());
    EXPECT_EQ(nullptr, registry.get(1, true));
    EXPECT_EQ(1u, registry.idCount());
    EXPECT_EQ(id, registry.idFor(connection("db1")));
}

TEST(ConnectionPoolContainerTest, EquivalentConnectionsShareTheirPoolId) {
    ConnectionPoolContainer registry;
    conn_params_t a = connection("db1");
    conn_params_t samePlace = connection("db1");
    samePlace.port = 3307;
    samePlace.dbUrl = "other text";
    // The id depends on the host, database, user and type: changing any one of them gives a new
    // id.
    const apr_int32_t id = registry.idFor(a);
    EXPECT_GT(id, 0);
    EXPECT_EQ(id, registry.idFor(samePlace)) << "port and connect text take no part";
    for (const conn_params_t& other : {connection("db2"), connection("db1", "crm"), connection("db1", "shop", "root"),
                                       connection("db1", "shop", "app", "PostgreSQL")}) {
        EXPECT_NE(id, registry.idFor(other)) << other.toString().c_str();
    }
    // Another thread's registry numbers on from the same process-wide counter.
    ConnectionPoolContainer otherThread;
    // Ids come from a counter shared across registries, so a new registry never reuses an id
    // already handed out.
    EXPECT_GT(otherThread.idFor(a), id);
}

TEST(ConnectionPoolContainerTest, TheIdMapIsEmptiedOnlyAfterItHoldsMoreThanItsLimit) {
    ConnectionPoolContainer registry;
    const apr_int32_t first = registry.idFor(connection("host0"));
    // host0 plus ID_MAP_LIMIT more makes ID_MAP_LIMIT + 1 entries; the map is only emptied when a
    // new connection arrives after that.
    for (size_t i = 1; i <= ConnectionPoolContainer::ID_MAP_LIMIT; ++i) {
        registry.idFor(connection(("host" + std::to_string(i)).c_str()));
    }
    EXPECT_EQ(ConnectionPoolContainer::ID_MAP_LIMIT + 1, registry.idCount()) << "the 1001st still gets added";
    EXPECT_EQ(first, registry.idFor(connection("host0")));
    registry.idFor(connection("one more"));
    // The map was emptied and then the new connection was added, which leaves a count of 1.
    EXPECT_EQ(1u, registry.idCount());
    EXPECT_NE(first, registry.idFor(connection("host0"))) << "a connection seen before gets a new id";
}

TEST(ConnectionPoolContainerTest, TheTextFormShowsEveryEntryAndTheLastConnection) {
    ConnectionPoolContainer registry;
    // "Back door entry" shows the last connection, and "[empty]" means there is none.
    EXPECT_EQ("ConnectionPoolContainer:\nBack door entry:\n[empty]", std::string(registry.toString().c_str()));
    // Keys print in hexadecimal, so key 0x10 appears as "key:0x10".
    registry.put(0x10, connection("db1"), true);
    const std::string text = registry.toString().c_str();
    EXPECT_EQ("ConnectionPoolContainer:\n[key:0x10; val:id=-1, dbHost=db1, dbName=shop, dbType=MySQL, dbUrl='', "
              "username=app]\nBack door entry:\n[key:0x10; val:id=-1, dbHost=db1, dbName=shop, dbType=MySQL, "
              "dbUrl='', username=app]",
              text);
}

}  // namespace
