/*
 * Handles scan jobs held in the state's scan_jobs map. Submission parses an ApiScanRequest, hands
 * it to jobs::enqueue_scan_job with a trigger label naming the entry point and maps the result
 * through submission_response. Reads either copy one job or build a sorted, sliced page inside the
 * map's read callback. Cancellation delegates to jobs::cancel_scan_job and reports its outcome;
 * the assistant tool routes share these paths and wrap successes in a result/tool envelope.
 */
#include "api/routes/scans.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/paging.hpp"
#include "api/route_table.hpp"
#include "jobs/queue.hpp"
#include "json/record.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

using nlohmann::json;

// Passed to page_size as the default and maximum for scan listings.
constexpr std::uint64_t kDefaultPageSize = 50;
constexpr std::uint64_t kMaxPageSize = 250;
constexpr std::string_view kScanNotFound = "scan_id not found";

json tool_envelope(json result, std::string_view tool) {
    json out = json::object();
    out["result"] = std::move(result);
    out["tool"] = tool;
    return out;
}

// The plain routes accept a missing body through optional_json_body, while the tool route requires
// one; a body error answers before anything is enqueued.
ApiResponse submit(RouteContext& ctx, std::string_view trigger, bool required_body, std::string_view tool = {}) {
    auto request = required_body ? ctx.json_body<ApiScanRequest>() : ctx.optional_json_body<ApiScanRequest>();
    if (!request) return std::move(request.error());
    auto submitted = jobs::enqueue_scan_job(job_context(ctx.state()), std::move(*request), std::string(trigger));
    // Only a successful tool submission is enveloped; refusals from every route, the tool route
    // included, go through submission_response unwrapped.
    if (submitted && !tool.empty()) return json_response(tool_envelope(ovt::json::write_sorted_value(*submitted), tool));
    return submission_response(submitted);
}

ApiResponse list_scans(RouteContext& ctx) {
    auto query = ctx.query<ApiScanListQuery>();
    if (!query) return std::move(query.error());
    std::optional<std::string> filter;
    // A status made only of spaces counts as no filter; otherwise the trimmed, lowercased text
    // must equal job.status exactly.
    if (query->status) {
        std::string s = text::trim(*query->status);
        if (!s.empty()) filter = text::ascii_lower(s);
    }
    const std::uint64_t size = page_size(query->limit, kDefaultPageSize, kMaxPageSize);
    // A cursor forces the enveloped shape; without one the offset is 0. Example: no cursor, no
    // envelope and limit 10 give the ten newest jobs as a plain array.
    const bool enveloped = query->cursor.has_value() || query->envelope.value_or(false);
    const std::uint64_t offset = query->cursor ? cursor_offset(*query->cursor) : 0;

    // Jobs are gathered as pointers and serialized inside the read callback, so no pointer is used
    // after it returns.
    const json body = ctx.state().scan_jobs.read([&](const SharedMap<ApiScanJob>::Map& table) {
        std::vector<const ApiScanJob*> listed;
        listed.reserve(table.size());
        for (const auto& [id, job] : table)
            if (!filter || job.status == *filter) listed.push_back(&job);
        // Newest created_at first; ties keep the map's iteration order.
        std::stable_sort(listed.begin(), listed.end(),
                         [](const ApiScanJob* a, const ApiScanJob* b) { return a->created_at > b->created_at; });
        const PageSlice slice = page_slice(listed.size(), enveloped ? offset : 0, size);
        json items = json::array();
        for (std::size_t i = slice.begin; i < slice.end; ++i) items.push_back(ovt::json::write_sorted_value(*listed[i]));
        if (!enveloped) return items;
        json out = json::object();
        out["items"] = std::move(items);
        out["page"] = ovt::json::write_sorted_value(slice.page);
        return out;
    });
    return json_response(body);
}

// The job under exactly the path's id, or 404.
std::expected<ApiScanJob, ApiResponse> find_job(RouteContext& ctx) {
    auto id = ctx.path_param("scan_id");
    if (!id) return std::unexpected(std::move(id.error()));
    // A copy is returned so the job can be serialized after the read callback ends.
    auto job = ctx.state().scan_jobs.read([&](const SharedMap<ApiScanJob>::Map& table) -> std::optional<ApiScanJob> {
        const auto it = table.find(*id);
        if (it == table.end()) return std::nullopt;
        return it->second;
    });
    if (!job) return std::unexpected(api_error(404, kScanNotFound).to_response());
    return std::move(*job);
}

ApiResponse cancel_scan(RouteContext& ctx) {
    auto id = ctx.path_param("scan_id");
    if (!id) return std::move(id.error());
    const jobs::CancelOutcome outcome = jobs::cancel_scan_job(ctx.state().scan_jobs, *id);
    // Every outcome other than 200 becomes an error answer with the outcome's status and message.
    if (outcome.http_status != 200) return api_error(outcome.http_status, outcome.message).to_response();
    json out = json::object();
    out["message"] = outcome.message;
    out["scan_id"] = *id;
    out["status"] = outcome.status;
    return json_response(out);
}

}  // namespace

// Success serializes the accepted record with write_value; a failure is mapped by
// jobs::submission_error to its status and message.
ApiResponse submission_response(const Result<ApiScanAccepted>& submitted) {
    if (submitted) return json_response(ovt::json::write_value(*submitted));
    const jobs::SubmissionError e = jobs::submission_error(submitted.error());
    return api_error(e.status, e.message).to_response();
}

void register_scan_routes(Router& router) {
    // The three plain paths share one handler with trigger "api:manual"; the tool path uses
    // "api:mcp" and requires a body.
    const RouteHandler plain = [](RouteContext& ctx) { return submit(ctx, "api:manual", false); };
    mount(router, Method::Post, "/scan", plain);
    mount(router, Method::Post, "/api/scan", plain);
    mount(router, Method::Post, "/v1/scans", plain);
    mount(router, Method::Post, "/v1/mcp/tools/run-scan",
          [](RouteContext& ctx) { return submit(ctx, "api:mcp", true, "run_scan"); });
    mount(router, Method::Get, "/v1/scans", list_scans);
    mount(router, Method::Get, "/v1/scans/:scan_id", [](RouteContext& ctx) {
        auto job = find_job(ctx);
        if (!job) return std::move(job.error());
        return json_response(ovt::json::write_value(*job));
    });
    mount(router, Method::Get, "/v1/scans/:scan_id/progress", [](RouteContext& ctx) {
        auto job = find_job(ctx);
        if (!job) return std::move(job.error());
        return json_response(ovt::json::write_value(jobs::scan_progress_snapshot(*job)));
    });
    mount(router, Method::Get, "/v1/mcp/tools/get-scan/:scan_id", [](RouteContext& ctx) {
        auto job = find_job(ctx);
        if (!job) return std::move(job.error());
        return json_response(tool_envelope(ovt::json::write_sorted_value(*job), "get_scan"));
    });
    mount(router, Method::Post, "/v1/scans/:scan_id/cancel", cancel_scan);
}

}  // namespace ovt::api
