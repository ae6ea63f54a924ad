#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "store/pool.hpp"
#include "store/records.hpp"
#include "util/result.hpp"

// The monitoring metrics: the latest sample per resource and the history of
// every collection.
namespace ovt::db {

// Replaces the latest rows and appends them to the history, in one
// transaction, all stamped with the save time (their own `updated_at` is not
// written). An empty list writes nothing: the previous snapshot stays.
Status save_resource_metrics(const Pool& pool, const std::vector<MonitorMetric>& rows);
// The same for samples with their source and account.
Status save_resource_metrics(const Pool& pool, const std::vector<MetricSample>& samples);
// Newest sample first; among equal times the busiest first, unknown CPU last.
Result<std::vector<MonitorMetric>> get_all_metrics(const Pool& pool);
// Oldest first. Without a window: the 24 newest collections. With one (days
// clamped to 1..90): bucketed averages of the collections in the window.
Result<std::vector<MonitorSnapshot>> get_monitor_snapshots(const Pool& pool, std::optional<std::int64_t> window_days);

}  // namespace ovt::db
