#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/event_sink.hpp"
#include "model/finding.hpp"
#include "store/pool.hpp"
#include "util/result.hpp"

// The places where a scan hands over to parts of the program built above it
// (they set these at start-up), and the scan's background tasks.
namespace ovt::scan {

// Writes one local telemetry event. Unset, the scan writes the "TELEMETRY"
// audit row itself: the meta object with "machine_id" and "os" added, as
// compact JSON cut to 240 characters.
using TelemetryReporter = std::function<void(const db::Pool& pool, std::string_view event, nlohmann::json meta)>;
void set_telemetry_reporter(TelemetryReporter reporter);
// Through the reporter; never fails toward the caller.
void report_telemetry(const db::Pool& pool, std::string_view event, nlohmann::json meta);

// What the notification stage of a successful scan is given.
struct ScanNotification {
    std::vector<models::WastedResource> findings;
    double total_savings = 0.0;
    std::uint64_t checks_attempted = 0;
    std::uint64_t checks_succeeded = 0;
    std::uint64_t checks_failed = 0;
    std::string scan_id;  // "scan-history-{id}"
    std::vector<std::string> account_keys;
};
// Awaited after the completion audit row; its outcome never changes the scan's.
using ScanNotifier = std::function<void(const db::Pool& pool, const ScanNotification& notification)>;
void set_scan_notifier(ScanNotifier notifier);

// The monitoring-metrics refresh started after a successful scan, for every
// local AWS profile; its error is printed to standard error.
using PostScanMetrics = std::function<Status(const std::filesystem::path& db_path)>;
void set_post_scan_metrics(PostScanMetrics collect);

// The fixed findings of demo mode; the generated demo data unless another
// source is set.
using DemoFindings = std::function<std::vector<models::WastedResource>()>;
void set_demo_findings(DemoFindings source);

ScanNotifier scan_notifier();
PostScanMetrics post_scan_metrics();
DemoFindings demo_findings();

// Runs `task` on a thread of its own; nobody waits for it. The returned source
// asks it to stop; tasks still running at exit are asked to stop and joined.
std::stop_source spawn_background(std::function<void(std::stop_token)> task);
// Waits until no background task runs; false when `limit` passed first.
bool wait_background_idle(std::chrono::milliseconds limit);

}  // namespace ovt::scan
