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
#include "store/lifecycle.hpp"
#include "store/records_json.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxFindingsPage = 250;

// A read route over the request's store: `read` gives a Result of a typed
// record, answered in declaration order; store errors answer 500 with their text.
template <class Read>
RouteHandler store_read(Read read) {
    return json_route([read](RouteContext& ctx) -> std::expected<nlohmann::ordered_json, ApiError> {
        auto pool = listing::open_store(ctx.state());
        if (!pool) return std::unexpected(std::move(pool.error()));
        auto value = read(ctx, *pool);
        if (!value) return std::unexpected(api_error(500, std::move(value.error())));
        return ovt::json::write_value(*value);
    });
}

// Counts by exact status text; any other status counts in the total only.
ApiFindingLifecycleSummary summarize_finding_lifecycle(const std::vector<db::FindingLifecycleRecord>& rows) {
    ApiFindingLifecycleSummary summary;
    for (const auto& row : rows) governance::count_lifecycle_status(summary, row.status);
    return summary;
}

using Answer = std::expected<nlohmann::ordered_json, ApiResponse>;

constexpr std::string_view kStatuses[] = {"detected", "triaged", "assigned", "in_progress", "verified", "closed"};

// A trimmed text, or none when it is blank.
std::optional<std::string> non_blank(const std::string& value) {
    std::string trimmed = text::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The lifecycle update after the checks that need no store.
Answer update_lifecycle(const db::Pool& pool, const std::string& id, const ApiFindingLifecycleUpdateRequest& body,
                        const std::string& status) {
    const std::int64_t now = governance::now_ts();
    auto stored = db::get_finding_lifecycle(pool, id);
    if (!stored) return std::unexpected(api_error(500, std::move(stored.error())).to_response());
    db::FindingLifecycleRecord record;
    if (*stored) {
        record = std::move(**stored);
    } else {
        record.resource_id = id;
        record.provider = body.provider.value_or("unknown");
        record.status = "detected";
        record.created_at = now;
        record.updated_at = now;
    }
    if (body.provider) {
        if (auto provider = non_blank(*body.provider)) record.provider = *provider;
    }
    if (body.owner_id) {
        auto owner_id = non_blank(*body.owner_id);
        if (owner_id) {
            auto owners = db::list_finding_owners(pool);
            if (!owners) return std::unexpected(api_error(500, std::move(owners.error())).to_response());
            const bool active = std::ranges::any_of(
                *owners, [&](const db::FindingOwnerRecord& o) { return o.id == *owner_id && o.is_active; });
            if (!active)
                return std::unexpected(
                    api_error(400, fmt::format("owner_id '{}' not found or inactive", *owner_id)).to_response());
        }
        record.owner_id = owner_id;
    }
    if (body.due_at) record.due_at = body.due_at;
    std::optional<std::string> reason = body.reopen_reason ? non_blank(*body.reopen_reason) : std::nullopt;
    if (body.reopen_reason && record.status != "closed") record.reopen_reason = reason;
    if (body.evidence_note) record.evidence_note = non_blank(*body.evidence_note);
    if (auto moved = apply_lifecycle_transition(record, status, now, reason); !moved) {
        const int code = moved.error().starts_with("invalid lifecycle transition:") ? 409 : 400;
        return std::unexpected(api_error(code, std::move(moved.error())).to_response());
    }
    record.updated_at = now;
    if (auto saved = db::save_finding_lifecycle(pool, record); !saved)
        return std::unexpected(api_error(500, std::move(saved.error())).to_response());
    return ovt::json::write_value(record);
}

}  // namespace

void register_findings_routes(Router& router) {
    mount(router, Method::Get, "/v1/findings", json_route([](RouteContext& ctx) -> std::expected<json, ApiResponse> {
              auto query = ctx.query<ApiListQuery>();
              if (!query) return std::unexpected(std::move(query.error()));
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              auto findings = db::get_scan_results(*pool);
              if (!findings) return std::unexpected(api_error(500, std::move(findings.error())).to_response());
              return listing::page_list(ovt::json::write_sorted_value(*findings), query->cursor, query->envelope,
                                        page_size(query->limit, 50, kMaxFindingsPage));
          }));
    mount(router, Method::Get, "/v1/findings/lifecycle",
          store_read([](RouteContext&, const db::Pool& pool) { return db::list_finding_lifecycle(pool); }));
    mount(router, Method::Get, "/v1/findings/lifecycle/summary",
          store_read([](RouteContext&, const db::Pool& pool) -> Result<ApiFindingLifecycleSummary> {
              auto rows = db::list_finding_lifecycle(pool);
              if (!rows) return std::unexpected(std::move(rows.error()));
              return summarize_finding_lifecycle(*rows);
          }));
    mount(router, Method::Get, "/v1/findings/handled",
          store_read([](RouteContext&, const db::Pool& pool) { return db::get_handled_resources(pool); }));
    mount(router, Method::Patch, "/v1/findings/:resource_id/lifecycle", json_route([](RouteContext& ctx) -> Answer {
              auto id = ctx.path_param("resource_id");
              if (!id) return std::unexpected(std::move(id.error()));
              auto body = ctx.json_body<ApiFindingLifecycleUpdateRequest>();
              if (!body) return std::unexpected(std::move(body.error()));
              if (text::trim_view(*id).empty())
                  return std::unexpected(api_error(400, "resource_id cannot be empty.").to_response());
              const std::string status = text::ascii_lower(text::trim_view(body->status));
              if (std::ranges::find(kStatuses, status) == std::end(kStatuses))
                  return std::unexpected(
                      api_error(400, "status must be one of: detected, triaged, assigned, in_progress, verified, closed")
                          .to_response());
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              return update_lifecycle(*pool, *id, *body, status);
          }));
    mount(router, Method::Post, "/v1/findings/:resource_id/handled", json_route([](RouteContext& ctx) -> Answer {
              auto id = ctx.path_param("resource_id");
              if (!id) return std::unexpected(std::move(id.error()));
              auto body = ctx.json_body<ApiMarkHandledRequest>();
              if (!body) return std::unexpected(std::move(body.error()));
              if (text::trim_view(*id).empty())
                  return std::unexpected(api_error(400, "resource_id cannot be empty.").to_response());
              const std::string provider =
                  body->provider ? non_blank(*body->provider).value_or("unknown") : std::string("unknown");
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              if (auto marked = db::mark_resource_handled(*pool, *id, provider, body->note); !marked)
                  return std::unexpected(api_error(500, std::move(marked.error())).to_response());
              nlohmann::ordered_json out;
              out["provider"] = provider;
              out["resource_id"] = *id;
              out["status"] = "handled";
              return out;
          }));
}

void register_handoff_routes(Router& router) {
    mount(router, Method::Get, "/v1/handoff/packages/:package_id",
          json_route([](RouteContext& ctx) -> std::expected<nlohmann::ordered_json, ApiResponse> {
              // The id is matched exactly as sent, blanks included.
              auto id = ctx.path_param("package_id");
              if (!id) return std::unexpected(std::move(id.error()));
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              auto row = db::get_handoff_package(*pool, *id);
              if (!row) return std::unexpected(api_error(500, std::move(row.error())).to_response());
              if (!*row) return std::unexpected(api_error(404, "handoff package id not found").to_response());
              return ovt::json::write_value(map_handoff_package_detail(std::move(**row)));
          }));
}

}  // namespace ovt::api
