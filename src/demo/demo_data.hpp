#pragma once

#include <vector>

#include "model/finding.hpp"
#include "store/records.hpp"

// The fixed content of demo mode: findings, dashboard statistics and
// monitoring samples. Every call builds fresh values; nothing is read but the
// clock (the statistics only) and nothing can fail.
namespace ovt::demo_data {

// 13 findings across seven providers.
std::vector<models::WastedResource> generate_demo_data();
// The totals of the demo findings, 15 cleanups and a 30-day savings curve
// ending now.
db::DashboardStats generate_demo_stats();
// 13 utilisation samples.
std::vector<models::ResourceMetric> generate_demo_metrics();

}  // namespace ovt::demo_data
