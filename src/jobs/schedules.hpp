#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "jobs/queue.hpp"
#include "model/wire/requests.hpp"
#include "util/result.hpp"

// Schedules: stored scan requests with a first due time and an optional
// repeat, held in memory and saved whole after every change.
namespace ovt::jobs {

inline constexpr std::string_view kScheduleNotFound = "schedule_id not found";

// a + b and a * b, saturating at the 64-bit signed bounds.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);

// The schedule a create request makes at `now`, or the 400 text
// (the scan request's check first, then "interval_minutes must be > 0").
Result<ApiSchedule> make_schedule(const ApiScheduleRequest& request, std::int64_t now);

// Saves the whole set; saves run one at a time, each copying the set as it
// stands, so the latest change always reaches the store.
Status persist_schedules_to_db(const JobContext& ctx);

}  // namespace ovt::jobs

namespace ovt::schedule_runtime {

// The stored set by id (a later record of the same id wins); see db::load_api_schedules.
Result<std::unordered_map<std::string, ApiSchedule>> load_schedules_from_db(const std::filesystem::path& db_path);
Status persist_schedules_to_db(const std::filesystem::path& db_path, const std::vector<ApiSchedule>& schedules);

}  // namespace ovt::schedule_runtime

namespace ovt::local_api_runtime {

// Copies sorted by `created_at`, oldest first (stable).
std::vector<ApiSchedule> list_schedules_sorted(const jobs::ScheduleSet::Map& schedules);
bool remove_schedule(jobs::ScheduleSet::Map& schedules, const std::string& id);

}  // namespace ovt::local_api_runtime
