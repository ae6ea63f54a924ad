#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/finding.hpp"
#include "model/wire/reports.hpp"
#include "store/records.hpp"

// The governance scorecard, daily trend, provider and account rows and the
// scan-error taxonomy of a window of UTC days.
namespace ovt {

// The window clamped to 7 .. 90 days, 30 when none is given.
std::int64_t clamp_governance_window(std::optional<std::int64_t> window_days);

// Every history row (any status, any order) and every lifecycle row; the
// window is applied here, "now" is the current clock. Never fails: unreadable
// findings or metadata count as none.
GovernanceStatsResponse compute_governance_stats(std::vector<db::ScanHistoryItem> history,
                                                 std::vector<db::FindingLifecycleRecord> lifecycle,
                                                 std::optional<std::int64_t> window_days);

}  // namespace ovt

namespace ovt::governance_helpers {

// A deterministic scan history over the window ending at `now`, oldest first,
// built from a fresh copy of the fixed demo findings for every row.
std::vector<db::ScanHistoryItem> generate_demo_governance_history(std::optional<std::int64_t> window_days,
                                                                   std::int64_t now,
                                                                   const std::vector<models::WastedResource>& demo_findings);

}  // namespace ovt::governance_helpers
