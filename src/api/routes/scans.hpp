#pragma once

#include <string_view>

#include "api/error.hpp"
#include "api/router.hpp"
#include "api/state.hpp"

// The scan job routes: submission (three plain routes and the assistant
// tool), the job list, one job, its progress, and cancellation.
namespace ovt::api {

// The answer of a submission: 200 with the accepted record, or the
// refusal mapped to 429 / 400.
ApiResponse submission_response(const Result<ApiScanAccepted>& submitted);

void register_scan_routes(Router& router);

}  // namespace ovt::api
