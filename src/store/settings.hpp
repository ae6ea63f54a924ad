#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/pool.hpp"
#include "store/records.hpp"
#include "util/result.hpp"

namespace SQLite {
class Database;
}

namespace ovt::db {

// The stored value, or "" when the key was never saved or holds NULL.
// Secret settings are opened.
Result<std::string> get_setting(const Pool& pool, std::string_view key);
// The stored value, or `fallback` when the store cannot read it (an unsaved
// key still gives "", which every reader treats as unset).
std::string get_setting_or(const Pool& pool, std::string_view key, std::string_view fallback);
// Several keys through one connection: the values in the order asked, as
// get_setting gives them.
Result<std::vector<std::string>> get_settings(const Pool& pool, const std::vector<std::string_view>& keys);
// Insert or replace; secret settings are sealed.
Status save_setting(const Pool& pool, std::string_view key, std::string_view value);
// The same for several keys in one transaction: all are written or none.
Status save_settings(const Pool& pool, const std::vector<std::pair<std::string, std::string>>& values);
// The installation id, made once per database.
Result<std::string> get_or_create_machine_id(const Pool& pool);

Status record_audit_log(const Pool& pool, std::string_view action, std::string_view target, std::string_view details);
// Newest first (ties by id); bounds inclusive; a negative limit is no limit.
Result<std::vector<AuditLog>> get_audit_logs(const Pool& pool, std::optional<std::int64_t> date_from,
                                             std::optional<std::int64_t> date_to, std::int64_t limit,
                                             std::int64_t offset);
// Empties the journal.
Status clear_audit_logs(const Pool& pool);

namespace detail {
void insert_audit_log(SQLite::Database& db, std::string_view action, std::string_view target,
                      std::string_view details, std::int64_t created_at);
}  // namespace detail

}  // namespace ovt::db
