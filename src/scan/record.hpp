#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/finding.hpp"
#include "store/pool.hpp"
#include "util/result.hpp"

namespace ovt {

struct ScanRunState;

// Drops the findings whose id the user marked handled (a read failure drops none).
void drop_handled_findings(ScanRunState& state);

// One label per scanned account: "AWS ({})" per local profile, "{PROVIDER} ({})"
// per stored account, then the cluster and GPU stages when they ran.
std::vector<std::string> scan_account_labels(const ScanRunState& state);

// Error category counts of the pre-check failures, the other failed checks under "unknown".
nlohmann::json scan_error_buckets(const ScanRunState& state);

// The account keys of the scan: "aws_local:{}" per local profile, the id of
// each stored account, then "kubernetes:local" and "ai-runtime:local" when
// those stages ran.
std::vector<std::string> scan_account_keys(const ScanRunState& state);

// The scan metadata written with the history row (members in key order);
// "scanned_accounts" holds the account keys.
nlohmann::json build_scan_meta(const ScanRunState& state);

// The history row (every finding) and the current findings (de-duplicated by
// id, the first kept) land together or not at all; returns the history id.
Result<std::int64_t> store_scan_record(const db::Pool& pool, const std::vector<models::WastedResource>& findings,
                                       double total_waste, const nlohmann::json& scan_meta);

// The current findings as saved: the first finding of each id, in order.
std::vector<models::WastedResource> unique_by_id(const std::vector<models::WastedResource>& findings,
                                                 std::size_t& dropped);

// The success path after the outcome rules: metadata, history and current
// findings, audit row, notifications, post-scan task, telemetry and the
// closing progress event. Answers the findings or the store's error.
Result<std::vector<models::WastedResource>> finish_scan(ScanRunState& state);

}  // namespace ovt
