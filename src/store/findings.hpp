#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/finding.hpp"
#include "store/pool.hpp"
#include "store/records.hpp"
#include "util/result.hpp"

namespace ovt::db {

// The current findings, in insertion order; unreadable columns fall back to
// "", 0.0 and "DELETE".
Result<std::vector<models::WastedResource>> get_scan_results(const Pool& pool);
// Replaces the current findings as a whole (one transaction): on any failure,
// a duplicate id included, the previous findings stay.
Status save_scan_results(const Pool& pool, const std::vector<models::WastedResource>& findings);
// Empties the findings and writes the "RESET" audit row, in one transaction.
Status clear_scan_results(const Pool& pool);

Status mark_resource_handled(const Pool& pool, std::string_view resource_id, std::string_view provider,
                             const std::optional<std::string>& note);
Result<std::vector<std::string>> get_handled_resources(const Pool& pool);
// Records a deleted resource: cleanup row, finding removed, "CLEANUP" audit
// row, in one transaction. A NaN or infinite amount is booked as 0.
Status record_cleanup(const Pool& pool, std::string_view resource_id, std::string_view resource_type,
                      double saved_amount);
Result<DashboardStats> get_stats(const Pool& pool);

// Appends one history row; returns its id.
Result<std::int64_t> save_scan_history(const Pool& pool, const std::vector<models::WastedResource>& findings,
                                       double total_waste, std::int64_t resource_count,
                                       const nlohmann::json& scan_meta);
// One scan's record: the history row with every finding and the current
// findings replaced by `current_findings`, in one transaction (both land or
// neither does); returns the history id.
Result<std::int64_t> save_scan_record(const Pool& pool, const std::vector<models::WastedResource>& history_findings,
                                      double total_waste, const nlohmann::json& scan_meta,
                                      const std::vector<models::WastedResource>& current_findings);
// Every history row, newest first (ties: higher id first).
Result<std::vector<ScanHistoryItem>> get_scan_history(const Pool& pool);
// Deleting an id that does not exist is not an error.
Status delete_scan_history(const Pool& pool, std::int64_t history_id);

// The audit details of a cleanup: "Deleted {} (Saved ${})".
std::string cleanup_audit_details(std::string_view resource_type, double saved_amount);

}  // namespace ovt::db
