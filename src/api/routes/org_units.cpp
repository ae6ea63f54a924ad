/*
 * Mounts the organisation-unit routes: list, upsert, and the lifecycle summary report. Every
 * handler opens the store for its own request through listing::open_store, and a store open
 * failure is answered as that function's 500 error. `answer` then turns the Result of the store or
 * governance call into the JSON body, or into a 500 response with the call's error text.
 */
#include <utility>

#include "api/route_table.hpp"
#include "api/routes/findings.hpp"
#include "api/routes/listing.hpp"
#include "governance/workspace.hpp"
#include "json/record.hpp"
#include "model/wire/answers.hpp"
#include "store/governance.hpp"
#include "store/records_json.hpp"

namespace ovt::api {

namespace {

using nlohmann::ordered_json;

// Any failure of the wrapped call becomes a 500 response carrying its message. On success the
// value is serialized with ovt::json::write_value.
template <class T>
std::expected<ordered_json, ApiResponse> answer(const Result<T>& value) {
    if (!value) return std::unexpected(api_error(500, value.error()).to_response());
    return ovt::json::write_value(*value);
}

}  // namespace

void register_org_unit_routes(Router& router) {
    mount(router, Method::Get, "/v1/org-units", json_route([](RouteContext& ctx) -> std::expected<ordered_json, ApiResponse> {
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              return answer(db::list_org_units(*pool));
          }));
    mount(router, Method::Post, "/v1/org-units", json_route([](RouteContext& ctx) -> std::expected<ordered_json, ApiResponse> {
              auto body = ctx.json_body<ApiOrgUnitUpsertRequest>();
              if (!body) return std::unexpected(std::move(body.error()));
              // Checked before the store opens; the API's text ends with a full stop.
              auto checked = governance::check_org_unit_upsert(std::move(*body));
              // Whatever the check reports, the caller always gets this one fixed 400 message.
              if (!checked) return std::unexpected(api_error(400, "id and name are required.").to_response());
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              // The checked value, not the raw body, is what reaches the store.
              return answer(governance::upsert_org_unit_record(*pool, *checked));
          }));
    mount(router, Method::Get, "/v1/reports/org-lifecycle-summary",
          json_route([](RouteContext& ctx) -> std::expected<ordered_json, ApiResponse> {
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              return answer(governance::org_unit_lifecycle_summary(*pool));
          }));
}

}  // namespace ovt::api
