#include <utility>

#include "api/route_table.hpp"
#include "api/routes/findings.hpp"
#include "api/routes/listing.hpp"
#include "governance/stats.hpp"
#include "json/record.hpp"
#include "model/wire/reports.hpp"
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
    auto history = db::get_scan_history(*pool);
    if (!history) return std::unexpected(api_error(500, std::move(history.error())));
    auto lifecycle = db::list_finding_lifecycle(*pool);
    return compute_governance_stats(std::move(*history),
                                    lifecycle ? std::move(*lifecycle) : std::vector<db::FindingLifecycleRecord>{},
                                    query.window_days);
}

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

}  // namespace

void register_governance_report_routes(Router& router) {
    mount(router, Method::Get, "/v1/reports/overview", stats_route([](GovernanceStatsResponse s) { return s; }));
    mount(router, Method::Get, "/v1/reports/trend", stats_route([](GovernanceStatsResponse s) {
              return GovernanceTrendResponse{s.generated_at, s.window_days, s.window_start_ts, s.window_end_ts,
                                             std::move(s.daily)};
          }));
    mount(router, Method::Get, "/v1/reports/error-taxonomy", stats_route([](GovernanceStatsResponse s) {
              return GovernanceErrorTaxonomyResponse{s.generated_at, s.window_days, s.window_start_ts,
                                                     s.window_end_ts, std::move(s.error_taxonomy)};
          }));
}

}  // namespace ovt::api
