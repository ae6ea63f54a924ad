#pragma once

#include <stop_token>
#include <string>

#include "jobs/queue.hpp"
#include "model/wire/scan_request.hpp"

namespace ovt::jobs {

inline constexpr std::string_view kCanceledViaApi = "Canceled via API.";

// The task of one admitted job: takes it while it is still "queued", runs the
// scan, sends the report e-mail after a successful scan outside demo mode,
// records the outcome and announces it to the outbound webhooks. A stop
// requested before the job is taken leaves it queued and runs nothing.
void run_scan_job(const JobContext& ctx, const std::string& job_id, const ApiScanRequest& request, bool demo_mode,
                  std::stop_token stop = {});

}  // namespace ovt::jobs
