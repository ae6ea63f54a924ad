#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "k8s/kubectl.hpp"
#include "model/finding.hpp"
#include "util/result.hpp"

namespace ovt {

// One cluster scan: the kubeconfig's active context names the cluster, five
// kubectl calls take the snapshot, the waste rules price it. `kubeconfig` is
// already resolved. The requested context is trimmed, so the context kubectl
// uses and the one the findings name are the same. No partial results.
Result<std::vector<models::WastedResource>> scan_kubernetes_via_kubectl(const std::filesystem::path& kubeconfig,
                                                                        std::optional<std::string_view> context,
                                                                        const KubectlOptions& options = {});

}  // namespace ovt
