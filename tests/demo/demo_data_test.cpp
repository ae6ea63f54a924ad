#include <gtest/gtest.h>

#include "demo/demo_data.hpp"
#include "platform/clock.hpp"

namespace ovt::demo_data {
namespace {

TEST(DemoData, FindingsStatisticsAndMetricsAreTheFixedSets) {
    const auto findings = generate_demo_data();
    ASSERT_EQ(findings.size(), 13u);
    EXPECT_EQ(findings, generate_demo_data());
    EXPECT_EQ(findings[8].id, "d-bp1j...");
    EXPECT_EQ(findings[12].estimated_monthly_cost, 0.0);

    platform::ScopedFakeClock clock(1'700'000'000);
    const auto stats = generate_demo_stats();
    EXPECT_DOUBLE_EQ(stats.total_savings, 1611.75);
    EXPECT_EQ(stats.wasted_resource_count, 13);
    EXPECT_EQ(stats.cleanup_count, 15);
    ASSERT_EQ(stats.history.size(), 30u);
    EXPECT_EQ(stats.history.front(), (std::pair<std::int64_t, double>{1'700'000'000 - 29 * 86'400, 120.0}));
    EXPECT_EQ(stats.history[4].second, 220.0);
    EXPECT_EQ(stats.history[28], (std::pair<std::int64_t, double>{1'700'000'000 - 86'400, 520.0}));
    EXPECT_EQ(stats.history.back(), (std::pair<std::int64_t, double>{1'700'000'000, 570.0}));

    const auto samples = generate_demo_metrics();
    ASSERT_EQ(samples.size(), 13u);
    EXPECT_FALSE(samples[0].cpu_utilization || samples[0].network_in_mb || samples[0].connections);
    EXPECT_EQ(samples[10].id, "vm-dev-test-box");
    EXPECT_EQ(samples[10].cpu_utilization, 0.0);
    EXPECT_EQ(samples[10].connections, 0);
}

}  // namespace
}  // namespace ovt::demo_data
