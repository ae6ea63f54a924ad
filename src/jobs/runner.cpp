/*
 * Moves one admitted job from "queued" to a terminal status. run_scan_job claims the job under the
 * table lock and runs the scan with no lock held. It then writes back either the error, or the
 * count, the savings and the e-mail outcome, and sends the outbound webhooks. Each write looks the
 * job up again and does nothing if the entry is gone. send_report produces the e-mail outcome
 * string that is stored on the job.
 */
#include "jobs/runner.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "notify/relay.hpp"
#include "notify/webhooks.hpp"
#include "store/init.hpp"

namespace ovt::jobs {

namespace {

// The report e-mail outcome of a completed scan (absent: no recipients asked).
std::optional<std::string> send_report(const JobContext& ctx, const std::string& job_id,
                                       const ApiScanRequest& request, bool demo_mode,
                                       const std::vector<models::WastedResource>& findings) {
    // An absent list means no report was asked for, and the stored outcome stays absent. An empty
    // list is checked before demo mode and is recorded as skipped.
    if (!request.report_emails) return std::nullopt;
    if (request.report_emails->empty()) return "skipped: empty report_emails";
    if (demo_mode) return "skipped: demo_mode enabled";
    // The global route as a fixed client proxy: another operation's guard may
    // hold the proxy variables meanwhile.
    net::ProxySetting proxy = net::ProxySetting::from_environment();
    // The proxy taken from the environment is used only when the database cannot be opened.
    // Otherwise the stored global setting replaces it.
    if (auto pool = db::init_db(ctx.db_path)) proxy = notify::global_proxy_setting(*pool);
    auto sent = send_scan_report_email(*request.report_emails, job_id, findings, proxy);
    // A failed e-mail is only recorded. The scan is still reported as completed.
    if (!sent) return "failed: " + sent.error();
    return "sent";
}

}  // namespace

void run_scan_job(const JobContext& ctx, const std::string& job_id, const ApiScanRequest& request, bool demo_mode,
                  std::stop_token stop) {
    // A stop requested before the claim leaves the entry queued.
    if (stop.stop_requested()) return;
    const std::int64_t started_at = now_seconds();
    const bool taken = ctx.scan_jobs.write([&](JobTable::Map& jobs) {
        const auto it = jobs.find(job_id);
        // The job is claimed only from "queued". A job canceled while it waited, or removed from
        // the table, is skipped, so a cancel and a runner never both act on it.
        if (it == jobs.end() || it->second.status != "queued") return false;
        it->second.status = "running";
        it->second.started_at = started_at;
        return true;
    });
    if (!taken) return;

    ScanRequest scan_request = to_scan_request(request);
    // The flag passed in from admission takes precedence over the value copied from the request.
    scan_request.demo_mode = demo_mode;
    const ScanApp app{ctx.db_path, ctx.events};
    // An empty ctx.scan falls back to the program's run_scan.
    Result<std::vector<models::WastedResource>> scanned = ctx.scan ? ctx.scan(app, scan_request)
                                                                   : run_scan(app, scan_request);

    if (!scanned) {
        const std::int64_t finished_at = now_seconds();
        ctx.scan_jobs.write([&](JobTable::Map& jobs) {
            const auto it = jobs.find(job_id);
            if (it == jobs.end()) return;
            it->second.status = "failed";
            it->second.finished_at = finished_at;
            it->second.error = scanned.error();
        });
        // Failure webhooks carry no count and no savings, only the error text.
        dispatch_scan_webhooks(ctx.db_path, job_id, "failed", std::nullopt, std::nullopt, scanned.error());
        return;
    }

    const std::uint64_t count = scanned->size();
    double savings = 0.0;
    // The savings are the sum of the estimated monthly costs. For example, findings of 12.5 and
    // 7.5 give 20.0.
    for (const auto& f : *scanned) savings += f.estimated_monthly_cost;
    // The e-mail is sent before the job is marked completed, so a client polling the status sees
    // "running" until the send has finished.
    const std::optional<std::string> email = send_report(ctx, job_id, request, demo_mode, *scanned);

    const std::int64_t finished_at = now_seconds();
    ctx.scan_jobs.write([&](JobTable::Map& jobs) {
        const auto it = jobs.find(job_id);
        if (it == jobs.end()) return;
        it->second.status = "completed";
        it->second.finished_at = finished_at;
        it->second.resources_found = count;
        it->second.estimated_monthly_savings = savings;
        it->second.report_email_status = email;
    });
    // The webhooks fire only after the table shows the outcome, so a receiver that queries the job
    // finds it completed.
    dispatch_scan_webhooks(ctx.db_path, job_id, "completed", count, savings, std::nullopt);
}

}  // namespace ovt::jobs
