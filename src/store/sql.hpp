#pragma once

// Helpers the store's operations share: running one operation on a pooled
// connection, transactions, binding optional values and reading rows by
// column name. Not for use outside src/store.

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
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

// Runs `body(db)` on a connection of the pool; any exception becomes the
// error text. `body` returns the value of the operation (or nothing).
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
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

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
