#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/finding.hpp"
#include "model/wire/answers.hpp"
#include "store/pool.hpp"

// The step-by-step trace of a channel test and of the post-scan stage, the
// address a channel test probes, and the test's audit record.
namespace ovt {

using TraceClock = std::chrono::steady_clock;

// Appends "{ms} ms | {step}", the whole milliseconds since `started`.
void push_notification_trace(std::vector<std::string>& trace, TraceClock::time_point started, std::string step);
void push_notification_trace(std::vector<std::string>& trace, TraceClock::time_point started, const char* step);

// "-" for no entries; all entries joined with " || " when they fit the
// limit, else the first `limit` and "... +{n} more".
std::string summarize_trace_entries(const std::vector<std::string>& entries, std::size_t limit);

// The Telegram or WhatsApp service origin, else the trimmed string member
// "url" of the config; none when there is nothing to probe.
std::optional<std::string> extract_notification_probe_url(const models::NotificationChannel& channel);
// The URL's host and its port (written, else the scheme's default, else 443).
std::optional<std::pair<std::string, std::uint16_t>> extract_probe_host_port(std::string_view url);
// "{scheme}://{host}[:{port}]" without user information or path; a text
// that is not a URL comes back unchanged.
std::string render_probe_origin(std::string_view url);

// The outcome line, one log line per trace entry, and the audit row
// "NOTIFICATION_TEST" (its failure dropped).
void record_notification_test_audit(const db::Pool& pool, const models::NotificationChannel& channel,
                                    const NotificationTestDiagnostics& diagnostics);

}  // namespace ovt
