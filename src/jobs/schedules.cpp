/*
 * Builds schedules from create requests and works out their first due time with 64-bit arithmetic
 * that saturates instead of overflowing. It also moves the whole schedule set to and from the
 * database. make_schedule validates the request, picks the due time, and sets next_run_at only on
 * enabled schedules. persist_schedules_to_db copies the set under the read lock and writes all of
 * it through schedule_runtime. The scheduler uses the same saturating helpers to advance repeating
 * schedules.
 */
#include "jobs/schedules.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "model/runtime_helpers.hpp"
#include "platform/uuid.hpp"
#include "store/init.hpp"
#include "store/schedules.hpp"

namespace ovt::jobs {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// First point after `now` of the grid that starts at `base` with `step` spacing.
std::int64_t next_grid_point(std::int64_t base, std::int64_t now, std::int64_t step) {
    // The function is called only with base < now. -kMin cannot be represented, so kMax stands in
    // for it and the subtraction saturates.
    const std::int64_t elapsed = saturating_add(now, base == kMin ? kMax : -base);
    // Example: base 100, now 1000, step 300 gives 900 / 300 + 1 = 4, so the result is 1300. A now
    // that lies exactly on the grid still moves to the next point.
    return saturating_add(base, saturating_mul(elapsed / step + 1, step));
}

}  // namespace

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // An addition can overflow only when both operands have the same sign, so b's sign shows which
    // bound was crossed.
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
    return out;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // When the signs match, the true product is positive; otherwise it is negative.
    if (__builtin_mul_overflow(a, b, &out)) return (a < 0) == (b < 0) ? kMax : kMin;
    return out;
}

Result<ApiSchedule> make_schedule(const ApiScheduleRequest& request, std::int64_t now) {
    if (auto valid = runtime_helpers::validate_scan_request(request.scan); !valid) return fail(std::move(valid.error()));
    // Zero or a negative interval is rejected; an absent interval means a single run.
    if (request.interval_minutes && *request.interval_minutes <= 0) return fail("interval_minutes must be > 0");

    std::int64_t due = now;
    if (request.interval_minutes) {
        const std::int64_t base = request.run_at.value_or(now);
        // A base at or after now is used as it is. A past base moves to the first grid point after
        // now, for example run_at 100, now 1000, 5 minutes gives 1300.
        due = base >= now ? base : next_grid_point(base, now, saturating_mul(*request.interval_minutes, 60));
    } else if (request.run_at && *request.run_at > now) {
        due = *request.run_at;
    }

    ApiSchedule s;
    s.id = platform::new_uuid_v4();
    s.name = request.name.value_or(fmt::format("schedule-{}", now));
    s.enabled = request.enabled.value_or(true);
    // When the request has no run_at, the stored run_at is the computed due time.
    s.run_at = request.run_at.value_or(due);
    s.interval_minutes = request.interval_minutes;
    s.timezone = request.timezone.value_or("UTC");
    // A disabled schedule has no due time, so passes skip it.
    if (s.enabled) s.next_run_at = due;
    s.created_at = now;
    s.updated_at = now;
    s.scan = request.scan;
    return s;
}

Status persist_schedules_to_db(const JobContext& ctx) {
    // The static mutex serializes saves from every context. Because the copy is taken inside it, a
    // later save always writes a later state.
    static std::mutex saving;
    std::lock_guard lock(saving);
    std::vector<ApiSchedule> copy = ctx.schedules.read([](const ScheduleSet::Map& map) {
        std::vector<ApiSchedule> out;
        out.reserve(map.size());
        for (const auto& [id, s] : map) out.push_back(s);
        return out;
    });
    return schedule_runtime::persist_schedules_to_db(ctx.db_path, copy);
}

}  // namespace ovt::jobs

namespace ovt::schedule_runtime {

Result<std::unordered_map<std::string, ApiSchedule>> load_schedules_from_db(const std::filesystem::path& db_path) {
    auto pool = db::init_db(db_path);
    if (!pool) return fail(std::move(pool.error()));
    auto stored = db::load_api_schedules(*pool);
    if (!stored) return fail(std::move(stored.error()));
    std::unordered_map<std::string, ApiSchedule> map;
    for (auto& s : *stored) {
        // The id is copied before s is moved into the map.
        std::string id = s.id;
        map.insert_or_assign(std::move(id), std::move(s));
    }
    return map;
}

Status persist_schedules_to_db(const std::filesystem::path& db_path, const std::vector<ApiSchedule>& schedules) {
    auto pool = db::init_db(db_path);
    if (!pool) return fail(std::move(pool.error()));
    return db::save_api_schedules(*pool, schedules);
}

}  // namespace ovt::schedule_runtime

namespace ovt::local_api_runtime {

std::vector<ApiSchedule> list_schedules_sorted(const jobs::ScheduleSet::Map& schedules) {
    std::vector<ApiSchedule> out;
    out.reserve(schedules.size());
    for (const auto& [id, s] : schedules) out.push_back(s);
    std::stable_sort(out.begin(), out.end(),
                     [](const ApiSchedule& a, const ApiSchedule& b) { return a.created_at < b.created_at; });
    return out;
}

// Returns true only when an entry was actually removed.
bool remove_schedule(jobs::ScheduleSet::Map& schedules, const std::string& id) { return schedules.erase(id) > 0; }

}  // namespace ovt::local_api_runtime
