/*
 * Serves scan history (list, one item, delete), handoff package create and list, and the audit
 * event feed. The scan history and handoff lists read every row from the store, build a JSON array
 * and hand it to listing::page_list with the query's cursor, envelope flag and a page size capped
 * at kMaxPage. The event feed instead sends limit and offset down to db::get_audit_logs. It builds
 * its own page metadata, where the cursor is a page number that page_number parses back. In every
 * route here a failed store read becomes a 500 through store_failure.
 */
#include "api/routes/history.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "api/route_table.hpp"
#include "api/routes/listing.hpp"
#include "governance/workspace.hpp"
#include "json/record.hpp"
#include "model/wire/answers.hpp"
#include "model/wire/queries.hpp"
#include "model/wire/requests.hpp"
#include "store/findings.hpp"
#include "store/records_json.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

using nlohmann::json;
using Answer = std::expected<json, ApiResponse>;
using OrderedAnswer = std::expected<nlohmann::ordered_json, ApiResponse>;

// Shared cap on page size for the three paged routes, each with a default of 50.
constexpr std::uint64_t kMaxPage = 200;

// Wraps store error text as a 500 response for lambdas whose error type is ApiResponse.
ApiResponse store_failure(std::string message) { return api_error(500, std::move(message)).to_response(); }

// The audit list's cursor is a page number: a signed decimal, digits only.
std::optional<std::int64_t> page_number(std::string_view cursor) {
    // std::from_chars accepts a leading '-' but not '+', so a plus sign is stripped first: "+7"
    // reads as 7.
    if (cursor.starts_with('+')) cursor.remove_prefix(1);
    // An empty cursor, a lone '+' (empty after the strip) or a lone '-' gives no page number.
    if (cursor.empty() || (cursor.front() == '-' && cursor.size() == 1)) return std::nullopt;
    std::int64_t value = 0;
    // A value outside the int64 range gives an error code, and the cursor reads as absent.
    const auto [end, ec] = std::from_chars(cursor.data(), cursor.data() + cursor.size(), value);
    // Trailing bytes reject the whole cursor, so "12a" gives no page instead of 12.
    if (ec != std::errc() || end != cursor.data() + cursor.size()) return std::nullopt;
    return value;
}

}  // namespace

void register_history_routes(Router& router) {
    mount(router, Method::Get, "/v1/scan-history", json_route([](RouteContext& ctx) -> Answer {
              auto query = ctx.query<ApiHistoryQuery>();
              if (!query) return std::unexpected(std::move(query.error()));
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              auto history = db::get_scan_history(*pool);
              if (!history) return std::unexpected(store_failure(std::move(history.error())));
              // The filter is trimmed and lowercased, and a missing or blank status keeps every
              // row; row statuses are lowercased but not trimmed.
              std::string wanted = query->status ? text::ascii_lower(text::trim_view(*query->status)) : std::string();
              std::vector<db::ScanHistoryItem> rows;
              for (auto& row : *history)
                  if (wanted.empty() || text::ascii_lower(row.status) == wanted) rows.push_back(std::move(row));
              // Newest first by scanned_at, and the stable sort keeps store order among equal
              // timestamps.
              std::ranges::stable_sort(rows, std::greater<>{}, &db::ScanHistoryItem::scanned_at);
              json items = json::array();
              for (auto& row : rows)
                  items.push_back(ovt::json::write_sorted_value(map_scan_history_summary(std::move(row))));
              return listing::page_list(std::move(items), query->cursor, query->envelope,
                                        page_size(query->limit, 50, kMaxPage));
          }));
    // The id must parse as int64, or the path parameter error is answered.
    mount(router, Method::Get, "/v1/scan-history/:history_id", json_route([](RouteContext& ctx) -> OrderedAnswer {
              auto id = ctx.path_param_i64("history_id");
              if (!id) return std::unexpected(std::move(id.error()));
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              auto history = db::get_scan_history(*pool);
              if (!history) return std::unexpected(store_failure(std::move(history.error())));
              // A linear search over the full history; no match answers 404.
              auto row = std::ranges::find(*history, *id, &db::ScanHistoryItem::id);
              if (row == history->end())
                  return std::unexpected(api_error(404, "scan history id not found").to_response());
              return ovt::json::write_value(map_scan_history_detail(std::move(*row)));
          }));
    mount(router, Method::Delete, "/v1/scan-history/:history_id", json_route([](RouteContext& ctx) -> OrderedAnswer {
              auto id = ctx.path_param_i64("history_id");
              if (!id) return std::unexpected(std::move(id.error()));
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              // The answer below is sent whenever the store call succeeds, and this route never
              // answers 404.
              if (auto deleted = db::delete_scan_history(*pool, *id); !deleted)
                  return std::unexpected(store_failure(std::move(deleted.error())));
              nlohmann::ordered_json out;
              out["id"] = *id;
              out["status"] = "deleted";
              return out;
          }));
}

void register_handoff_list_routes(Router& router) {
    mount(router, Method::Post, "/v1/handoff/packages", json_route([](RouteContext& ctx) -> OrderedAnswer {
              auto body = ctx.json_body<ApiHandoffPackageCreateRequest>();
              if (!body) return std::unexpected(std::move(body.error()));
              // Whitespace-only fields count as missing, and scope_type and audience are checked
              // before the three content fields.
              if (text::trim_view(body->scope_type).empty() || text::trim_view(body->audience).empty())
                  return std::unexpected(api_error(400, "scope_type and audience are required").to_response());
              if (text::trim_view(body->summary_text).empty() || text::trim_view(body->findings_csv).empty() ||
                  text::trim_view(body->manifest_json).empty())
                  return std::unexpected(
                      api_error(400, "summary_text, findings_csv, and manifest_json are required").to_response());
              // The store is opened only after the body passes validation.
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              auto created = governance::create_handoff_package(*pool, *body);
              if (!created) return std::unexpected(store_failure(std::move(created.error())));
              return ovt::json::write_value(*created);
          }));
    mount(router, Method::Get, "/v1/handoff/packages", json_route([](RouteContext& ctx) -> Answer {
              auto query = ctx.query<ApiHandoffPackageListQuery>();
              if (!query) return std::unexpected(std::move(query.error()));
              const std::uint64_t size = page_size(query->limit, 50, kMaxPage);
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              auto packages = governance::list_handoff_package_summaries(*pool);
              if (!packages) return std::unexpected(store_failure(std::move(packages.error())));
              json items = json::array();
              for (const auto& p : *packages) items.push_back(ovt::json::write_sorted_value(p));
              return listing::page_list(std::move(items), query->cursor, query->envelope, size);
          }));
}

void register_event_routes(Router& router) {
    mount(router, Method::Get, "/v1/events", json_route([](RouteContext& ctx) -> Answer {
              auto query = ctx.query<ApiEventQuery>();
              if (!query) return std::unexpected(std::move(query.error()));
              // A parseable cursor wins over `page`. Cursor "3" gives page 3; cursor "abc" with
              // page 5 falls back to 5; neither gives 1.
              std::optional<std::int64_t> from_cursor = query->cursor ? page_number(*query->cursor) : std::nullopt;
              // Zero or negative page numbers clamp to 1, so cursor "-3" reads page 1.
              const std::int64_t number = std::max<std::int64_t>(from_cursor.value_or(query->page.value_or(1)), 1);
              const auto limit = static_cast<std::int64_t>(page_size(query->limit, 50, kMaxPage));
              // Pages past the 64-bit offset range read as empty.
              const bool beyond = number - 1 > std::numeric_limits<std::int64_t>::max() / limit;
              auto pool = listing::open_store(ctx.state());
              if (!pool) return std::unexpected(pool.error().to_response());
              std::vector<db::AuditLog> rows;
              if (!beyond) {
                  auto read = db::get_audit_logs(*pool, std::nullopt, std::nullopt, limit, (number - 1) * limit);
                  if (!read) return std::unexpected(store_failure(std::move(read.error())));
                  rows = std::move(*read);
              }
              json items = ovt::json::write_sorted_value(rows);
              // With no cursor and no envelope flag set, the answer is the bare array with no page
              // metadata.
              if (!query->cursor && !query->envelope.value_or(false)) return items;
              // A full page is taken to mean more may follow, so a last page of exactly `limit`
              // rows still reports has_more. The bound on `number` keeps number + 1 from
              // overflowing.
              const bool more = static_cast<std::int64_t>(rows.size()) == limit &&
                                number < std::numeric_limits<std::int64_t>::max();
              json meta = json::object();
              meta["has_more"] = more;
              meta["limit"] = limit;
              // The next cursor is the next page number as decimal text, which page_number reads
              // back.
              meta["next_cursor"] = more ? json(std::to_string(number + 1)) : json(nullptr);
              json out = json::object();
              out["items"] = std::move(items);
              out["page"] = std::move(meta);
              return out;
          }));
}

}  // namespace ovt::api
