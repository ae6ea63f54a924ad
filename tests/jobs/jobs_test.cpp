/*
 * Exercises the local scan-job pipeline: admission checks before a new scan, enqueueing and
 * running a scan on a thread group, cancellation, building schedules from requests, and a
 * scheduler pass that turns due schedules into jobs and saves them. JobContext carries the shared
 * state, namely the guarded scan_jobs and schedules maps, the database path, the thread group and
 * a replaceable scan function. Tests swap in a stub scan and read results back through the same
 * maps. Runs happen on other threads, so the runner test polls the job table until a terminal
 * status appears.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "jobs/queue.hpp"
#include "jobs/runner.hpp"
#include "jobs/scheduler.hpp"
#include "jobs/schedules.hpp"
#include "platform/clock.hpp"
#include "store/init.hpp"
#include "support/temp_dir.hpp"

namespace ovt {
namespace {

// Only id, status and timestamps are set; every other field keeps its default.
ApiScanJob job(std::string id, std::string status, std::int64_t created, std::optional<std::int64_t> finished = {}) {
    ApiScanJob j;
    j.id = std::move(id);
    j.status = std::move(status);
    j.created_at = created;
    j.finished_at = finished;
    return j;
}

TEST(Admission, ActiveLimitAndTableCap) {
    jobs::JobTable::Map map;
    for (int i = 0; i < 5; ++i) map.emplace(fmt::format("a{}", i), job(fmt::format("a{}", i), "running", i));
    // Five active jobs still admit a new scan. A sixth, queued or running, makes the next
    // admission fail with a "rate_limited:" prefixed message.
    EXPECT_TRUE(local_api_runtime::prepare_job_queue_for_new_scan(map));
    map.emplace("a5", job("a5", "queued", 5));
    auto refused = local_api_runtime::prepare_job_queue_for_new_scan(map);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "rate_limited:Too many scan jobs are in progress. Please retry in a moment.");

    // 250 jobs: the finished one that ended first goes, canceled ones count as finished.
    jobs::JobTable::Map full;
    for (int i = 0; i < 249; ++i) full.emplace(fmt::format("c{}", i), job(fmt::format("c{}", i), "completed", 10, 100 + i));
    full.emplace("old", job("old", "canceled", 1, 50));
    // At 250 jobs the finished one with the earliest finished_at is evicted, here "old" at 50,
    // leaving 249.
    ASSERT_TRUE(local_api_runtime::prepare_job_queue_for_new_scan(full));
    EXPECT_EQ(full.size(), 249u);
    EXPECT_FALSE(full.contains("old"));

    jobs::JobTable::Map stuck;
    // Only 5 of the 250 jobs are active, and "weird" counts as neither active nor finished.
    // Nothing can be evicted, so the refusal is "queue full" rather than rate limiting.
    for (int i = 0; i < 250; ++i) stuck.emplace(fmt::format("q{}", i), job(fmt::format("q{}", i), i < 5 ? "queued" : "weird", i));
    auto full_refusal = local_api_runtime::prepare_job_queue_for_new_scan(stuck);
    ASSERT_FALSE(full_refusal);
    EXPECT_EQ(jobs::submission_error(full_refusal.error()).status, 429);
    EXPECT_EQ(jobs::submission_error(full_refusal.error()).message, "Scan queue is temporarily full. Please retry shortly.");
    // A bare "rate_limited" with no message maps to 400, not 429.
    EXPECT_EQ(jobs::submission_error("rate_limited").status, 400);
}

TEST(Jobs, RunnerCompletesAndCancelWins) {
    testing::TempDir dir;
    auto threads = std::make_shared<platform::ThreadGroup>();
    jobs::JobContext ctx;
    ctx.db_path = dir.path() / "ovt_pro.db";
    ctx.threads = threads;
    // The stub returns two findings of 2.5 each, so the job should record 2 resources and 5.0
    // savings.
    ctx.scan = [](const ScanApp&, const ScanRequest&) -> Result<std::vector<models::WastedResource>> {
        models::WastedResource a;
        a.estimated_monthly_cost = 2.5;
        return std::vector<models::WastedResource>{a, a};
    };
    ApiScanRequest request;
    request.report_emails = std::vector<std::string>{};
    auto accepted = jobs::enqueue_scan_job(ctx, request, "api:manual");
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->status, "queued");
    ApiScanJob done;
    // The job runs on the thread group, so the test polls up to 500 times 10 ms for a terminal
    // status.
    for (int i = 0; i < 500; ++i) {
        done = ctx.scan_jobs.read([&](const auto& m) { return m.at(accepted->scan_id); });
        if (done.status == "completed" || done.status == "failed") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(done.status, "completed");
    EXPECT_EQ(done.resources_found, 2u);
    EXPECT_EQ(done.estimated_monthly_savings, 5.0);
    // An empty report_emails list is recorded as skipped instead of sending anything.
    EXPECT_EQ(done.report_email_status, "skipped: empty report_emails");
    EXPECT_EQ(jobs::cancel_scan_job(ctx.scan_jobs, done.id).message, "Scan is already in terminal state.");

    // A job canceled before its runner takes it never runs.
    ctx.scan_jobs.write([](auto& m) { m.emplace("q", job("q", "queued", 1)); });
    const auto canceled = jobs::cancel_scan_job(ctx.scan_jobs, "q");
    EXPECT_EQ(canceled.status, "canceled");
    EXPECT_EQ(canceled.message, "Queued scan was canceled.");
    // Running a job already canceled while queued leaves it canceled, and started_at stays unset.
    jobs::run_scan_job(ctx, "q", {}, false);
    const ApiScanJob q = ctx.scan_jobs.read([](const auto& m) { return m.at("q"); });
    EXPECT_EQ(q.status, "canceled");
    EXPECT_FALSE(q.started_at);
    // Ids must match exactly; a trailing space gives 404.
    EXPECT_EQ(jobs::cancel_scan_job(ctx.scan_jobs, "q ").http_status, 404);
}

TEST(Schedules, FirstDueTimeAndGrid) {
    const std::int64_t now = 1'700'000'000;
    ApiScheduleRequest r;
    r.run_at = now - 600;
    r.interval_minutes = 60;
    // A past run_at with a 60-minute interval moves to the first grid point after now:
    // now-600+3600.
    auto s = jobs::make_schedule(r, now);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->next_run_at, now - 600 + 3600);
    r.interval_minutes = 0;
    EXPECT_EQ(jobs::make_schedule(r, now).error(), "interval_minutes must be > 0");
    r.interval_minutes.reset();
    // With no interval, the past run_at is raised to now.
    EXPECT_EQ(jobs::make_schedule(r, now)->next_run_at, now);
    r.enabled = false;
    EXPECT_FALSE(jobs::make_schedule(r, now)->next_run_at);
    // The product is clamped to INT64_MAX instead of overflowing.
    EXPECT_EQ(jobs::saturating_mul(INT64_MAX / 2, 60), INT64_MAX);
}

TEST(Scheduler, RunsDueScheduleOnItsGridAndRecordsRefusal) {
    testing::TempDir dir;
    // The fake clock pins now, so the grid arithmetic is exact.
    platform::ScopedFakeClock clock(1'700'000'000);
    const std::int64_t now = 1'700'000'000;
    auto threads = std::make_shared<platform::ThreadGroup>();
    jobs::JobContext ctx;
    ctx.db_path = dir.path() / "ovt_pro.db";
    ASSERT_TRUE(db::init_db(ctx.db_path));
    ctx.threads = threads;
    ctx.scan = [](const ScanApp&, const ScanRequest&) -> Result<std::vector<models::WastedResource>> {
        return fail("no accounts");
    };
    ApiSchedule rep;
    rep.id = "rep";
    rep.enabled = true;
    rep.interval_minutes = 60;
    // rep is 3 h 10 min overdue. The next grid point after now is base+4*3600, 50 minutes ahead.
    rep.next_run_at = now - (3 * 3600 + 600);
    ApiSchedule once;
    once.id = "once";
    once.enabled = true;
    once.next_run_at = now;
    ctx.schedules.write([&](auto& m) {
        m.emplace("rep", rep);
        m.emplace("once", once);
    });
    // A full queue: the single run stays due, the repeating one moves on.
    ctx.scan_jobs.write([](auto& m) {
        for (int i = 0; i < 6; ++i) m.emplace(fmt::format("r{}", i), job(fmt::format("r{}", i), "running", 1));
    });
    // Six running jobs make admission refuse. rep records the message without its "rate_limited:"
    // prefix and moves to its next grid point, while the one-off schedule stays enabled and due.
    jobs::run_scheduler_pass(ctx);
    auto after = ctx.schedules.read([](const auto& m) { return m; });
    EXPECT_EQ(after.at("rep").next_run_at, rep.next_run_at.value() + 4 * 3600);
    EXPECT_EQ(after.at("rep").last_error, "Too many scan jobs are in progress. Please retry in a moment.");
    EXPECT_TRUE(after.at("once").enabled);
    EXPECT_EQ(after.at("once").next_run_at, now);

    ctx.scan_jobs.write([](auto& m) { m.clear(); });
    // With the queue empty, the one-off schedule runs, is disabled, loses next_run_at and records
    // its scan id.
    jobs::run_scheduler_pass(ctx);
    threads.reset();
    after = ctx.schedules.read([](const auto& m) { return m; });
    EXPECT_FALSE(after.at("once").enabled);
    EXPECT_FALSE(after.at("once").next_run_at);
    ASSERT_TRUE(after.at("once").last_scan_id);
    const auto trigger = ctx.scan_jobs.read([&](const auto& m) { return m.at(*after.at("once").last_scan_id).trigger_source; });
    EXPECT_EQ(trigger, "schedule:once");
    // Saved: the stored set reads back.
    auto loaded = schedule_runtime::load_schedules_from_db(ctx.db_path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), 2u);
}

}  // namespace
}  // namespace ovt
