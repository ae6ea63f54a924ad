#pragma once

#include <cstdint>
#include <string_view>

// Grouping of Kubernetes findings for the reports, from a finding's texts.
namespace ovt {

struct K8sActionProfile {
    std::string_view action_key;
    std::uint32_t priority = 0;  // 1 (first) to 7
    std::string_view recommendation;

    bool operator==(const K8sActionProfile&) const = default;
};

// True when the resource type mentions k8s, eks, gke, aks or kubernetes (any case).
bool is_k8s_finding(std::string_view resource_type);
// "ownership_gap", "orphan_pv", "orphan_network", "node_rightsizing" or "other_k8s".
std::string_view classify_k8s_category(std::string_view resource_type);
K8sActionProfile k8s_action_profile(std::string_view category, std::string_view action_type);

}  // namespace ovt
