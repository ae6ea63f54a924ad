#pragma once

#include <vector>

#include "model/wire/scan_records.hpp"
#include "store/pool.hpp"
#include "util/result.hpp"

// The local API's schedules, kept whole as one JSON array in the setting
// `api_schedules_json`.
namespace ovt::db {

// The stored schedules in array order. A never-saved text is an empty list; a
// store error fails. An element that cannot be read is left out (logged by
// its position only) and the others are kept; the stored text is then copied
// to "api_schedules_json_backup" before the next save replaces it.
Result<std::vector<ApiSchedule>> load_api_schedules(const Pool& pool);
// Replaces the whole stored set.
Status save_api_schedules(const Pool& pool, const std::vector<ApiSchedule>& schedules);

}  // namespace ovt::db
