/*
 * Admits scan jobs into the shared in-memory job table, starts a runner thread for each one, and
 * answers progress and cancel queries from the same table. enqueue_scan_job validates the request
 * first. Then, under one write lock of the table, it runs the admission test and inserts the
 * "queued" entry, so two submissions cannot both take the last free slot. Only after that does it
 * start the runner, and it removes the entry again if no thread can be started. Job status strings
 * drive everything: "queued" and "running" count as active, while "completed", "failed" and
 * "canceled" are terminal and may be pruned.
 */
#include "jobs/queue.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "jobs/runner.hpp"
#include "model/runtime_helpers.hpp"
#include "platform/clock.hpp"
#include "platform/uuid.hpp"
#include "util/text.hpp"

namespace ovt::jobs {

// A clock reading before 1970 is clamped to 0, so stored times are never negative.
std::int64_t now_seconds() { return std::max<std::int64_t>(0, platform::now_unix()); }

ScanRequest to_scan_request(const ApiScanRequest& request) {
    ScanRequest scan;
    scan.aws_profile = request.aws_profile;
    scan.aws_region = request.aws_region;
    scan.selected_accounts = request.selected_accounts;
    scan.demo_mode = request.demo_mode.value_or(false);
    scan.include_kubernetes = request.include_kubernetes.value_or(false);
    scan.kubeconfig_path = request.kubeconfig_path;
    scan.kube_context = request.kube_context;
    scan.include_ai_runtime = request.include_ai_runtime.value_or(false);
    return scan;
}

SubmissionError submission_error(std::string_view text) {
    // For example, "rate_limited: Scan queue is temporarily full." gives 429 with the prefix
    // removed and the rest trimmed. "bad region" gives 400 with the text exactly as it came.
    if (text.starts_with(kRateLimitedPrefix)) return {429, refusal_message(text)};
    return {400, std::string(text)};
}

std::string refusal_message(std::string_view text) {
    // Only one leading prefix is removed, and text without the prefix is still trimmed.
    if (text.starts_with(kRateLimitedPrefix)) text.remove_prefix(kRateLimitedPrefix.size());
    return text::trim(text);
}

Result<ApiScanAccepted> enqueue_scan_job(const JobContext& ctx, ApiScanRequest request, std::string trigger_source) {
    if (auto valid = runtime_helpers::validate_scan_request(request); !valid) return fail(std::move(valid.error()));
    const bool demo_mode = request.demo_mode.value_or(false);
    // The id and creation time are fixed before the lock is taken. The entry, the runner and the
    // reply all use them.
    const std::string id = platform::new_uuid_v4();
    const std::int64_t created_at = now_seconds();

    // Admission and insertion share one critical section. Between them no other submission can
    // change the counts that prepare_job_queue_for_new_scan checked.
    auto admitted = ctx.scan_jobs.write([&](JobTable::Map& jobs) -> Status {
        if (auto ok = local_api_runtime::prepare_job_queue_for_new_scan(jobs); !ok) return ok;
        ApiScanJob job;
        job.id = id;
        job.status = "queued";
        job.trigger_source = std::move(trigger_source);
        job.created_at = created_at;
        job.selected_accounts = request.selected_accounts;
        jobs.emplace(id, std::move(job));
        return {};
    });
    if (!admitted) return fail(std::move(admitted.error()));

    const auto threads = ctx.threads.lock();
    // An expired thread group means its owner is gone. The entry is taken out again so it does not
    // stay "queued" and keep counting against the active limit.
    if (!threads) {
        ctx.scan_jobs.write([&](JobTable::Map& jobs) { jobs.erase(id); });
        return fail("The scan job could not be started: the local API is shutting down.");
    }
    try {
        // The runner gets its own copy of the context, which shares the maps, along with the id
        // and the moved request. It receives the group's stop token.
        threads->start([ctx, id, request = std::move(request), demo_mode](std::stop_token stop) {
            run_scan_job(ctx, id, request, demo_mode, stop);
        });
    } catch (const std::exception& e) {
        // Without a runner the job would stay queued for ever.
        ctx.scan_jobs.write([&](JobTable::Map& jobs) { jobs.erase(id); });
        return fail(fmt::format("The scan job could not be started: {}", e.what()));
    }
    // Returns as soon as the thread is started; the job may already be running or finished.
    return ApiScanAccepted{id, "queued", std::string(kJobAccepted)};
}

ApiScanProgressSnapshot scan_progress_snapshot(const ApiScanJob& job) {
    ApiScanProgressSnapshot p;
    p.scan_id = job.id;
    p.status = job.status;
    p.started_at = job.started_at;
    p.finished_at = job.finished_at;
    const auto set = [&](std::string phase, double percent, bool indeterminate, std::string message) {
        p.phase = std::move(phase);
        p.progress_percent = percent;
        p.indeterminate = indeterminate;
        p.message = std::move(message);
    };
    // "running" reports a fixed 10% and is marked indeterminate, because no finer progress is kept
    // on the job. "failed" and "canceled" show the job's stored error when one is present.
    if (job.status == "queued") set("queued", 0.0, false, "Scan is queued and waiting for execution.");
    else if (job.status == "running")
        set("running", 10.0, true, "Scan is running. Track final outcome via GET /v1/scans/:scan_id.");
    else if (job.status == "completed") set("completed", 100.0, false, "Scan completed.");
    else if (job.status == "failed") set("failed", 100.0, false, job.error.value_or("Scan failed."));
    else if (job.status == "canceled") set("canceled", 100.0, false, job.error.value_or("Scan canceled."));
    else set("unknown", 0.0, true, "Unknown scan status.");
    return p;
}

CancelOutcome cancel_scan_job(const JobTable& jobs, const std::string& id) {
    const std::int64_t now = now_seconds();
    return jobs.write([&](JobTable::Map& map) -> CancelOutcome {
        const auto it = map.find(id);
        if (it == map.end()) return {404, "", "scan_id not found"};
        ApiScanJob& job = it->second;
        // Only a queued job can be canceled. When its runner later starts, it sees the status is
        // not "queued" and does nothing.
        if (job.status == "queued") {
            job.status = "canceled";
            job.finished_at = now;
            job.error = std::string(kCanceledViaApi);
            return {200, job.status, "Queued scan was canceled."};
        }
        if (job.status == "running") return {409, "", "Running scans cannot be canceled in current runtime."};
        // Terminal jobs, and any status this function does not handle, answer 200 with their
        // current status, so repeating a cancel is harmless.
        return {200, job.status, "Scan is already in terminal state."};
    });
}

}  // namespace ovt::jobs

namespace ovt::local_api_runtime {

namespace {

bool is_active(const ApiScanJob& job) { return job.status == "queued" || job.status == "running"; }

// Finished jobs may make room; canceled ones count as finished too, so they
// cannot fill the table.
bool is_prunable(const ApiScanJob& job) {
    return job.status == "completed" || job.status == "failed" || job.status == "canceled";
}

}  // namespace

Status prepare_job_queue_for_new_scan(jobs::JobTable::Map& jobs) {
    const auto active = static_cast<std::size_t>(
        std::count_if(jobs.begin(), jobs.end(), [](const auto& entry) { return is_active(entry.second); }));
    // The active limit comes first: with 6 jobs queued or running, a submission is refused even if
    // the table has room.
    if (active >= jobs::kMaxActiveJobs) return fail(fmt::format("{}{}", jobs::kRateLimitedPrefix, jobs::kTooManyJobs));
    if (jobs.size() < jobs::kMaxTableJobs) return {};

    struct Candidate {
        std::int64_t age;
        std::string id;
    };
    std::vector<Candidate> candidates;
    for (const auto& [id, job] : jobs)
        if (is_prunable(job)) candidates.push_back({job.finished_at.value_or(job.created_at), id});
    // The stable sort keeps the map's iteration order among equal ages, so ties are broken by that
    // order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.age < b.age; });
    for (const Candidate& c : candidates) {
        // Pruning stops once one slot is free. A full table of 250 loses only its oldest finished
        // job.
        if (jobs.size() < jobs::kMaxTableJobs) break;
        jobs.erase(c.id);
    }
    // The table is still full here only when too few entries were prunable, for example entries
    // whose status is none of the five known ones.
    if (jobs.size() < jobs::kMaxTableJobs) return {};
    return fail(fmt::format("{}{}", jobs::kRateLimitedPrefix, jobs::kQueueFull));
}

}  // namespace ovt::local_api_runtime
