#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "k8s/snapshot.hpp"
#include "model/finding.hpp"

namespace ovt::k8s {

// Priced findings of one cluster snapshot: nodes, then volumes, workloads and
// services, each in list order. `cluster_label` starts every finding id.
std::vector<models::WastedResource> analyze_k8s_snapshot(std::string_view cluster_label,
                                                         const std::vector<K8sNodeSnapshot>& nodes,
                                                         const std::vector<K8sPersistentVolumeSnapshot>& volumes,
                                                         const std::vector<K8sWorkloadSnapshot>& workloads,
                                                         const std::vector<K8sServiceSnapshot>& services);

// Monthly USD of a node, by markers in its instance type.
double estimate_k8s_node_monthly_cost(const std::optional<std::string>& instance_type);

}  // namespace ovt::k8s
