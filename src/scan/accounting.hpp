#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/finding.hpp"
#include "providers/check_types.hpp"
#include "store/pool.hpp"
#include "util/result.hpp"

// Folding each check's outcome into the scan's counters and findings, and the
// record of a failed rule.
namespace ovt {

// What a failed labelled check leaves: the log line's values and the
// "app_scan_error" telemetry event's members.
struct ScanRuleFailure {
    std::string provider;
    std::string account;
    std::string res_type;
    std::string api;
    std::string stage;
    std::string reason_code;
    std::string proxy_mode;
    std::string proxy_endpoint;  // masked URL for "custom", else "-"
    std::string detail;          // the advice, whole
    std::string raw_error;       // the error shortened to 1,000 characters
    std::string error;           // the one-line failure message

    // The eleven members, as JSON strings.
    nlohmann::json telemetry_meta() const;
};

// Attempted + 1; success: succeeded + 1 and the findings appended in order;
// error: failed + 1, "Scan check failed: {}" on standard error and
// "scan check failed: {}" in the log (the text shortened to 420 characters).
void collect_scan_result(CheckOutcome outcome, std::vector<models::WastedResource>& findings, CheckCounters& counters);

// As collect_scan_result on success; an error gives failed + 1 and
// record_scan_rule_failure (no standard-error line).
void collect_scan_result_detailed(CheckOutcome outcome, std::vector<models::WastedResource>& findings,
                                  CheckCounters& counters, std::string_view provider_key, std::string_view account,
                                  std::string_view res_type, std::string_view api, std::string_view proxy_mode,
                                  std::string_view proxy_url, const db::Pool& pool);

// Classifies the error, writes the "scan rule failed: ..." log line and
// returns the record; writes no telemetry.
ScanRuleFailure log_scan_rule_failure(std::string_view error, std::string_view provider_key, std::string_view account,
                                      std::string_view res_type, std::string_view api, std::string_view proxy_mode,
                                      std::string_view proxy_url);

// log_scan_rule_failure, then the "app_scan_error" event written by a
// background task that nobody waits for.
void record_scan_rule_failure(std::string_view error, std::string_view provider_key, std::string_view account,
                              std::string_view res_type, std::string_view api, std::string_view proxy_mode,
                              std::string_view proxy_url, const db::Pool& pool);

}  // namespace ovt
