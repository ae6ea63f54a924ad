/*
 * Registers the read routes over the findings store: the paged findings list, lifecycle records, a
 * per-status lifecycle summary, handled resources and one handoff package by id. Every handler
 * opens the store through listing::open_store on each request and turns a failed store read into a
 * 500 answer carrying the store's text. store_read packs the open, read and write steps so the
 * three simple reads differ only in their store call. The list route reads all findings, writes
 * them with write_sorted_value and leaves cursor paging to listing::page_list.
 */
#include "api/routes/findings.hpp"

#include <algorithm>

#include "api/route_table.hpp"
#include "api/routes/listing.hpp"
#include "governance/workspace.hpp"
#include "json/record.hpp"
#include "model/finding_json.hpp"
#include "model/wire/answers.hpp"
#include "store/findings.hpp"
#include "store/governance.hpp"
#include "store/records_json.hpp"

namespace ovt::api {

namespace {

using nlohmann::json;

// Cap on the findings page size, passed to page_size beside the default of 50.
constexpr std::uint64_t kMaxFindingsPage = 250;

// A read route over the request's store: `read` gives a Result of a typed
// record, answered in declaration order; store errors answer 500 with their text.
template <class Read>
RouteHandler store_read(Read read) {
    // The error type here is ApiError, so a failed store open passes through unchanged and only a
    // failed read is wrapped as a 500.
    return json_route([read](RouteContext& ctx) -> std::expected<nlohmann::ordered_json, ApiError> {
        auto pool = listing::open_store(ctx.state());
        if (!pool) return std::unexpected(std::move(pool.error()));
        // `read` gets the request context and the open pool, and its Result error text becomes the
        // 500 message.
        auto value = read(ctx, *pool);
        if (!value) return std::unexpected(api_error(500, std::move(value.error())));
        return ovt::json::write_value(*value);
    });
}

// Counts by exact status text; any other status counts in the total only.
ApiFindingLifecycleSummary summarize_finding_lifecycle(const std::vector<db::FindingLifecycleRecord>& rows) {
    ApiFindingLifecycleSummary summary;
    // Counting each status is left to governance::count_lifecycle_status, and no rows gives the
    // default summary.
    for (const auto& row : rows) governance::count_lifecycle_status(summary, row.status);
    return summary;
}

}  // namespace

void register_findings_routes(Router& router) {
    // The error type is ApiResponse, so a query parse error returns as is and store errors go
    // through to_response.
    mount(router, Method::Get, "/v1/findings", json_route([](RouteContext& ctx) -> std::expected<json, ApiResponse> {
              auto query = ctx.query<ApiListQuery>();
              if (!query) return std::unexpected(std::move(query.error()));
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              auto findings = db::get_scan_results(*pool);
              if (!findings) return std::unexpected(api_error(500, std::move(findings.error())).to_response());
              // The whole table is read and written before page_list takes one page, so every page
              // costs a full read.
              return listing::page_list(ovt::json::write_sorted_value(*findings), query->cursor, query->envelope,
                                        page_size(query->limit, 50, kMaxFindingsPage));
          }));
    mount(router, Method::Get, "/v1/findings/lifecycle",
          store_read([](RouteContext&, const db::Pool& pool) { return db::list_finding_lifecycle(pool); }));
    mount(router, Method::Get, "/v1/findings/lifecycle/summary",
          store_read([](RouteContext&, const db::Pool& pool) -> Result<ApiFindingLifecycleSummary> {
              // A failed lifecycle read fails the summary instead of counting nothing.
              auto rows = db::list_finding_lifecycle(pool);
              if (!rows) return std::unexpected(std::move(rows.error()));
              return summarize_finding_lifecycle(*rows);
          }));
    mount(router, Method::Get, "/v1/findings/handled",
          store_read([](RouteContext&, const db::Pool& pool) { return db::get_handled_resources(pool); }));
}

void register_handoff_routes(Router& router) {
    mount(router, Method::Get, "/v1/handoff/packages/:package_id",
          json_route([](RouteContext& ctx) -> std::expected<nlohmann::ordered_json, ApiResponse> {
              // The id is matched exactly as sent, blanks included.
              auto id = ctx.path_param("package_id");
              if (!id) return std::unexpected(std::move(id.error()));
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              // The store answers an optional row: an error gives 500, and an empty optional gives
              // 404.
              auto row = db::get_handoff_package(*pool, *id);
              if (!row) return std::unexpected(api_error(500, std::move(row.error())).to_response());
              if (!*row) return std::unexpected(api_error(404, "handoff package id not found").to_response());
              return ovt::json::write_value(map_handoff_package_detail(std::move(**row)));
          }));
}

}  // namespace ovt::api
