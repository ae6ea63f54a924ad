#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/error.hpp"
#include "api/router.hpp"
#include "api/state.hpp"
#include "model/wire/queries.hpp"
#include "model/wire/reports.hpp"
#include "model/wire/requests.hpp"

// Report generation and the routes over the report map: list, lookup,
// download and the assistant report tools. Only generation writes.
namespace ovt::api {

std::expected<ApiReportArtifact, ApiError> handle_api_generate_report(const LocalApiState& state,
                                                                      const ApiGenerateReportRequest& request);
nlohmann::json handle_api_list_reports(const LocalApiState& state, const ApiReportListQuery& query);
std::expected<ApiReportArtifact, ApiError> handle_api_get_report(const LocalApiState& state,
                                                                 std::string_view report_id);
ApiResponse handle_api_download_report(const LocalApiState& state, std::string_view report_id);

void register_report_routes(Router& router);

}  // namespace ovt::api
