/*
 * Checks how db::sql handles connections against a StoreTest store: cached statements are reused
 * and reset, no read snapshot lingers between uses, a writer waits on a busy lock, and errors are
 * worded as shown.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "store/settings.hpp"
#include "store/sql.hpp"
#include "store_fixture.hpp"

namespace ovt::testing {
namespace {

using namespace std::chrono_literals;
using SqlTest = StoreTest;

TEST_F(SqlTest, AStatementIsPreparedOncePerConnectionAndResetAfterEachUse) {
    ASSERT_TRUE(db::save_setting(pool(), "currency", "EUR"));
    auto conn = pool().acquire().value();
    // StatementCache::of gives the cache attached to a pooled connection; the plain connection
    // opened below has none.
    auto* cache = db::sql::StatementCache::of(conn.db());
    ASSERT_NE(cache, nullptr);
    const char* text = "SELECT value FROM settings WHERE key = ?";
    const SQLite::Statement* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        db::sql::Prepared st(conn.db(), text);
        if (!first) first = &*st;
        // Each pass gets the same cached statement back, even though the previous pass left a row
        // unread.
        EXPECT_EQ(&*st, first);  // the kept statement, not a new one
        st->bind(1, "currency");
        ASSERT_TRUE(st->executeStep());
        EXPECT_EQ(st->getColumn(0).getString(), "EUR");
        // Left with a row pending: the next use still starts afresh, unbound.
    }
    {
        // Taken twice at once: the second use gets a statement of its own.
        db::sql::Prepared outer(conn.db(), text);
        // While outer still holds the cached statement, inner must get a separate one.
        db::sql::Prepared inner(conn.db(), text);
        EXPECT_NE(&*inner, &*outer);
        inner->bind(1, "missing");
        EXPECT_FALSE(inner->executeStep());
    }
    const std::size_t kept = cache->size();
    {
        db::sql::Prepared st(conn.db(), text);
        // Nothing is bound here, so the parameter is NULL and equals no key. A row here would mean
        // the "missing" binding survived.
        EXPECT_FALSE(st->executeStep());  // the earlier binding was cleared
    }
    // Using the statement again after the nested block adds nothing to the cache.
    EXPECT_EQ(cache->size(), kept);
    // A plain connection has no cache and still works.
    auto plain = raw();
    EXPECT_EQ(db::sql::StatementCache::of(plain), nullptr);
    db::sql::Prepared once(plain, text);
    once->bind(1, "currency");
    EXPECT_TRUE(once->executeStep());
}

TEST_F(SqlTest, AKeptStatementHoldsNoReadSnapshotBetweenUses) {
    ASSERT_TRUE(db::save_setting(pool(), "k", "1"));
    ASSERT_EQ(db::get_setting(pool(), "k").value(), "1");
    {
        auto other = raw();
        // Another connection writes right after a cached read. If the kept statement held its read
        // open, the next get_setting would still see "1".
        other.exec("UPDATE settings SET value = '2' WHERE key = 'k'");
    }
    EXPECT_EQ(db::get_setting(pool(), "k").value(), "2");
}

TEST_F(SqlTest, AWriterWaitsForAnotherInsteadOfAnsweringLocked) {
    auto blocker = raw();
    // BEGIN IMMEDIATE takes the write lock, so save_setting must block for at least 200 ms and
    // then succeed after COMMIT, rather than fail as locked.
    blocker.exec("BEGIN IMMEDIATE");
    auto save = std::async(std::launch::async, [&] { return db::save_setting(pool(), "currency", "USD"); });
    EXPECT_EQ(save.wait_for(200ms), std::future_status::timeout);
    blocker.exec("COMMIT");
    ASSERT_EQ(save.wait_for(10s), std::future_status::ready);
    const auto saved = save.get();
    EXPECT_TRUE(saved) << saved.error();
}

TEST_F(SqlTest, AFullStoreAnswersASentenceNamingTheFileAndTheCause) {
    const auto filled = db::sql::with_connection(pool(), [](SQLite::Database& db) {
        // max_page_count is pinned to the current page count, so the file cannot grow and the
        // 4096-byte blob inserts must fail.
        db.exec("PRAGMA max_page_count = " + std::to_string(db.execAndGet("PRAGMA page_count").getInt()));
        db.exec("CREATE TABLE filler (x)");
        for (int i = 0; i < 1000; ++i) db.exec("INSERT INTO filler VALUES (randomblob(4096))");
    });
    ASSERT_FALSE(filled);
    EXPECT_EQ(filled.error(), "The store could not read or write its file (" + path().string() +
                                  "): the disk is full (database or disk is full).");
    // Faults of one statement keep the engine's text.
    const auto bad = db::sql::with_connection(pool(), [](SQLite::Database& db) { db.exec("SELECT * FROM nowhere"); });
    EXPECT_EQ(bad.error(), "no such table: nowhere");
}

}  // namespace
}  // namespace ovt::testing
