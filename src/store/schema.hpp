#pragma once

#include <span>

namespace SQLite {
class Database;
}

namespace ovt::db::schema {

// The 18 CREATE TABLE IF NOT EXISTS statements, in creation order.
std::span<const char* const> create_statements();

// A column that older stores may lack, with the statement that adds it.
struct AddedColumn {
    const char* table;
    const char* column;
    const char* statement;
};
std::span<const AddedColumn> added_columns();

// CREATE INDEX IF NOT EXISTS statements for what the operations filter or sort by.
std::span<const char* const> index_statements();

// Creates the tables, adds the columns an older store lacks (found with
// PRAGMA table_info) and creates the indexes; throws on any failure.
// Runs inside the caller's transaction.
void apply(SQLite::Database& db);

}  // namespace ovt::db::schema
