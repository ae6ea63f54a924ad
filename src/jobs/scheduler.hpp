#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "jobs/queue.hpp"

namespace ovt::jobs {

inline constexpr std::chrono::milliseconds kSchedulerPeriod{15'000};
// Tests shorten the pause between passes with this variable (milliseconds,
// at least 50) of the environment copy.
inline constexpr std::string_view kSchedulerPeriodVariable = "OVT_SCHEDULER_PERIOD_MS";

// The pause between passes: the variable when it holds a usable number, else 15 s.
std::chrono::milliseconds scheduler_period();

// Starts one due schedule as a job: records the start, advances or clears its
// due time, saves, submits with the trigger "schedule:{id}", records the job
// id or the refusal, saves again. A schedule that is gone or no longer due is
// left alone.
void run_due_schedule(const JobContext& ctx, const std::string& schedule_id);

// One pass: every schedule due at the pass's start, one after another.
void run_scheduler_pass(const JobContext& ctx);

// A pass at once, then one `period` after each pass ends, until stopped.
void scheduler_loop(const JobContext& ctx, std::chrono::milliseconds period, std::stop_token stop);

}  // namespace ovt::jobs
