/*
 * Tests the Scanner's EKS checks against the FakeAccount fixture, where a node is a running
 * instance tagged eks:cluster-name and optionally eks:nodegroup-name. The EksTest helpers build
 * such nodes and seed single CPU datapoints. The fake applies the listing's tag-key filter, so
 * untagged instances never reach a check. Tests cover idle nodes, missing ownership tags,
 * node-group floor risk and requests/limits drift grouped as '<cluster>/<nodegroup>', and orphaned
 * network interfaces. They assert the findings, their messages and estimates, and the requests
 * sent.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "scanner_fixture.hpp"

namespace ovt::aws {
namespace {

using fakes::FakeInstance;
using fakes::FakeTag;
using test::FakeAccount;

class EksTest : public FakeAccount {
protected:
    // A running node with no image id and the given tags, which may repeat keys or lack values.
    static FakeInstance node(std::string id, std::string type, std::vector<FakeTag> tags) {
        return FakeInstance{std::move(id), std::move(type), std::string("running"), std::nullopt, std::move(tags)};
    }
    // Seeds a single CPU datapoint, which then serves as both the node's maximum and its average.
    void cpu(const std::string& id, double v) { fake.set_metric("AWS/EC2", "CPUUtilization", id, {v}); }
    // Returns a pointer into f for the finding with this id, or nullptr. The pointer is only valid
    // while f lives.
    static const models::WastedResource* by_id(const Findings& f, const std::string& id) {
        auto it = std::find_if(f.begin(), f.end(), [&](const auto& r) { return r.id == id; });
        return it == f.end() ? nullptr : &*it;
    }
};

// At threshold 2.0, i-blank (no datapoints, so 0.0) and i-padded (1.25%) are idle, while i-busy at
// exactly 2.0% is not. A whitespace-only cluster name prints as 'unknown'. ' prod' keeps its
// leading space, and the first of two cluster tags wins. The untagged instances, with an empty id
// or none, are left out.
TEST_F(EksTest, IdleNodesAndTheirClusterNames) {
    instances({node("i-blank", "m5.large", {{"eks:cluster-name", "   "}}),
               node("i-padded", "t3.large", {{"eks:cluster-name", " prod"}, {"eks:cluster-name", "second"}}),
               node("i-busy", "m5.large", {{"eks:cluster-name", "prod"}}),
               FakeInstance{std::string(""), std::string("m5.large")}, FakeInstance{std::nullopt, std::string("m5.large")}});
    cpu("i-padded", 1.25);
    cpu("i-busy", 2.0);
    const auto found = scanner(2.0).scan_eks_idle_nodes();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"i-blank", "i-padded"}));
    EXPECT_EQ((*found)[0].details,
              "EKS cluster 'unknown' node with low utilization (Max CPU 0.0% over 7d). Review node-group rightsize/drain plan.");
    // 1.25% prints with one decimal as 1.2%.
    EXPECT_EQ((*found)[1].details,
              "EKS cluster ' prod' node with low utilization (Max CPU 1.2% over 7d). Review node-group rightsize/drain plan.");
    // The estimate is 0.35 of the m5.large monthly cost of 70.
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 0.35 * 70.0);
    EXPECT_EQ((*found)[0].resource_type, "K8s Node (EKS)");
    EXPECT_EQ((*found)[0].action_type, "RIGHTSIZE");
    // The listing adds a tag-key filter for eks:cluster-name after the running filter, and only
    // the three tagged nodes get a CPU query.
    const auto listing = fake.calls("ec2", "DescribeInstances").front();
    EXPECT_EQ(listing.params_with_prefix("Filter."),
              (std::vector<std::string>{"Filter.1.Name=instance-state-name", "Filter.1.Value.1=running",
                                        "Filter.2.Name=tag-key", "Filter.2.Value.1=eks:cluster-name"}));
    // Nodes without an identifier get no metric query.
    EXPECT_EQ(fake.calls("monitoring", "GetMetricStatistics").size(), 3u);
}

// Ownership is read only from identity tag keys: i-owned's Owner counts, but i-named's owner_name
// does not. Here the cluster name prints as tagged, whitespace included. A cluster tag without a
// value becomes 'unknown-cluster'. Each gap is estimated at 1.0 and needs no metric query.
TEST_F(EksTest, OwnershipGaps) {
    instances({node("i-owned", "m5.large", {{"eks:cluster-name", "prod"}, {"Owner", "alice"}}),
               node("i-named", "m5.large", {{"eks:cluster-name", "  "}, {"owner_name", "bob"}}),
               node("i-novalue", "t3.large", {{"eks:cluster-name", std::nullopt}}),
               // Not a node: the listing's tag-key filter leaves it out.
               FakeInstance{std::string("i-notags"), std::string("t3.large")}});
    const auto found = scanner().scan_eks_missing_owner_tags();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"i-named", "i-novalue"}));
    EXPECT_EQ((*found)[0].details,
              "EKS node in cluster '  ' has no owner/team/cost tag. Add ownership tags to enable namespace/team chargeback.");
    EXPECT_EQ((*found)[1].details,
              "EKS node in cluster 'unknown-cluster' has no owner/team/cost tag. Add ownership tags to enable namespace/team chargeback.");
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 1.0);
    EXPECT_TRUE(fake.calls("monitoring", "GetMetricStatistics").empty());
}

// The three ng-a nodes at 1, 2 and 3% average 2.0%. Their first cluster tag is blank, so the group
// takes the next value, 'prod'.
TEST_F(EksTest, NodeGroupFloor) {
    std::vector<FakeInstance> nodes;
    for (int i = 1; i <= 3; ++i) {
        nodes.push_back(node("i-a" + std::to_string(i), "m5.large",
                             {{"eks:cluster-name", "   "}, {"eks:cluster-name", "prod"}, {"eks:nodegroup-name", "ng-a"}}));
        cpu("i-a" + std::to_string(i), i);
    }
    nodes.push_back(node("i-b1", "m5.large", {{"eks:cluster-name", "prod"}}));
    nodes.push_back(node("i-b2", "m5.large", {{"eks:cluster-name", "prod"}}));
    instances(nodes);

    // The limit is the larger of 2 x cpu_percent and 5.0.
    for (double cpu_percent : {2.0, 0.5}) {
        // For 2.0 the limit is max(4.0, 5.0) = 5.0, and for 0.5 it is max(1.0, 5.0) = 5.0. In both
        // cases 2.0% is below the limit.
        const auto found = scanner(cpu_percent).scan_eks_nodegroup_floor_risk();
        ASSERT_TRUE(found);
        ASSERT_EQ(ids(*found), std::vector<std::string>{"prod/ng-a"}) << cpu_percent;
        EXPECT_EQ((*found)[0].details,
                  "Node group 'prod/ng-a' has 3 running nodes with low average CPU (2.0% over 7d). Review baseline node-group floor.");
        // The estimate is 0.3 of the group's monthly cost: three m5.large nodes at 70 each, 210 in
        // total.
        EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 0.3 * 210.0);
        EXPECT_EQ((*found)[0].resource_type, "K8s NodeGroup (EKS)");
    }
    // Two nodes of a group are never a floor risk.
    const auto groups = scanner().scan_eks_nodegroup_floor_risk();
    ASSERT_TRUE(groups);
    // i-b1 and i-b2 have no node-group tag and form 'prod/unknown-nodegroup' with only two nodes,
    // so that group is never reported.
    for (const auto& f : *groups) EXPECT_NE(f.id, "prod/unknown-nodegroup");
}

// prod/mixed averages (24 + 0) / 2 = 12.0% and has one large-class node, the m5.large, so
// t3.medium does not count; it is reported. dev/small has two t3.large nodes, neither of large
// class, and is not reported. The untagged dev nodes average 30% and are not reported either.
TEST_F(EksTest, RequestsLimitsDrift) {
    instances({node("i-m", "m5.large", {{"eks:cluster-name", "prod"}, {"eks:nodegroup-name", "mixed"}}),
               node("i-t", "t3.medium", {{"eks:cluster-name", "prod"}, {"eks:nodegroup-name", "mixed"}}),
               node("i-t1", "t3.large", {{"eks:cluster-name", "dev"}, {"eks:nodegroup-name", "small"}}),
               node("i-t2", "t3.large", {{"eks:cluster-name", "dev"}, {"eks:nodegroup-name", "small"}}),
               node("i-busy1", "c5.large", {{"eks:cluster-name", "dev"}}),
               node("i-busy2", "c5.large", {{"eks:cluster-name", "dev"}})});
    cpu("i-m", 24.0);  // mean 12.0 exactly
    cpu("i-busy1", 30.0);
    cpu("i-busy2", 30.0);
    const auto found = scanner().scan_eks_requests_limits_drift_proxy();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), std::vector<std::string>{"prod/mixed"});
    EXPECT_EQ((*found)[0].details,
              "Node group 'prod/mixed' runs 2 node(s) (1 large class) with low avg CPU 12.0% over 7d. Review pod "
              "requests/limits and binpack policy.");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 0.2 * 80.0);
    // Nodes without a node-group tag group under "<cluster>/unknown-nodegroup" (here too busy to report).
    const auto floor = scanner(50.0).scan_eks_nodegroup_floor_risk();
    ASSERT_TRUE(floor);
    // At threshold 50.0 the floor limit is max(100, 5) = 100. Every group here has only two nodes,
    // though, so none is reported.
    EXPECT_TRUE(floor->empty());  // no group of 3 nodes
}

// Three prod nodes with no node-group tag and no datapoints group as 'prod/unknown-nodegroup'.
// Being three, they are reported.
TEST_F(EksTest, UnknownNodeGroupAndFailedListing) {
    instances({node("i-1", "m5.large", {{"eks:cluster-name", "prod"}}), node("i-2", "m5.large", {{"eks:cluster-name", "prod"}}),
               node("i-3", "m5.large", {{"eks:cluster-name", "prod"}})});
    const auto found = scanner().scan_eks_nodegroup_floor_risk();
    ASSERT_TRUE(found);
    EXPECT_EQ(ids(*found), std::vector<std::string>{"prod/unknown-nodegroup"});

    // A failed listing makes the drift check and the ownership check return errors as well.
    fake.set_error("ec2", "DescribeInstances", 503, "Unavailable", "Service unavailable");
    EXPECT_FALSE(scanner().scan_eks_requests_limits_drift_proxy());
    EXPECT_FALSE(scanner().scan_eks_missing_owner_tags());
}

// Among available interfaces, a Kubernetes/EKS footprint in the description or tags gets one
// reported. 'weeks' contains 'eks', eni-cni's description holds 'K8S' in upper case, and
// eni-tagged has only a kubernetes.io/created-for/ tag. eni-plain, eni-other ('database', team
// tag) and the in-use eni-attached are not reported. The item without an id is dropped.
TEST_F(EksTest, OrphanNetworkInterfaces) {
    fake.set_reply("ec2", "DescribeNetworkInterfaces",
                   "<networkInterfaceSet>"
                   "<item><networkInterfaceId>eni-weeks</networkInterfaceId><status>available</status><description>Kept for 3 "
                   "weeks</description></item>"
                   "<item><networkInterfaceId>eni-cni</networkInterfaceId><status>available</status><description>aws-K8S-"
                   "branch-eni</description></item>"
                   "<item><networkInterfaceId>eni-plain</networkInterfaceId><status>available</status></item>"
                   "<item><networkInterfaceId>eni-attached</networkInterfaceId><status>in-use</status><description>eks "
                   "node</description></item>"
                   "<item><networkInterfaceId>eni-tagged</networkInterfaceId><status>available</status>" +
                       fakes::FakeAws::tag_set({{"kubernetes.io/created-for/pv/pv-1", "yes"}}) +
                       "</item>"
                       "<item><status>available</status><description>eks no id</description></item>"
                       "<item><networkInterfaceId>eni-other</networkInterfaceId><status>available</status><description>"
                       "database</description>" +
                       fakes::FakeAws::tag_set({{"team", "db"}}) + "</item></networkInterfaceSet>");
    const auto found = scanner().scan_eks_orphan_enis();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"eni-weeks", "eni-cni", "eni-tagged"}));
    EXPECT_EQ((*found)[1].details,
              "Available network interface with Kubernetes/EKS footprint ('aws-K8S-branch-eni'). Review stale CNI "
              "attachment lifecycle.");
    // A match by tag alone shows an empty description inside the quotes.
    EXPECT_EQ((*found)[2].details,
              "Available network interface with Kubernetes/EKS footprint (''). Review stale CNI attachment lifecycle.");
    // eni-weeks is estimated at 3.0 a month and marked for DELETE.
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 3.0);
    EXPECT_EQ((*found)[0].action_type, "DELETE");
    // The request filters on status available.
    const auto call = fake.calls("ec2", "DescribeNetworkInterfaces").front();
    EXPECT_EQ(call.param("Filter.1.Name"), "status");
    EXPECT_EQ(call.param("Filter.1.Value.1"), "available");
}

}  // namespace
}  // namespace ovt::aws
