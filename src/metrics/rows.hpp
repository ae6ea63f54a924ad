#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "store/records.hpp"

// The rows of one monitoring snapshot: each row's id made unique within its
// provider and account, and the findings of a live scan turned into rows.
namespace ovt::metrics {

// Characters of a finding's details kept as a metric row's name.
inline constexpr std::size_t kNameChars = 120;

// "{provider key}::{account id}::{row id}" of every row pushed so far.
using UsedKeys = std::set<std::string, std::less<>>;
using Rows = std::vector<db::MonitorMetric>;

// Appends the row; a repeated id within the same normalised provider and
// account becomes "{id}#2", "{id}#3", ...
void push_monitor_metric(db::MonitorMetric row, UsedKeys& used, Rows& rows);

// One row per finding, in order: the account's provider label, the finding's
// region ("-" when blank), its details with white space collapsed and cut to
// 120 characters as the name, and the status of its action.
void push_finding_metrics(std::vector<models::WastedResource> findings, const db::CloudProfile& account,
                          std::int64_t updated_at, std::string_view source, UsedKeys& used, Rows& rows);

// "waste_candidate", "archive_candidate", "rightsizing_candidate" or "finding".
std::string monitor_status_from_action(std::string_view action_type);

}  // namespace ovt::metrics
