/*
 * Serves the AI-device routes. Each of the three read routes calls `probe_ai_devices` again on
 * every request, and a failed probe becomes a 400. The recommendations route combines the devices,
 * their findings, the recommendations and a score derived from the number of recommendations. The
 * scan route queues a scan job with the AI runtime switched on.
 */
#include "api/routes/ai_runtime.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/route_table.hpp"
#include "api/routes/scans.hpp"
#include "gpu/findings.hpp"
#include "gpu/probe.hpp"
#include "jobs/queue.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "model/finding_json.hpp"

namespace ovt::api {

namespace {

using Json = nlohmann::json;

// Round-trips the value through compact text into `nlohmann::json`, whose objects keep their keys
// sorted, so these parts match the sorted key order of `out`.
Json sorted(const nlohmann::ordered_json& value) { return Json::parse(ovt::json::dump_compact(value)); }

ApiResponse devices(RouteContext&) {
    auto probed = probe_ai_devices();
    if (!probed) return api_error(400, probed.error()).to_response();
    return json_response(ai_runtime::to_json(probed->devices));
}

ApiResponse findings(RouteContext&) {
    auto probed = probe_ai_devices();
    if (!probed) return api_error(400, probed.error()).to_response();
    return json_response(ovt::json::write_value(ai_runtime::analyze_ai_devices(probed->devices)));
}

ApiResponse recommendations(RouteContext& ctx) {
    auto query = ctx.query<ApiAiRuntimeQuery>();
    if (!query) return std::move(query.error());
    auto probed = probe_ai_devices();
    if (!probed) return api_error(400, probed.error()).to_response();
    const auto found = ai_runtime::analyze_ai_devices(probed->devices);
    std::vector<ai_runtime::AiRecommendation> recs;
    // Recommendations are built unless the query sets `include_recommendations` to false; when it
    // does, the list is empty and the score below is 100.
    if (query->include_recommendations.value_or(true))
        recs = ai_runtime::build_ai_recommendations(probed->devices, found);
    const std::int64_t n = static_cast<std::int64_t>(recs.size());
    Json score = Json::object();
    score["basis"] = "100 - weighted finding pressure";
    // Each recommendation costs 12 points, and the total deduction is capped at 75: 0
    // recommendations give 100, 3 give 64, and 7 or more give 25, since 84 is capped to 75.
    score["score"] = n == 0 ? 100 : 100 - std::min<std::int64_t>(12 * n, 75);
    Json out = Json::object();
    out["ai_utilization_score"] = std::move(score);
    out["devices"] = sorted(ai_runtime::to_json(probed->devices));
    out["findings"] = ovt::json::write_sorted_value(found);
    out["probe"] = probed->probe;
    out["recommendations"] = sorted(ai_runtime::to_json(recs));
    return json_response(out);
}

ApiResponse ai_scan(RouteContext& ctx) {
    ApiScanRequest request;
    // The account list is set to an empty vector rather than left unset, and the job is submitted
    // under the "api:ai-runtime" label.
    request.selected_accounts = std::vector<std::string>{};
    request.include_ai_runtime = true;
    return submission_response(jobs::enqueue_scan_job(job_context(ctx.state()), std::move(request), "api:ai-runtime"));
}

}  // namespace

void register_ai_runtime_routes(Router& router) {
    mount(router, Method::Get, "/v1/ai/devices", devices);
    mount(router, Method::Post, "/v1/ai/scans", ai_scan);
    mount(router, Method::Get, "/v1/ai/findings", findings);
    mount(router, Method::Get, "/v1/ai/recommendations", recommendations);
}

}  // namespace ovt::api
