#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "model/finding.hpp"
#include "store/records.hpp"

// The dashboard and monitor commands' demo data. The fixed demo statistics
// and metric samples come from the demo module, which sets them at start-up;
// unset, demo mode answers that no demo data is built in.
namespace ovt::commands {

using DemoStatsSource = std::function<db::DashboardStats()>;
using DemoMetricsSource = std::function<std::vector<models::ResourceMetric>()>;
void set_demo_stats_source(DemoStatsSource source);
void set_demo_metrics_source(DemoMetricsSource source);

// The demo series of the monitor screen at `now`, oldest first: without a
// window 24 points five minutes apart ending at now; with one (not clamped)
// 56 three-hour, 72 twelve-hour or 90 daily points.
std::vector<db::MonitorSnapshot> demo_monitor_snapshots(std::int64_t now, std::optional<std::int64_t> window_days);

}  // namespace ovt::commands
