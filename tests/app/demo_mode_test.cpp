// Demo mode through the stdio bridge: findings, totals, metrics and a cleanup
// from the built-in demo data, with no provider contacted.
#include <gtest/gtest.h>

#include "fakes/aws_fake.hpp"
#include "program_fixture.hpp"

namespace ovt::testing {
namespace {

// The fake AWS endpoint is only there to show nothing is sent: its recorded calls must stay empty.
TEST(DemoMode, EveryDemoReaderAnswersFromTheDemoData) {
    Installation inst;
    fakes::FakeAws aws;
    Bridge bridge(inst, {"AWS_ENDPOINT_URL=" + aws.base_url()});

    const auto scan = bridge.call("run_scan", {{"demoMode", true}, {"includeKubernetes", false},
                                               {"includeAiRuntime", false}});
    ASSERT_TRUE(scan.contains("ok")) << scan.dump();
    // 13 demo findings; the first one's id is reused in the cleanup below.
    ASSERT_EQ(scan["ok"].size(), 13u);
    EXPECT_EQ(scan["ok"][0]["id"], "vol-0abc123def456");

    const auto stats = bridge.call("get_dashboard_stats", {{"demoMode", true}});
    ASSERT_TRUE(stats.contains("ok")) << stats.dump();
    // Demo totals: 1611.75 in savings and 30 history points.
    EXPECT_EQ(stats["ok"]["total_savings"], 1611.75);
    EXPECT_EQ(stats["ok"]["history"].size(), 30u);

    const auto metrics = bridge.call("get_resource_metrics", {{"demoMode", true}});
    ASSERT_TRUE(metrics.contains("ok")) << metrics.dump();
    ASSERT_EQ(metrics["ok"].size(), 13u);
    EXPECT_EQ(metrics["ok"][0]["source"], "demo");

    // Cleaning up the 40.0 volume lowers total_savings from 1611.75 to 1571.75 (1611.75 − 40.0),
    // leaving 12 wasted resources.
    const auto cleanup = bridge.call(
        "confirm_cleanup", {{"demoMode", true},
                            {"resources", {{{"id", "vol-0abc123def456"}, {"provider", "AWS"}, {"region", "us-east-1"},
                                            {"resource_type", "EBS Volume"}, {"details", ""},
                                            {"estimated_monthly_cost", 40.0}, {"action_type", "DELETE"}}}}});
    ASSERT_TRUE(cleanup.contains("ok")) << cleanup.dump();
    EXPECT_EQ(cleanup["ok"]["total_savings"], 1571.75);
    EXPECT_EQ(cleanup["ok"]["wasted_resource_count"], 12);
    EXPECT_EQ(cleanup["ok"]["cleanup_count"], 16);
    // No request reached the fake AWS during any of the demo commands.
    EXPECT_TRUE(aws.calls().empty());
}

}  // namespace
}  // namespace ovt::testing
