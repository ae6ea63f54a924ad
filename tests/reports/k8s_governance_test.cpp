#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reports/k8s_governance.hpp"

namespace ovt::testing {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1'700'000'000;

db::ScanHistoryItem row(std::int64_t age_days, std::string status, json findings) {
    db::ScanHistoryItem r;
    r.scanned_at = kNow - age_days * 86'400;
    r.status = std::move(status);
    r.results_json = findings.is_string() ? findings.get<std::string>() : findings.dump();
    return r;
}

json finding(std::string id, std::string provider, std::string type, double cost, std::string action,
             std::string details = "") {
    return {{"id", id}, {"provider", provider}, {"region", "r"}, {"resource_type", type},
            {"details", details}, {"estimated_monthly_cost", cost}, {"action_type", action}};
}

TEST(K8sGovernance, WindowClamp) {
    EXPECT_EQ(reports::clamp_k8s_window(std::nullopt), 30);
    EXPECT_EQ(reports::clamp_k8s_window(0), 1);
    EXPECT_EQ(reports::clamp_k8s_window(-5), 1);
    EXPECT_EQ(reports::clamp_k8s_window(1000), 365);
}

TEST(K8sGovernance, CountsCompletedScansInTheWindow) {
    const std::vector<db::ScanHistoryItem> history = {
        row(1, "Completed", json::array({
                                finding("prod/pool-a", " aws ", "EKS NodeGroup", 40, "rightsize"),
                                finding("pv-1", "", "GKE Orphan PV", 10, "DELETE", "in CLUSTER 'Blue ' disk"),
                                finding("pv-2", "gcp", "GKE Orphan PV", -4, "DELETE", "cluster '' x"),
                                finding("vm-1", "aws", "EC2 instance", 99, "DELETE"),
                            })),
        row(2, "completed", json::array({finding("prod/pool-a", "aws", "EKS NodeGroup", 40, "RIGHTSIZE")})),
        row(2, "failed", json::array({finding("x/y", "aws", "EKS NodeGroup", 500, "RIGHTSIZE")})),
        row(40, "completed", json::array({finding("x/y", "aws", "EKS NodeGroup", 500, "RIGHTSIZE")})),
        row(1, "completed", json("not json")),
    };
    const auto report = reports::build_k8s_governance_report(history, std::nullopt, kNow);
    EXPECT_EQ(report.window_days, 30);
    EXPECT_EQ(report.generated_at, kNow);
    EXPECT_EQ(report.total_findings, 4);
    EXPECT_EQ(report.total_estimated_monthly_waste, 90.0);

    ASSERT_EQ(report.providers.size(), 3u);
    EXPECT_EQ(report.providers[0].provider, "aws");
    EXPECT_EQ(report.providers[0].findings, 2);
    EXPECT_EQ(report.providers[1].provider, "Unknown");
    ASSERT_EQ(report.top_offenders.size(), 3u);
    EXPECT_EQ(report.top_offenders[0].offender_key, "prod/pool-a");
    EXPECT_EQ(report.top_offenders[1].offender_key, "Blue/unknown-pool");
    EXPECT_EQ(report.top_offenders[2].offender_key, "pv-2");
    std::vector<std::string> clusters;
    for (const auto& c : report.cluster_summary) clusters.push_back(c.cluster);
    EXPECT_EQ(clusters, (std::vector<std::string>{"prod", "Blue", "pv-2"}));
    ASSERT_EQ(report.actions.size(), 2u);
    EXPECT_EQ(report.actions[0].action_type, "RIGHTSIZE");
    ASSERT_EQ(report.high_confidence_actions.size(), 2u);
    EXPECT_EQ(report.high_confidence_actions[0].action_key, "cleanup_orphan_pv");
    EXPECT_EQ(report.high_confidence_actions[0].findings, 2);
    EXPECT_EQ(report.high_confidence_actions[1].action_key, "rightsizing_node_floor");
    EXPECT_EQ(report.category_by_provider.at(0).category, "node_rightsizing");

    const auto narrow = reports::build_k8s_governance_report(history, 0, kNow);
    EXPECT_EQ(narrow.window_days, 1);
    EXPECT_EQ(narrow.total_findings, 3);
    EXPECT_TRUE(reports::build_k8s_governance_report({}, 7, kNow).high_confidence_actions.empty());
}

TEST(K8sGovernance, ListsAreCutAtTwenty) {
    json findings = json::array();
    for (int i = 0; i < 25; ++i) findings.push_back(finding("c" + std::to_string(i) + "/p", "aws", "k8s node", i, "KEEP"));
    const auto report = reports::build_k8s_governance_report({row(0, "completed", findings)}, 30, kNow);
    EXPECT_EQ(report.top_offenders.size(), 20u);
    EXPECT_EQ(report.cluster_summary.size(), 20u);
    EXPECT_EQ(report.top_offenders[0].offender_key, "c24/p");
    EXPECT_EQ(report.total_findings, 25);
}

}  // namespace
}  // namespace ovt::testing
