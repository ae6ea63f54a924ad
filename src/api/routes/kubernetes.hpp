#pragma once

#include "api/router.hpp"

// The Kubernetes routes: kubeconfig contexts, the inventory read through
// kubectl, the GPU summary, the stored cluster findings and the cluster scan.
namespace ovt::api {

void register_kubernetes_routes(Router& router);

}  // namespace ovt::api
