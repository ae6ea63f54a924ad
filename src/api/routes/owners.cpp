/*
 * Mounts the finding-owner routes: list, upsert and deactivate. Each handler parses its input
 * first, then runs the governance checks, and only then opens the store for the request. Store
 * failures become 500 responses. Deactivation failures are sorted by deactivation_status into 409,
 * 400 or 500 by their exact message text.
 */
#include <array>
#include <string_view>
#include <utility>

#include "api/route_table.hpp"
#include "api/routes/findings.hpp"
#include "api/routes/listing.hpp"
#include "governance/workspace.hpp"
#include "json/record.hpp"
#include "model/wire/requests.hpp"
#include "store/governance.hpp"
#include "store/records_json.hpp"

namespace ovt::api {

namespace {

using nlohmann::ordered_json;
using Answer = std::expected<ordered_json, ApiResponse>;

// The refusals of a deactivation; any other failure is the store's.
constexpr std::array<std::pair<std::string_view, int>, 3> kDeactivationRefusals{{
    {"owner has open findings; transfer_to_owner_id is required before deactivation", 409},
    {"transfer_to_owner_id must be different from owner_id", 400},
    {"transfer_to_owner_id not found or inactive", 400},
}};

// Matches the error text exactly against kDeactivationRefusals. For example, "transfer_to_owner_id
// not found or inactive" maps to 400 and the open-findings message to 409. Any other text maps to
// 500, including one that differs only in punctuation or case.
int deactivation_status(std::string_view message) {
    for (const auto& [text, status] : kDeactivationRefusals)
        if (message == text) return status;
    return 500;
}

}  // namespace

void register_owner_routes(Router& router) {
    mount(router, Method::Get, "/v1/finding-owners", json_route([](RouteContext& ctx) -> Answer {
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              auto owners = db::list_finding_owners(*pool);
              if (!owners) return std::unexpected(api_error(500, std::move(owners.error())).to_response());
              return ovt::json::write_value(*owners);
          }));
    mount(router, Method::Post, "/v1/finding-owners", json_route([](RouteContext& ctx) -> Answer {
              auto body = ctx.json_body<ApiFindingOwnerUpsertRequest>();
              if (!body) return std::unexpected(std::move(body.error()));
              // Checked before the store opens; the API's text ends with a full stop.
              auto checked = governance::check_owner_upsert(std::move(*body));
              // Any rejection by the check yields this fixed message, not the check's own error.
              if (!checked)
                  return std::unexpected(api_error(400, "id and display_name are required.").to_response());
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              auto owner = governance::upsert_finding_owner_record(*pool, *checked);
              if (!owner) return std::unexpected(api_error(500, std::move(owner.error())).to_response());
              return ovt::json::write_value(*owner);
          }));
    mount(router, Method::Post, "/v1/finding-owners/:owner_id/deactivate", json_route([](RouteContext& ctx) -> Answer {
              auto raw_id = ctx.path_param("owner_id");
              if (!raw_id) return std::unexpected(std::move(raw_id.error()));
              // The body is parsed before the id is checked, so a malformed body is reported even
              // when the id would also be rejected.
              auto body = ctx.json_body<ApiDeactivateOwnerRequest>();
              if (!body) return std::unexpected(std::move(body.error()));
              auto owner_id = governance::check_owner_id(*raw_id);
              if (!owner_id) return std::unexpected(api_error(400, "owner_id is required.").to_response());
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              // transfer_to_owner_id is passed through as sent. The store decides whether it is
              // required, distinct and active, and reports those cases with the texts listed in
              // kDeactivationRefusals.
              auto done = governance::deactivate_finding_owner_record(*pool, *owner_id, body->transfer_to_owner_id);
              if (!done) {
                  // The status code is read from the message before the message is moved into the
                  // error response.
                  const int status = deactivation_status(done.error());
                  return std::unexpected(api_error(status, std::move(done.error())).to_response());
              }
              return ovt::json::write_value(*done);
          }));
}

}  // namespace ovt::api
