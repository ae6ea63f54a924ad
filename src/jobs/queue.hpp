#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/event_sink.hpp"
#include "model/finding.hpp"
#include "model/wire/scan_records.hpp"
#include "platform/shared_map.hpp"
#include "platform/tasks.hpp"
#include "scan/run.hpp"
#include "util/result.hpp"

// Scan jobs of the local API and the scheduler: the in-memory job table, its
// admission under the queue limits, and the start of each job's runner.
namespace ovt::jobs {

inline constexpr std::size_t kMaxActiveJobs = 6;
inline constexpr std::size_t kMaxTableJobs = 250;
inline constexpr std::string_view kRateLimitedPrefix = "rate_limited:";
inline constexpr std::string_view kTooManyJobs = "Too many scan jobs are in progress. Please retry in a moment.";
inline constexpr std::string_view kQueueFull = "Scan queue is temporarily full. Please retry shortly.";
inline constexpr std::string_view kJobAccepted = "Scan job accepted";

using JobTable = platform::SharedMap<ApiScanJob>;
using ScheduleSet = platform::SharedMap<ApiSchedule>;
// One whole scan; tests replace the program's.
using ScanFunction = std::function<Result<std::vector<models::WastedResource>>(const ScanApp&, const ScanRequest&)>;

// What admission, the runners and the scheduler share. Copies share the
// maps; the threads belong to whoever owns the group (the API server).
struct JobContext {
    std::filesystem::path db_path;
    EventSink events;  // the scans' "scan-progress" events
    JobTable scan_jobs;
    ScheduleSet schedules;
    std::weak_ptr<platform::ThreadGroup> threads;
    ScanFunction scan;  // unset: run_scan
};

// Whole Unix seconds of the program's clock, 0 before 1970.
std::int64_t now_seconds();

// The scan as the runner starts it: the request's members, absent flags false.
ScanRequest to_scan_request(const ApiScanRequest& request);

// The HTTP status and message of a refused or invalid submission: a text
// starting "rate_limited:" gives 429 and the rest trimmed, any other 400.
struct SubmissionError {
    int status = 400;
    std::string message;
};
SubmissionError submission_error(std::string_view text);

// The refusal text with "rate_limited:" taken off and trimmed (the text as a
// schedule keeps it).
std::string refusal_message(std::string_view text);

// Validates the request, admits it as a new "queued" job and starts its
// runner; answers at once.
Result<ApiScanAccepted> enqueue_scan_job(const JobContext& ctx, ApiScanRequest request, std::string trigger_source);

// The progress of one job as the status route answers it.
ApiScanProgressSnapshot scan_progress_snapshot(const ApiScanJob& job);

// What canceling a job did: the HTTP status, and for 200 the job's status
// and the message; 404 and 409 carry the error message.
struct CancelOutcome {
    int http_status = 200;
    std::string status;
    std::string message;
};
CancelOutcome cancel_scan_job(const JobTable& jobs, const std::string& id);

}  // namespace ovt::jobs

namespace ovt::local_api_runtime {

// The admission test; the caller holds the table's write lock until it has
// inserted the new job. May drop the oldest finished jobs.
Status prepare_job_queue_for_new_scan(jobs::JobTable::Map& jobs);

}  // namespace ovt::local_api_runtime
