/*
 * Tests the connection pool. Copies of a Pool share one set of connections, capped at five, and an
 * acquire beyond that waits until a connection is returned. A connection returned inside a
 * transaction comes back rolled back, and file paths are never read as SQLite URIs.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <future>

#include "store/pool.hpp"
#include "support/temp_dir.hpp"

namespace ovt::testing {
namespace {

using namespace std::chrono_literals;

// Opening creates one connection. Acquiring five held connections raises the count to five.
TEST(Pool, HandsOutAtMostFiveConnectionsAndSharesThemBetweenCopies) {
    TempDir dir;
    auto opened = db::Pool::open(dir / "pool.db");
    ASSERT_TRUE(opened) << opened.error();
    const db::Pool pool = *opened;
    const db::Pool copy = pool;  // NOLINT: a copy shares the connections
    EXPECT_EQ(copy.open_connections(), 1u);

    std::vector<db::Pool::Connection> held;
    for (int i = 0; i < 5; ++i) held.push_back(std::move(*copy.acquire()));
    EXPECT_EQ(pool.open_connections(), 5u);

    // This acquire is expected to block, not fail, until a connection is returned. It then reuses
    // that connection, so the count stays at five.
    auto waiter = std::async(std::launch::async, [&] { return pool.acquire().has_value(); });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    held.pop_back();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(pool.open_connections(), 5u);
}

// The connection goes back to the pool at the end of the scope with its write transaction still
// open.
TEST(Pool, AConnectionLeftInATransactionComesBackRolledBack) {
    TempDir dir;
    auto pool = db::Pool::open(dir / "tx.db").value();
    {
        auto conn = pool.acquire().value();
        conn->exec("CREATE TABLE t (x)");
        conn->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1);");
    }
    // The insert from the abandoned transaction is gone.
    auto conn = pool.acquire().value();
    EXPECT_EQ(conn->execAndGet("SELECT COUNT(*) FROM t").getInt(), 0);
    conn->exec("INSERT INTO t VALUES (2)");  // no transaction is still open
}

// A relative name is prefixed with "./", so SQLite cannot take "file:" as a URI scheme. An
// absolute path is passed unchanged.
TEST(Pool, PathsAreNeverReadAsUris) {
    EXPECT_EQ(db::sqlite_filename("file:x.db?mode=ro"), "./file:x.db?mode=ro");
    EXPECT_EQ(db::sqlite_filename("/tmp/file:x.db"), "/tmp/file:x.db");
    TempDir dir;
    // The file is created under this literal name, and the "?mode=memory" part does not make an
    // in-memory database.
    const auto p = dir / "file:odd?mode=memory";
    ASSERT_TRUE(db::Pool::open(p));
    EXPECT_TRUE(std::filesystem::exists(p));
}

}  // namespace
}  // namespace ovt::testing
