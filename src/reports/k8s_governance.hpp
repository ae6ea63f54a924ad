#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/wire/reports.hpp"
#include "store/records.hpp"

namespace ovt::reports {

// 1 .. 365 days, 30 when none is given.
std::int64_t clamp_k8s_window(std::optional<std::int64_t> window_days);

// The Kubernetes findings of the completed scans at or after now minus the
// window, grouped seven ways. A row whose results do not read as a finding
// list adds nothing.
K8sGovernanceReportResponse build_k8s_governance_report(const std::vector<db::ScanHistoryItem>& history,
                                                        std::optional<std::int64_t> window_days, std::int64_t now);

}  // namespace ovt::reports
