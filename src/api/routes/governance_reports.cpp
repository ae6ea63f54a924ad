/*
 * Mounts the governance report routes. The Kubernetes governance report and its action plan are
 * each served at a report path and at an MCP tool path. The overview, trend and error taxonomy are
 * views of one statistics response. Two route generators share one path: parse the query, open the
 * store, read scan history, build the full response, then reshape it with a projection lambda
 * before writing. Only the statistics also read finding lifecycle rows. Each projection takes the
 * response by value so it can move its vectors out instead of copying them.
 */
#include <utility>

#include "api/route_table.hpp"
#include "api/routes/findings.hpp"
#include "api/routes/listing.hpp"
#include "governance/stats.hpp"
#include "json/record.hpp"
#include "model/runtime_helpers.hpp"
#include "model/wire/reports.hpp"
#include "reports/k8s_governance.hpp"
#include "store/findings.hpp"
#include "store/governance.hpp"

namespace ovt::api {

namespace {

using nlohmann::ordered_json;

// The statistics of the window over the whole history; unreadable lifecycle
// rows count as none.
std::expected<GovernanceStatsResponse, ApiError> governance_stats(const LocalApiState& state,
                                                                  const ApiGovernanceQuery& query) {
    auto pool = listing::open_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    // A failed history read stops the request with a 500, but a failed lifecycle read on the next
    // step does not.
    auto history = db::get_scan_history(*pool);
    if (!history) return std::unexpected(api_error(500, std::move(history.error())));
    auto lifecycle = db::list_finding_lifecycle(*pool);
    // The window comes straight from the query's window_days and is passed on unchecked here.
    return compute_governance_stats(std::move(*history),
                                    lifecycle ? std::move(*lifecycle) : std::vector<db::FindingLifecycleRecord>{},
                                    query.window_days);
}

// `shape` maps the full statistics to the type the route answers.
template <class Shape>
RouteHandler stats_route(Shape shape) {
    return json_route([shape](RouteContext& ctx) -> std::expected<ordered_json, ApiResponse> {
        auto query = ctx.query<ApiGovernanceQuery>();
        if (!query) return std::unexpected(std::move(query.error()));
        auto stats = governance_stats(ctx.state(), *query);
        if (!stats) return std::unexpected(stats.error().to_response());
        return ovt::json::write_value(shape(std::move(*stats)));
    });
}

// Builds the report from history alone, stamped with the current time, so two calls can differ in
// generated_at.
std::expected<K8sGovernanceReportResponse, ApiError> k8s_governance(const LocalApiState& state,
                                                                     const ApiK8sReportQuery& query) {
    auto pool = listing::open_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto history = db::get_scan_history(*pool);
    if (!history) return std::unexpected(api_error(500, std::move(history.error())));
    return reports::build_k8s_governance_report(*history, query.window_days, now_unix_ts());
}

// Keeps the header fields and moves out only the high-confidence actions, and every other report
// field is dropped.
K8sActionPlanResponse action_plan_of(K8sGovernanceReportResponse report) {
    return {report.generated_at, report.window_days, report.total_findings, report.total_estimated_monthly_waste,
            std::move(report.high_confidence_actions)};
}

// The report routes answer in declaration order; the tool envelope lists
// every object by name.
template <class Shape>
RouteHandler k8s_route(Shape shape, std::string_view tool) {
    return json_route([shape, tool](RouteContext& ctx) -> std::expected<ordered_json, ApiResponse> {
        auto query = ctx.query<ApiK8sReportQuery>();
        if (!query) return std::unexpected(std::move(query.error()));
        auto report = k8s_governance(ctx.state(), *query);
        if (!report) return std::unexpected(report.error().to_response());
        auto answer = shape(std::move(*report));
        // An empty tool name means a report path, answered as a plain object; a named tool gets
        // sorted members inside listing::tool_envelope.
        if (tool.empty()) return ovt::json::write_value(answer);
        return ordered_json(listing::tool_envelope(ovt::json::write_sorted_value(answer), tool));
    });
}

}  // namespace

void register_governance_report_routes(Router& router) {
    // Identity projection for the routes that answer the whole report.
    const auto whole = [](K8sGovernanceReportResponse r) { return r; };
    mount(router, Method::Get, "/v1/reports/k8s-governance", k8s_route(whole, ""));
    mount(router, Method::Get, "/v1/reports/k8s-action-plan", k8s_route(action_plan_of, ""));
    mount(router, Method::Get, "/v1/mcp/tools/k8s-governance", k8s_route(whole, "get_k8s_governance"));
    mount(router, Method::Get, "/v1/mcp/tools/k8s-action-plan", k8s_route(action_plan_of, "get_k8s_action_plan"));
    mount(router, Method::Get, "/v1/reports/overview", stats_route([](GovernanceStatsResponse s) { return s; }));
    // Trend keeps the window bounds and moves out only the daily series.
    mount(router, Method::Get, "/v1/reports/trend", stats_route([](GovernanceStatsResponse s) {
              return GovernanceTrendResponse{s.generated_at, s.window_days, s.window_start_ts, s.window_end_ts,
                                             std::move(s.daily)};
          }));
    // Same window header as trend, carrying the error taxonomy instead of the daily series.
    mount(router, Method::Get, "/v1/reports/error-taxonomy", stats_route([](GovernanceStatsResponse s) {
              return GovernanceErrorTaxonomyResponse{s.generated_at, s.window_days, s.window_start_ts,
                                                     s.window_end_ts, std::move(s.error_taxonomy)};
          }));
}

}  // namespace ovt::api
