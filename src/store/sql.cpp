#include "store/sql.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "platform/clock.hpp"
#include "platform/uuid.hpp"

namespace ovt::db::sql {

Transaction::Transaction(SQLite::Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    if (open_) db_.tryExec("ROLLBACK");
}

void Transaction::commit() {
    db_.exec("COMMIT");
    open_ = false;
}

void bind_text(SQLite::Statement& st, int index, std::string_view value) { st.bind(index, std::string(value)); }

void bind_opt(SQLite::Statement& st, int index, const std::optional<std::string>& value) {
    if (value) bind_text(st, index, *value);
    else st.bind(index);
}

void bind_opt(SQLite::Statement& st, int index, const std::optional<std::int64_t>& value) {
    if (value) st.bind(index, *value);
    else st.bind(index);
}

void bind_opt(SQLite::Statement& st, int index, const std::optional<double>& value) {
    if (value) st.bind(index, *value);
    else st.bind(index);
}

void bind_flag(SQLite::Statement& st, int index, bool value) { st.bind(index, value ? 1 : 0); }

namespace {

const char* storage_class(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

[[noreturn]] void mismatch(const char* name, int type, const char* wanted) {
    throw Failure(fmt::format("column \"{}\" holds a {} value where {} was expected", name, storage_class(type), wanted));
}

}  // namespace

Row::Row(SQLite::Statement& st) : st_(st) {
    const int n = st.getColumnCount();
    for (int i = 0; i < n; ++i) columns_.emplace(st.getColumnName(i), i);
}

int Row::index(const char* name) const {
    auto it = columns_.find(name);
    if (it == columns_.end()) throw Failure(fmt::format("no column named \"{}\" in the result", name));
    return it->second;
}

int Row::type(const char* name) const { return st_.getColumn(index(name)).getType(); }

std::optional<std::string> Row::opt_text(const char* name) const {
    const SQLite::Column c = st_.getColumn(index(name));
    const int t = c.getType();
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_TEXT) mismatch(name, t, "TEXT");
    const char* p = c.getText();
    return std::string(p, static_cast<std::size_t>(c.getBytes()));
}

std::string Row::text(const char* name) const { return opt_text(name).value_or(std::string()); }

std::optional<std::int64_t> Row::opt_integer(const char* name) const {
    const SQLite::Column c = st_.getColumn(index(name));
    const int t = c.getType();
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_INTEGER) mismatch(name, t, "INTEGER");
    return c.getInt64();
}

std::int64_t Row::integer(const char* name) const { return opt_integer(name).value_or(0); }

std::optional<double> Row::opt_real(const char* name) const {
    const SQLite::Column c = st_.getColumn(index(name));
    const int t = c.getType();
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) mismatch(name, t, "REAL");
    return c.getDouble();
}

double Row::real(const char* name) const { return opt_real(name).value_or(0.0); }

bool Row::flag(const char* name) const { return integer(name) != 0; }

std::int64_t now_unix() {
    const std::int64_t secs = platform::now_unix();
    return secs < 0 ? 0 : secs;
}

std::string new_uuid() { return platform::new_uuid_v4(); }

std::int64_t query_count(SQLite::Database& db, const char* statement, const char* column) {
    SQLite::Statement st(db, statement);
    if (!st.executeStep()) throw Failure("the count returned no row");
    return Row(st).integer(column);
}

}  // namespace ovt::db::sql
