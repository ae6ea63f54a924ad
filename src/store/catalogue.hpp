#pragma once

#include <vector>

#include "store/pool.hpp"
#include "store/records.hpp"
#include "util/result.hpp"

namespace SQLite {
class Database;
}

namespace ovt::db {

// The built-in scan rule catalogue: 244 rules over 47 provider keys, in
// insertion order.
const std::vector<RuleTemplate>& builtin_scan_rules();

// Inserts the catalogue rows whose id is missing; existing rows stay as they
// are. One transaction.
Status seed_scan_rules(const Pool& pool);

namespace detail {
// The same inside the caller's transaction.
void seed_scan_rules(SQLite::Database& db);
}  // namespace detail

}  // namespace ovt::db
