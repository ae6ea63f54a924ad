/*
 * Serves generated reports from the in-memory report map in state. Generation writes a file
 * through reports::generate_report and records its artifact and file path under the report id;
 * every other route only reads that map. Listing filters by format, sorts newest first and pages
 * through listing::page_list, lookup returns the artifact, and download reads the stored file back
 * and sends its bytes. The assistant tool routes reuse the same handlers and wrap their answers
 * with listing::tool_envelope.
 */
#include "api/routes/reports.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api/route_table.hpp"
#include "api/routes/listing.hpp"
#include "json/record.hpp"
#include "reports/report.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

using nlohmann::json;

// Passed to page_size next to the 50 given at the listing call.
constexpr std::uint64_t kMaxReportPage = 200;
constexpr std::string_view kReportNotFound = "report id not found";

// A header value that could not be sent as given is left out.
bool header_safe(std::string_view value) {
    // True only when no byte is a control character other than tab (9) and none is DEL (127);
    // bytes of 128 and above pass. A filename holding a line break, for example, makes the whole
    // Content-Disposition value fail.
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 32 && b != 9) || b == 127;
    });
}

std::expected<ApiReportArtifactStored, ApiError> find_stored(const LocalApiState& state, std::string_view report_id) {
    // The entry is copied out of the read callback into an optional, so the caller holds a whole
    // ApiReportArtifactStored after the callback returns.
    auto found = state.report_artifacts.read([&](const auto& map) -> std::optional<ApiReportArtifactStored> {
        const auto it = map.find(std::string(report_id));
        if (it == map.end()) return std::nullopt;
        return it->second;
    });
    if (!found) return std::unexpected(api_error(404, kReportNotFound));
    return std::move(*found);
}

}  // namespace

std::expected<ApiReportArtifact, ApiError> handle_api_generate_report(const LocalApiState& state,
                                                                      const ApiGenerateReportRequest& request) {
    // A generation failure keeps the status and message from the reports layer and adds nothing to
    // the map.
    auto generated = reports::generate_report(state.app_handle.db_path(), state.reports_dir, request);
    if (!generated) return std::unexpected(api_error(generated.error().status, std::move(generated.error().message)));
    state.report_artifacts.write([&](auto& map) {
        // The file path is kept beside the artifact because download reads the bytes from it; get
        // and list answer only with the artifact.
        map.emplace(generated->artifact.report_id, ApiReportArtifactStored{generated->artifact, generated->file_path});
    });
    return std::move(generated->artifact);
}

json handle_api_list_reports(const LocalApiState& state, const ApiReportListQuery& query) {
    const std::uint64_t size = page_size(query.limit, 50, kMaxReportPage);
    // The format filter is trimmed and lowercased, then compared exactly to the stored format; a
    // missing or blank format lists every report.
    std::string filter = query.format ? text::ascii_lower(text::trim(*query.format)) : std::string();
    std::vector<ApiReportArtifact> artifacts = state.report_artifacts.read([&](const auto& map) {
        std::vector<ApiReportArtifact> out;
        for (const auto& [id, stored] : map)
            if (filter.empty() || stored.artifact.format == filter) out.push_back(stored.artifact);
        return out;
    });
    // Newest created_at first; stable_sort keeps the map's iteration order among reports with
    // equal timestamps.
    std::stable_sort(artifacts.begin(), artifacts.end(),
                     [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
    // The whole filtered list is serialized, then page_list applies cursor, envelope and page size
    // to it.
    return listing::page_list(ovt::json::write_sorted_value(artifacts), query.cursor, query.envelope, size);
}

std::expected<ApiReportArtifact, ApiError> handle_api_get_report(const LocalApiState& state,
                                                                 std::string_view report_id) {
    auto stored = find_stored(state, report_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return std::move(stored->artifact);
}

ApiResponse handle_api_download_report(const LocalApiState& state, std::string_view report_id) {
    auto stored = find_stored(state, report_id);
    // A missing id answers with the 404 from find_stored; an unreadable file answers 500 with the
    // read error text.
    if (!stored) return stored.error().to_response();
    auto bytes = reports::read_report_file(stored->file_path);
    if (!bytes) return api_error(500, std::move(bytes.error())).to_response();
    ApiResponse response;
    response.status = 200;
    response.body = std::move(*bytes);
    const ApiReportArtifact& artifact = stored->artifact;
    // Each header is set only when header_safe accepts it, so the body is still sent even if
    // Content-Type or Content-Disposition is dropped.
    if (header_safe(artifact.content_type)) response.set_header("Content-Type", artifact.content_type);
    const std::string disposition = "attachment; filename=\"" + artifact.filename + "\"";
    if (header_safe(disposition)) response.set_header("Content-Disposition", disposition);
    return response;
}

void register_report_routes(Router& router) {
    mount(router, Method::Post, "/v1/reports/generate", json_route([](RouteContext& ctx) -> std::expected<nlohmann::ordered_json, ApiResponse> {
              auto body = ctx.json_body<ApiGenerateReportRequest>();
              if (!body) return std::unexpected(std::move(body.error()));
              auto artifact = handle_api_generate_report(ctx.state(), *body);
              if (!artifact) return std::unexpected(artifact.error().to_response());
              return ovt::json::write_value(*artifact);
          }));
    // An empty tool name returns the page as is; any other name wraps it with tool_envelope, so
    // /v1/reports and the list_reports tool share one handler.
    const auto list = [](std::string_view tool) {
        return json_route([tool](RouteContext& ctx) -> std::expected<json, ApiResponse> {
            auto query = ctx.query<ApiReportListQuery>();
            if (!query) return std::unexpected(std::move(query.error()));
            json answer = handle_api_list_reports(ctx.state(), *query);
            return tool.empty() ? answer : listing::tool_envelope(std::move(answer), tool);
        });
    };
    mount(router, Method::Get, "/v1/reports", list(""));
    mount(router, Method::Get, "/v1/mcp/tools/reports", list("list_reports"));
    mount(router, Method::Get, "/v1/reports/:report_id", json_route([](RouteContext& ctx) -> std::expected<nlohmann::ordered_json, ApiResponse> {
              auto id = ctx.path_param("report_id");
              if (!id) return std::unexpected(std::move(id.error()));
              auto artifact = handle_api_get_report(ctx.state(), *id);
              if (!artifact) return std::unexpected(artifact.error().to_response());
              return ovt::json::write_value(*artifact);
          }));
    mount(router, Method::Get, "/v1/mcp/tools/reports/:report_id", json_route([](RouteContext& ctx) -> std::expected<json, ApiResponse> {
              auto id = ctx.path_param("report_id");
              if (!id) return std::unexpected(std::move(id.error()));
              auto artifact = handle_api_get_report(ctx.state(), *id);
              if (!artifact) return std::unexpected(artifact.error().to_response());
              // Unlike the plain lookup, the tool answer uses write_sorted_value and the
              // get_report envelope.
              return listing::tool_envelope(ovt::json::write_sorted_value(*artifact), "get_report");
          }));
    // Mounted without json_route because the answer carries raw file bytes and the headers set by
    // handle_api_download_report.
    mount(router, Method::Get, "/v1/reports/:report_id/download", [](RouteContext& ctx) -> ApiResponse {
        auto id = ctx.path_param("report_id");
        if (!id) return std::move(id.error());
        return handle_api_download_report(ctx.state(), *id);
    });
}

}  // namespace ovt::api
