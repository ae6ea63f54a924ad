/*
 * Starts stored schedules as scan jobs on a periodic loop. Each pass copies the ids of due
 * schedules under the read lock, then handles them one at a time with run_due_schedule. That
 * function checks under the write lock that the schedule is still due, so a schedule changed or
 * removed in between is skipped. The due time is advanced or cleared before the job is submitted,
 * so a later pass does not start the same run again. Saving and submitting happen outside the
 * schedules' lock.
 */
#include "jobs/scheduler.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "jobs/schedules.hpp"
#include "platform/env.hpp"
#include "util/decimal_text.hpp"

namespace ovt::jobs {

namespace {

// The flush makes each error line appear at once.
void print_error_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

std::chrono::milliseconds scheduler_period() {
    const auto text = platform::env::get_nonempty(kSchedulerPeriodVariable);
    if (!text) return kSchedulerPeriod;
    const auto ms = num::parse_unsigned_integer(*text);
    // The value must lie between 50 ms and one day (86,400,000 ms). Anything else is silently
    // replaced by 15 s, for example "10" or "abc".
    if (!ms || *ms < 50 || *ms > 86'400'000) return kSchedulerPeriod;
    return std::chrono::milliseconds(static_cast<std::int64_t>(*ms));
}

void run_due_schedule(const JobContext& ctx, const std::string& schedule_id) {
    const std::int64_t t = now_seconds();
    struct Start {
        ApiScanRequest scan;
        std::optional<std::int64_t> due;  // the due time before this run
        bool repeats = false;
    };
    const std::optional<Start> start = ctx.schedules.write([&](ScheduleSet::Map& map) -> std::optional<Start> {
        const auto it = map.find(schedule_id);
        if (it == map.end()) return std::nullopt;
        ApiSchedule& s = it->second;
        // Checked again under the write lock, because the schedule may have been disabled, edited
        // or removed since the pass listed it.
        if (!s.enabled || !s.next_run_at || *s.next_run_at > t) return std::nullopt;
        // The schedule repeats only with a positive interval. An absent or non-positive interval
        // makes it a single run.
        Start out{s.scan, s.next_run_at, s.interval_minutes && *s.interval_minutes > 0};
        s.last_run_at = t;
        s.updated_at = t;
        s.last_error.reset();
        if (out.repeats) {
            const std::int64_t step = saturating_mul(*s.interval_minutes, 60);
            std::int64_t next = saturating_add(*s.next_run_at, step);
            // Missed runs are not made up; the grid does not drift. A step
            // saturated at the bound leaves the schedule never due again.
            if (next <= t) next = saturating_add(next, saturating_mul((t - next) / step + 1, step));
            s.next_run_at = next;
        } else {
            // A single run is disabled and loses its due time once it has been taken.
            s.next_run_at.reset();
            s.enabled = false;
        }
        return out;
    });
    if (!start) return;

    // This first save stores the advanced due time before any job exists.
    if (auto saved = persist_schedules_to_db(ctx); !saved)
        print_error_line(fmt::format("Failed to persist schedules before run: {}", saved.error()));

    const auto submitted = enqueue_scan_job(ctx, start->scan, fmt::format("schedule:{}", schedule_id));
    const std::int64_t after = now_seconds();
    ctx.schedules.write([&](ScheduleSet::Map& map) {
        const auto it = map.find(schedule_id);
        if (it == map.end()) return;
        ApiSchedule& s = it->second;
        if (submitted) {
            s.last_scan_id = submitted->scan_id;
            s.last_error.reset();
        } else {
            // The stored error has no "rate_limited:" prefix, matching the text the API answers
            // with.
            s.last_error = refusal_message(submitted.error());
            // A single run that met a full queue is tried again at the next pass.
            if (!start->repeats && submitted.error().starts_with(kRateLimitedPrefix) && !s.enabled) {
                s.enabled = true;
                s.next_run_at = start->due;
            }
        }
        s.updated_at = after;
    });

    if (auto saved = persist_schedules_to_db(ctx); !saved)
        print_error_line(fmt::format("Failed to persist schedules after run: {}", saved.error()));
}

void run_scheduler_pass(const JobContext& ctx) {
    const std::int64_t t = now_seconds();
    const std::vector<std::string> due = ctx.schedules.read([&](const ScheduleSet::Map& map) {
        std::vector<std::string> ids;
        for (const auto& [id, s] : map)
            if (s.enabled && s.next_run_at && *s.next_run_at <= t) ids.push_back(id);
        return ids;
    });
    // Each id is checked again inside run_due_schedule, so a stale copy only costs a lookup.
    for (const auto& id : due) run_due_schedule(ctx, id);
}

void scheduler_loop(const JobContext& ctx, std::chrono::milliseconds period, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        run_scheduler_pass(ctx);
        std::unique_lock lock(mutex);
        // The predicate is always false, so the wait ends only on timeout or a stop request, and a
        // stop wakes it at once. The local mutex exists only for the condition variable.
        wake.wait_for(lock, stop, period, [] { return false; });
    }
}

}  // namespace ovt::jobs
