/*
 * Tests for the rule engine that turns a cluster snapshot of nodes, volumes, workloads and
 * services into priced findings. They also cover the category and action tables that classify
 * findings by resource type. The helpers fill only the fields the rules are exercised on and keep
 * the rest fixed, so each case varies one input. Expected costs are compared exactly, which pins
 * both the thresholds and the price tables.
 */
#include "k8s/rules.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "k8s/categories.hpp"

using namespace ovt;
using namespace ovt::k8s;
using ovt::models::WastedResource;

namespace {

K8sNodeSnapshot node(std::string name, std::int64_t alloc_cpu, std::int64_t alloc_mib, std::int64_t requested_cpu,
                     std::optional<std::string> type = std::nullopt) {
    return {std::move(name), std::nullopt, std::move(type), alloc_cpu, alloc_mib, requested_cpu, 0};
}

K8sPersistentVolumeSnapshot pv(std::string name, std::string phase, std::int64_t gib,
                               std::optional<std::string> claim = std::nullopt) {
    return {std::move(name), gib, std::move(phase), std::nullopt, std::move(claim), std::nullopt, std::nullopt};
}

K8sWorkloadSnapshot workload(std::int64_t replicas, std::int64_t ready, std::int64_t cpu, std::int64_t mib,
                             std::optional<std::string> owner = std::nullopt) {
    return {"shop", "web", "Deployment", replicas, ready, cpu, mib, std::move(owner)};
}

K8sServiceSnapshot service(std::string type, std::uint64_t selectors, std::uint64_t ingress,
                           std::optional<std::string> owner = std::nullopt) {
    return {"edge", "lb", std::move(type), selectors, ingress, std::move(owner)};
}

std::vector<WastedResource> nodes_only(std::vector<K8sNodeSnapshot> nodes) {
    // Runs the full analysis with nodes only, so any finding must come from the node rule.
    return analyze_k8s_snapshot("lab", nodes, {}, {}, {});
}

}  // namespace

TEST(K8sRules, EmptySnapshotGivesNothing) { EXPECT_TRUE(analyze_k8s_snapshot("lab", {}, {}, {}, {}).empty()); }

TEST(K8sRules, FindingsInRuleOrderWithExactTexts) {
    // One input per rule. Findings come back in the order node, volume, workload, service, each
    // with a fixed type, action and text.
    const auto findings = analyze_k8s_snapshot("prod", {node("node-a", 8000, 32768, 800, "m5.2xlarge")},
                                               {pv("pv-1", "Released", 10)},
                                               {workload(3, 1, 250, 256, "pay")},
                                               {service("LoadBalancer", 2, 0)});
    const std::vector<WastedResource> expected{
        {"prod/node-a", "kubernetes", "cluster", "K8s Node Rightsizing",
         "K8s node 'node-a' in cluster 'prod' has 10% requested CPU on a large allocatable baseline.", 117.0,
         "RIGHTSIZE"},
        {"prod/pv/pv-1", "kubernetes", "cluster", "K8s Orphan PV",
         "PersistentVolume 'pv-1' is 'Released' with 10 GiB capacity. Validate retention, then delete or recycle "
         "backing storage.",
         1.0, "DELETE"},
        {"prod/workload/shop/Deployment/web", "kubernetes", "shop", "K8s Workload Replica Drift",
         "Deployment 'web' in namespace 'shop' owned by 'pay' declares 3 replicas but only 1 are ready. Review failed "
         "rollout, stale HPA target, or over-reserved requests.",
         12.0, "INVESTIGATE"},
        {"prod/service/edge/lb", "kubernetes", "edge", "K8s LoadBalancer Review",
         "LoadBalancer service 'lb' in namespace 'edge' has 2 selectors and 0 ingress records. Verify whether the "
         "cloud load balancer is still needed.",
         18.0, "INVESTIGATE"},
    };
    EXPECT_EQ(findings, expected);
}

TEST(K8sRules, NodeRightsizingThresholds) {
    struct Case {
        const char* label;
        K8sNodeSnapshot node;
        std::optional<std::string> percent;  // absent: no finding
    };
    // A node qualifies when requested over allocatable CPU is at most 0.35 and the node is large:
    // allocatable CPU of 4000 or more, memory of 16384 MiB or more, or a type such as M5.XLarge or
    // e2-standard-8 (n2-standard-4 and Standard_D16s_v3 don't count). Negative requests count as
    // 0, zero allocatable CPU gives 0%, and the ratio is capped at 100%. Rounding is half-to-even:
    // 1000/8000 = 12.5% prints 12%, and 1080/8000 = 13.5% prints 14%.
    const Case cases[] = {
        {"ratio 0.35 qualifies", node("n", 4000, 0, 1400), "35%"},
        {"ratio above 0.35", node("n", 4000, 0, 1401), std::nullopt},
        {"small by capacity and type", node("n", 3999, 16383, 0, "n2-standard-4"), std::nullopt},
        {"16 GiB memory is large", node("n", 3999, 16384, 0, "n2-standard-4"), "0%"},
        {"no cpu, large memory", node("n", 0, 32768, 5000), "0%"},
        {"large by xlarge type", node("n", 2000, 8192, 500, "M5.XLarge"), "25%"},
        {"large by standard-8", node("n", 2000, 8192, 0, "e2-standard-8"), "0%"},
        {"underscore is not standard-16", node("n", 2000, 8192, 0, "Standard_D16s_v3"), std::nullopt},
        {"negative requests count 0", node("n", 4000, 0, -900), "0%"},
        {"requests above allocatable cap at 100%", node("n", 4000, 0, 9000), std::nullopt},
        {"half goes to even (12.5)", node("n", 8000, 0, 1000), "12%"},
        {"half goes to even (13.5)", node("n", 8000, 0, 1080), "14%"},
    };
    for (const auto& c : cases) {
        const auto findings = nodes_only({c.node});
        if (!c.percent) {
            EXPECT_TRUE(findings.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(findings.size(), 1u) << c.label;
        EXPECT_NE(findings[0].details.find(" has " + *c.percent + " requested CPU"), std::string::npos)
            << c.label << ": " << findings[0].details;
    }
}

TEST(K8sRules, NodeCostByInstanceType) {
    struct Case {
        std::optional<std::string> type;
        double monthly;
    };
    // Price follows the instance type, matched case-insensitively; no type, an empty type or an
    // unknown one gives 80. The cases pin the table as it stands: m5.32xlarge prices at 260 like
    // m5.2xlarge, m5.16xlarge at 130 like m5.8xlarge, and e2-standard-8 at the 80 fallback while
    // n2-standard-8 is 260.
    const Case cases[] = {
        {std::nullopt, 80.0},    {"m5.24xlarge", 520.0}, {"n2-standard-16", 520.0}, {"m5.12xlarge", 260.0},
        {"m5.32xlarge", 260.0},  {"m5.2xlarge", 260.0},  {"n2-standard-8", 260.0},  {"m5.8xlarge", 130.0},
        {"m5.16xlarge", 130.0},  {"n2-standard-4", 130.0}, {"M5.LARGE", 70.0},      {"n2-standard-2", 70.0},
        {"t3.medium", 80.0},     {"e2-standard-8", 80.0}, {"n2-standard-32", 80.0}, {"", 80.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(estimate_k8s_node_monthly_cost(c.type), c.monthly) << c.type.value_or("<none>");
    // The finding saves 45% of the node's cost.
    const auto savings = [](std::optional<std::string> type) {
        return nodes_only({node("n", 8000, 0, 0, std::move(type))}).at(0).estimated_monthly_cost;
    };
    // For example, 80 gives 36, 520 gives 234 and 130 gives 58.5.
    EXPECT_DOUBLE_EQ(savings(std::nullopt), 36.0);
    EXPECT_DOUBLE_EQ(savings("m5.24xlarge"), 234.0);
    EXPECT_DOUBLE_EQ(savings("m5.2xlarge"), 117.0);
    EXPECT_DOUBLE_EQ(savings("m5.16xlarge"), 58.5);
    EXPECT_DOUBLE_EQ(savings("m5.large"), 31.5);
}

TEST(K8sRules, OrphanVolumes) {
    struct Case {
        K8sPersistentVolumeSnapshot volume;
        std::optional<double> cost;
    };
    // Of the phases tried, only Released, Failed and Available with a positive size fire. The
    // phase is compared case-insensitively but not trimmed, and an Available volume with a claim
    // is skipped. Costs run 50 GiB → 4.0, 100 → 8.0 and 200 → 16.0, while 10 GiB gives 1.0.
    const Case cases[] = {
        {pv("a", "Released", 10), 1.0},
        {pv("b", "Failed", 100), 8.0},
        {pv("c", "available", 50), 4.0},
        {pv("d", "Available", 50, "claim"), std::nullopt},
        {pv("e", "Bound", 50), std::nullopt},
        {pv("f", "Released", 0), std::nullopt},
        {pv("g", "Released", -4), std::nullopt},
        {pv("h", "", 10), std::nullopt},
        {pv("i", "Unknown", 10), std::nullopt},
        {pv("j", "Released ", 10), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto findings = analyze_k8s_snapshot("lab", {}, {c.volume}, {}, {});
        if (!c.cost) {
            EXPECT_TRUE(findings.empty()) << c.volume.name;
            continue;
        }
        ASSERT_EQ(findings.size(), 1u) << c.volume.name;
        EXPECT_DOUBLE_EQ(findings[0].estimated_monthly_cost, *c.cost) << c.volume.name;
    }
    // The phase is quoted as read.
    EXPECT_NE(analyze_k8s_snapshot("lab", {}, {pv("c", "available", 50)}, {}, {})[0].details.find("is 'available'"),
              std::string::npos);
}

TEST(K8sRules, ReplicaDrift) {
    struct Case {
        const char* label;
        K8sWorkloadSnapshot w;
        std::optional<double> cost;
    };
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // Missing replicas are declared minus ready, with a negative ready count not clamped, so 2 and
    // -1 give 3. Missing CPU costs 18 per core and missing memory 6 per GiB: 2 missing replicas ×
    // (250m, 256 MiB) is 0.5 × 18 + 0.5 × 6 = 12. A total of 4.8 (0.1 core, 0.5 GiB) is too little
    // to fire, while 6.0 fires. One declared replica never fires, negative requests count as 0,
    // and the arithmetic saturates at the int64 maximum.
    const Case cases[] = {
        {"one replica never", workload(1, 0, 4000, 8192), std::nullopt},
        {"all ready", workload(3, 3, 4000, 8192), std::nullopt},
        {"500m and 512 MiB missing", workload(3, 1, 250, 256), 12.0},
        {"too little reserved", workload(2, 1, 100, 512), std::nullopt},
        {"1 GiB missing alone", workload(2, 1, 0, 1024), 6.0},
        {"500m missing alone", workload(2, 1, 500, 0), 9.0},
        {"negative requests count 0", workload(5, 0, -1000, -1000), std::nullopt},
        {"negative ready", workload(2, -1, 200, 0), 10.8},
        {"saturating arithmetic", workload(max, std::numeric_limits<std::int64_t>::min(), max, max),
         static_cast<double>(max) / 1024.0 * 6.0 + static_cast<double>(max) / 1000.0 * 18.0},
    };
    for (const auto& c : cases) {
        const auto findings = analyze_k8s_snapshot("lab", {}, {}, {c.w}, {});
        if (!c.cost) {
            EXPECT_TRUE(findings.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(findings.size(), 1u) << c.label;
        EXPECT_DOUBLE_EQ(findings[0].estimated_monthly_cost, *c.cost) << c.label;
    }
    const auto no_owner = analyze_k8s_snapshot("lab", {}, {}, {workload(3, 1, 250, 256)}, {});
    // Without an owner, the 'owned by' clause is left out of the text.
    EXPECT_NE(no_owner.at(0).details.find("in namespace 'shop' declares 3 replicas"), std::string::npos);
}

TEST(K8sRules, LoadBalancerReview) {
    struct Case {
        K8sServiceSnapshot s;
        bool fires;
    };
    // The type is compared case-insensitively but not trimmed. A LoadBalancer fires when it has no
    // selectors or no ingress records, and each firing case costs 18.
    const Case cases[] = {
        {service("loadbalancer", 1, 0), true}, {service("LoadBalancer", 2, 0), true},
        {service("LoadBalancer", 0, 3), true}, {service("LoadBalancer", 1, 1), false},
        {service("NodePort", 0, 0), false},    {service("ClusterIP", 0, 0), false},
        {service(" LoadBalancer", 0, 0), false},
    };
    for (const auto& c : cases) {
        const auto findings = analyze_k8s_snapshot("lab", {}, {}, {}, {c.s});
        EXPECT_EQ(findings.size(), c.fires ? 1u : 0u) << c.s.service_type;
        if (c.fires) {
            EXPECT_DOUBLE_EQ(findings[0].estimated_monthly_cost, 18.0);
        }
    }
    const auto owned = analyze_k8s_snapshot("lab", {}, {}, {}, {service("LoadBalancer", 0, 0, "ops")});
    EXPECT_NE(owned.at(0).details.find("in namespace 'edge' owned by 'ops' has 0 selectors"), std::string::npos);
}

TEST(K8sCategories, ClassifyAndRecognise) {
    struct Case {
        const char* resource_type;
        const char* category;
    };
    // Categories follow the resource type text, including the EKS, GKE and AKS variants; workload
    // drift and LoadBalancer review both fall into other_k8s.
    const Case cases[] = {
        {"K8s Orphan PV", "orphan_pv"},
        {"K8s Node Rightsizing", "node_rightsizing"},
        {"K8s Workload Replica Drift", "other_k8s"},
        {"K8s LoadBalancer Review", "other_k8s"},
        {"K8s Ownership Gap (EKS)", "ownership_gap"},
        {"K8s Orphan ENI (EKS)", "orphan_network"},
        {"K8s NodeGroup (EKS)", "node_rightsizing"},
        {"K8s Node (EKS)", "node_rightsizing"},
        {"K8s Requests/Limits Drift Proxy (EKS)", "other_k8s"},
        {"GKE Public IP", "orphan_network"},
        {"AKS NodeFloor", "node_rightsizing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_k8s_category(c.resource_type), c.category) << c.resource_type;
        EXPECT_TRUE(is_k8s_finding(c.resource_type)) << c.resource_type;
    }
    // Recognition is a case-insensitive substring match, so 'weeks' and 'KUBERNETES thing' count
    // while an empty type does not.
    EXPECT_TRUE(is_k8s_finding("weeks"));
    EXPECT_TRUE(is_k8s_finding("KUBERNETES thing"));
    EXPECT_FALSE(is_k8s_finding("EBS Volume"));
    EXPECT_FALSE(is_k8s_finding(""));
}

TEST(K8sCategories, ActionProfiles) {
    struct Case {
        const char* category;
        const char* action;
        const char* key;
        std::uint32_t priority;
    };
    // The action is compared case-insensitively but not trimmed, and the category exactly.
    // ownership_gap ignores the action. Pairs with no specific entry fall back by action: DELETE
    // to cleanup_review (6), RIGHTSIZE to rightsizing_review (5), anything else to
    // governance_review (7). An unknown category keeps the generic recommendation.
    const Case cases[] = {
        {"orphan_pv", "delete", "cleanup_orphan_pv", 2},
        {"orphan_pv", "ARCHIVE", "governance_review", 7},
        {"orphan_pv", "RIGHTSIZE", "rightsizing_review", 5},
        {"orphan_network", "Delete", "cleanup_orphan_network", 3},
        {"ownership_gap", "DELETE", "enforce_owner_tags", 1},
        {"ownership_gap", "", "enforce_owner_tags", 1},
        {"node_rightsizing", "rightsize", "rightsizing_node_floor", 4},
        {"node_rightsizing", "DELETE", "cleanup_review", 6},
        {"other_k8s", "INVESTIGATE", "governance_review", 7},
        {"other_k8s", " DELETE", "governance_review", 7},
        {"ORPHAN_PV", "DELETE", "cleanup_review", 6},
    };
    for (const auto& c : cases) {
        const auto profile = k8s_action_profile(c.category, c.action);
        EXPECT_EQ(profile.action_key, c.key) << c.category << "/" << c.action;
        EXPECT_EQ(profile.priority, c.priority) << c.category << "/" << c.action;
    }
    EXPECT_EQ(k8s_action_profile("orphan_pv", "DELETE").recommendation,
              "Delete orphan PV disks after a two-step validation (no attached workload, retention window approved).");
    EXPECT_EQ(k8s_action_profile("x", "y").recommendation,
              "Review findings and map them into tagged ownership + action queue.");
}
