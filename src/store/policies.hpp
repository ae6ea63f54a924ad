#pragma once

#include <string_view>
#include <vector>

#include "model/policy.hpp"
#include "store/pool.hpp"
#include "util/result.hpp"

namespace SQLite {
class Database;
}

namespace ovt::db {

// Highest priority first (ties by id). A policy whose stored conditions do
// not read is left out, and logged.
Result<std::vector<models::Policy>> list_policies(const Pool& pool);
// Insert or replace by id, conditions as their JSON array text.
Status save_policy(const Pool& pool, const models::Policy& policy);
Status delete_policy(const Pool& pool, std::string_view id);

// The two built-in policies, with new ids.
std::vector<models::Policy> default_policies();
// Saves the two built-in policies when the policy table is empty; the count
// and the saves run in one transaction, so racing first openings seed once.
Status seed_default_policies(const Pool& pool);

namespace detail {
void save_policy(SQLite::Database& db, const models::Policy& policy);
// Inside the caller's transaction.
void seed_default_policies(SQLite::Database& db);
}  // namespace detail

}  // namespace ovt::db
