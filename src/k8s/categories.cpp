/*
 * Sorts Kubernetes findings by substring matches on the lowercased resource type, then maps a
 * category and an action type to one of seven fixed action profiles. The checks in
 * classify_k8s_category and k8s_action_profile run in a fixed order and the first match wins.
 * Moving a line therefore changes the result for any text that matches more than one rule.
 */
#include "k8s/categories.hpp"

#include <initializer_list>
#include <string>

#include "util/text.hpp"

namespace ovt {

namespace {

// Plain substring search, so a marker also matches inside a longer word.
bool contains_any(const std::string& haystack, std::initializer_list<std::string_view> markers) {
    for (std::string_view m : markers)
        if (haystack.find(m) != std::string::npos) return true;
    return false;
}

// Each profile's number is its priority, running from 1 through 7.
constexpr K8sActionProfile kEnforceOwnerTags{
    "enforce_owner_tags", 1,
    "Enforce owner/team/cost tags on K8s node pools first, then rerun allocation and rightsizing."};
constexpr K8sActionProfile kCleanupOrphanPv{
    "cleanup_orphan_pv", 2,
    "Delete orphan PV disks after a two-step validation (no attached workload, retention window approved)."};
constexpr K8sActionProfile kCleanupOrphanNetwork{
    "cleanup_orphan_network", 3,
    "Release orphan ENIs/IPs from stale services and CNI leftovers before adjusting autoscaling policies."};
constexpr K8sActionProfile kRightsizingNodeFloor{
    "rightsizing_node_floor", 4,
    "Lower node floor and tune requests/limits for oversized node pools with persistently low utilization."};
constexpr K8sActionProfile kRightsizingReview{
    "rightsizing_review", 5,
    "Review rightsizing opportunities for low-efficiency K8s findings and validate with staged rollout."};
constexpr K8sActionProfile kCleanupReview{"cleanup_review", 6,
                                          "Execute cleanup after ownership confirmation and change window approval."};
constexpr K8sActionProfile kGovernanceReview{"governance_review", 7,
                                             "Review findings and map them into tagged ownership + action queue."};

}  // namespace

bool is_k8s_finding(std::string_view resource_type) {
    return contains_any(text::ascii_lower(resource_type), {"k8s", "eks", "gke", "aks", "kubernetes"});
}

std::string_view classify_k8s_category(std::string_view resource_type) {
    const std::string t = text::ascii_lower(resource_type);
    // "ownership gap" is checked first, so a type mentioning both it and "orphan pv" is classed as
    // ownership_gap. For example, "K8s Orphan PV" lowercases to "k8s orphan pv" and becomes
    // orphan_pv.
    if (contains_any(t, {"ownership gap"})) return "ownership_gap";
    if (contains_any(t, {"orphan pv"})) return "orphan_pv";
    if (contains_any(t, {"orphan eni", "orphan ip", "network interface", "public ip"})) return "orphan_network";
    if (contains_any(t, {"nodefloor", "nodegroup", "node pool", "node baseline", "k8s node"})) return "node_rightsizing";
    return "other_k8s";
}

K8sActionProfile k8s_action_profile(std::string_view category, std::string_view action_type) {
    // The action is uppercased and compared exactly, so "delete" counts but "delete_now" does not.
    const std::string action = text::ascii_upper(action_type);
    const bool del = action == "DELETE";
    const bool rightsize = action == "RIGHTSIZE";
    if (category == "orphan_pv" && del) return kCleanupOrphanPv;
    if (category == "orphan_network" && del) return kCleanupOrphanNetwork;
    // An ownership gap gets the tagging profile whatever the action type is.
    if (category == "ownership_gap") return kEnforceOwnerTags;
    if (category == "node_rightsizing" && rightsize) return kRightsizingNodeFloor;
    // Falls back on the action alone: node_rightsizing with DELETE gives cleanup_review (6), and
    // orphan_pv with RIGHTSIZE gives rightsizing_review (5).
    if (del) return kCleanupReview;
    if (rightsize) return kRightsizingReview;
    return kGovernanceReview;
}

}  // namespace ovt
