#pragma once

// Helpers the store's operations share: running one operation on a pooled
// connection, statements prepared once per connection, transactions, binding
// optional values and reading rows by column name. Not for use outside src/store.

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "store/pool.hpp"
#include "util/result.hpp"

namespace ovt::db::sql {

// A failure inside an operation; its text reaches the caller unchanged.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Why the database file at `path` failed with the engine's result code, in
// plain words ("its folder is read-only", "the disk is full", ...). Folder and
// file are looked at when the code alone does not tell.
std::string storage_failure_cause(const std::filesystem::path& path, int code);
// Whether a result code means the file itself cannot be read or written
// (read-only, missing, damaged, full, failing disk), as opposed to a fault of
// one statement.
bool is_storage_failure(int code);
// "The store could not be opened (<path>): <cause> (<engine text>)."
std::string open_failure_text(const std::filesystem::path& path, int code, std::string_view engine_text);
// "The store could not read or write its file (<path>): <cause> (<engine text>)."
std::string use_failure_text(const std::filesystem::path& path, int code, std::string_view engine_text);

// Runs `body(db)` on a connection of the pool; any exception becomes the
// error text, a storage failure the sentence of use_failure_text. `body`
// returns the value of the operation (or nothing).
template <class F>
auto with_connection(const Pool& pool, F&& body) -> Result<std::invoke_result_t<F, SQLite::Database&>> {
    using T = std::invoke_result_t<F, SQLite::Database&>;
    auto conn = pool.acquire();
    if (!conn) return fail(conn.error());
    try {
        if constexpr (std::is_void_v<T>) {
            body(conn->db());
            return {};
        } else {
            return body(conn->db());
        }
    } catch (const SQLite::Exception& e) {
        if (is_storage_failure(e.getErrorCode())) return fail(use_failure_text(pool.path(), e.getErrorCode(), e.what()));
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// The statements a connection keeps prepared, by their SQL text (at most
// kCapacity; beyond that a statement is prepared for one use). Used by one
// thread at a time: the one holding the connection.
class StatementCache {
public:
    static constexpr std::size_t kCapacity = 64;

    // Registers itself as the cache of `db` until it is dropped, which must
    // happen before `db` closes.
    explicit StatementCache(SQLite::Database& db);
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The cache of a pooled connection; null for any other.
    static StatementCache* of(const SQLite::Database& db);

    // The kept statement for `text`, prepared on first use; null when it is
    // in use already or the cache is full.
    SQLite::Statement* take(std::string_view text);
    // Reset and unbound, ready for the next taker.
    void give_back(SQLite::Statement* statement) noexcept;

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::unique_ptr<SQLite::Statement> statement;
        bool in_use = false;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    SQLite::Database& db_;
    std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
};

// A statement for one use within an operation: the connection's kept one
// when it has it free, else one prepared now. Bind, step and read it as
// usual; when this is dropped the kept statement is reset for the next use.
// For statements with a fixed text (values are bound, never formatted in).
class Prepared {
public:
    Prepared(SQLite::Database& db, std::string_view text);
    ~Prepared();
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    SQLite::Statement& operator*() const { return *statement_; }
    SQLite::Statement* operator->() const { return statement_; }

private:
    StatementCache* cache_ = nullptr;
    std::optional<SQLite::Statement> own_;
    SQLite::Statement* statement_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(SQLite::Database& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    SQLite::Database& db_;
    bool open_ = true;
};

void bind_text(SQLite::Statement& st, int index, std::string_view value);
void bind_opt(SQLite::Statement& st, int index, const std::optional<std::string>& value);
void bind_opt(SQLite::Statement& st, int index, const std::optional<std::int64_t>& value);
void bind_opt(SQLite::Statement& st, int index, const std::optional<double>& value);
void bind_flag(SQLite::Statement& st, int index, bool value);

// Reads the current row of a statement by column name. NULL in a required
// field gives "", 0 or false; a value of another storage class, or a column
// the result does not have, throws Failure.
class Row {
public:
    explicit Row(SQLite::Statement& st);

    std::string text(const char* name) const;
    std::optional<std::string> opt_text(const char* name) const;
    std::int64_t integer(const char* name) const;
    std::optional<std::int64_t> opt_integer(const char* name) const;
    double real(const char* name) const;
    std::optional<double> opt_real(const char* name) const;
    bool flag(const char* name) const;

    // Whether the column holds NULL (for columns read tolerantly).
    int type(const char* name) const;

private:
    int index(const char* name) const;
    SQLite::Statement& st_;
    std::unordered_map<std::string, int> columns_;
};

// The current time in whole Unix seconds, read once per operation.
std::int64_t now_unix();

// A new lower-case hyphenated version-4 UUID.
std::string new_uuid();

// The first row's first column as a 64-bit integer (for COUNT queries).
std::int64_t query_count(SQLite::Database& db, const char* statement, const char* column);

}  // namespace ovt::db::sql
