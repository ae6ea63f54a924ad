/*
 * Keeps key-value settings, the machine id and the audit journal in the settings and audit_logs
 * tables. Each public call borrows one pooled connection through sql::with_connection. Values of
 * secret settings pass through secrets::seal on write and secrets::open on read. The exception is
 * the empty string, which is stored and returned as it is. read_setting and write_setting work on
 * a connection they are given, so single and batched calls share them.
 */
#include "store/settings.hpp"

#include <fmt/format.h>

#include "store/secrets.hpp"
#include "store/sql.hpp"

namespace ovt::db {

namespace {

constexpr const char* kMachineIdKey = "machine_id";

std::string read_setting(SQLite::Database& db, std::string_view key) {
    sql::Prepared prepared(db, "SELECT value FROM settings WHERE key = ?");
    SQLite::Statement& st = *prepared;
    sql::bind_text(st, 1, key);
    // No row gives "", the same result as a stored empty value.
    if (!st.executeStep()) return {};
    sql::Row row(st);
    if (row.type("value") != SQLITE_TEXT) return {};  // NULL, or a value the store never writes
    return row.text("value");
}

}  // namespace

std::string get_setting_or(const Pool& pool, std::string_view key, std::string_view fallback) {
    auto value = get_setting(pool, key);
    // Only a failed read falls back; a key that was never saved gives "" here, not `fallback`.
    return value ? std::move(*value) : std::string(fallback);
}

namespace {

// A stored value as callers see it: a sealed one opened.
std::string opened(std::string_view key, std::string value) {
    // write_setting never seals an empty value, so opening is skipped for it.
    if (!value.empty() && secrets::is_secret_setting(key)) value = secrets::open(value);
    return value;
}

std::string read_opened_setting(SQLite::Database& db, std::string_view key) { return opened(key, read_setting(db, key)); }

}  // namespace

Result<std::string> get_setting(const Pool& pool, std::string_view key) {
    return sql::with_connection(pool, [&](SQLite::Database& db) { return read_opened_setting(db, key); });
}

Result<std::vector<std::string>> get_settings(const Pool& pool, const std::vector<std::string_view>& keys) {
    // An empty list returns before any connection is taken.
    if (keys.empty()) return std::vector<std::string>{};
    // One statement, so one read transaction (each takes file locks).
    std::string text = "SELECT key, value FROM settings WHERE key IN (?";
    // One placeholder is added per key; for example, three keys give "IN (?, ?, ?)". Each distinct
    // count is a different text, so it becomes a different cached statement.
    for (std::size_t i = 1; i < keys.size(); ++i) text += ", ?";
    text += ')';
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        sql::Prepared prepared(db, text);
        SQLite::Statement& st = *prepared;
        for (std::size_t i = 0; i < keys.size(); ++i) sql::bind_text(st, static_cast<int>(i + 1), keys[i]);
        std::vector<std::string> values(keys.size());
        const sql::Row row(st);
        while (st.executeStep()) {
            if (row.type("value") != SQLITE_TEXT) continue;  // NULL, or a value the store never writes
            const std::string key = row.text("key");
            // Matching by key fills every position that asks for it, so a key given twice gets its
            // value twice; a key with no row keeps "".
            for (std::size_t i = 0; i < keys.size(); ++i)
                if (keys[i] == key) values[i] = row.text("value");
        }
        // Values are opened only after stepping ends; a failed open throws, and with_connection
        // turns that into the returned error.
        for (std::size_t i = 0; i < keys.size(); ++i) values[i] = opened(keys[i], std::move(values[i]));
        return values;
    });
}

namespace {

void write_setting(SQLite::Database& db, std::string_view key, std::string_view value) {
    // An empty value is stored plain even for a secret key, which matches the check in opened.
    const std::string stored =
        secrets::is_secret_setting(key) && !value.empty() ? secrets::seal(value) : std::string(value);
    sql::Prepared prepared(db, "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
    SQLite::Statement& st = *prepared;
    sql::bind_text(st, 1, key);
    sql::bind_text(st, 2, stored);
    st.exec();
}

}  // namespace

Status save_setting(const Pool& pool, std::string_view key, std::string_view value) {
    return sql::with_connection(pool, [&](SQLite::Database& db) { write_setting(db, key, value); });
}

Status save_settings(const Pool& pool, const std::vector<std::pair<std::string, std::string>>& values) {
    // An empty list succeeds without taking a connection or opening a transaction.
    if (values.empty()) return {};
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        // If any write throws, tx is dropped uncommitted and its destructor rolls back the writes
        // already made.
        sql::Transaction tx(db);
        for (const auto& [key, value] : values) write_setting(db, key, value);
        tx.commit();
    });
}

Result<std::string> get_or_create_machine_id(const Pool& pool) {
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        std::string id = read_setting(db, kMachineIdKey);
        // An id already saved is returned without any write.
        if (!id.empty()) return id;
        // Only one id is ever kept, even when two callers get here at once.
        sql::Prepared prepared(db,
                               "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE "
                               "SET value = excluded.value WHERE settings.value IS NULL OR settings.value = ''");
        SQLite::Statement& st = *prepared;
        sql::bind_text(st, 1, kMachineIdKey);
        sql::bind_text(st, 2, sql::new_uuid());
        st.exec();
        // The update fires only over a NULL or empty value, so an id that another caller saved
        // first is kept and this uuid is discarded. Reading again returns whichever id won.
        id = read_setting(db, kMachineIdKey);
        if (id.empty()) throw sql::Failure("the machine id could not be read back after it was saved");
        return id;
    });
}

namespace detail {

// Takes a connection instead of a pool, so an operation already holding one, possibly inside a
// transaction, can add its entry there.
void insert_audit_log(SQLite::Database& db, std::string_view action, std::string_view target,
                      std::string_view details, std::int64_t created_at) {
    sql::Prepared prepared(db, "INSERT INTO audit_logs (action, target, details, created_at) VALUES (?, ?, ?, ?)");
    SQLite::Statement& st = *prepared;
    sql::bind_text(st, 1, action);
    sql::bind_text(st, 2, target);
    sql::bind_text(st, 3, details);
    st.bind(4, created_at);
    st.exec();
}

}  // namespace detail

Status record_audit_log(const Pool& pool, std::string_view action, std::string_view target, std::string_view details) {
    // The time is read before a connection is acquired, so waiting for the pool does not shift the
    // entry's timestamp.
    const std::int64_t now = sql::now_unix();
    return sql::with_connection(
        pool, [&](SQLite::Database& db) { detail::insert_audit_log(db, action, target, details, now); });
}

Result<std::vector<AuditLog>> get_audit_logs(const Pool& pool, std::optional<std::int64_t> date_from,
                                             std::optional<std::int64_t> date_to, std::int64_t limit,
                                             std::int64_t offset) {
    // "WHERE 1=1" lets each optional bound be appended the same way, with AND.
    std::string statement = "SELECT * FROM audit_logs WHERE 1=1";
    if (date_from) statement += fmt::format(" AND created_at >= {}", *date_from);
    if (date_to) statement += fmt::format(" AND created_at <= {}", *date_to);
    // Bounds, limit and offset are integers formatted into the text, so each combination is a
    // distinct statement. That is why it is prepared directly below rather than through Prepared,
    // which is meant for fixed texts.
    statement += fmt::format(" ORDER BY created_at DESC, id DESC LIMIT {} OFFSET {}", limit, offset);
    return sql::with_connection(pool, [&](SQLite::Database& db) {
        SQLite::Statement st(db, statement);
        std::vector<AuditLog> logs;
        const sql::Row row(st);
        while (st.executeStep()) {
            // A NULL in details stays nullopt; the other columns are read as required fields.
            logs.push_back({row.integer("id"), row.text("action"), row.text("target"), row.opt_text("details"),
                            row.integer("created_at")});
        }
        return logs;
    });
}

Status clear_audit_logs(const Pool& pool) {
    return sql::with_connection(pool, [](SQLite::Database& db) { db.exec("DELETE FROM audit_logs"); });
}

}  // namespace ovt::db
