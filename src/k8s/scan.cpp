/*
 * Runs one cluster scan end to end. It reads the kubeconfig summary to pick the active context,
 * then issues five kubectl get calls one after another. It parses each answer and passes the
 * parsed lists to the waste rules. The first failure at any step ends the scan with that step's
 * error.
 */
#include "k8s/scan.hpp"

#include <array>
#include <string>

#include "k8s/kubeconfig.hpp"
#include "k8s/rules.hpp"
#include "k8s/snapshot.hpp"
#include "util/text.hpp"

namespace ovt {

Result<std::vector<models::WastedResource>> scan_kubernetes_via_kubectl(const std::filesystem::path& kubeconfig,
                                                                        std::optional<std::string_view> context,
                                                                        const KubectlOptions& options) {
    auto summary = k8s::load_kubeconfig_summary(kubeconfig);
    if (!summary) return fail(std::move(summary.error()));

    // A blank requested context becomes absent, so kubectl gets no --context flag and
    // resolve_active_context falls back to current-context or the first context.
    std::optional<std::string> requested;
    if (context) {
        requested = text::trim(*context);
        if (requested->empty()) requested.reset();
    }
    const k8s::KubeconfigContextRef* active = k8s::resolve_active_context(*summary, requested);
    if (!active) return fail("kubeconfig has no usable context");
    const std::string label = active->name;

    struct Call {
        std::string_view resource;
        bool all_namespaces;
    };
    static constexpr std::array<Call, 5> calls{{
        {"pods", true},
        {"nodes", false},
        {"pv", false},
        {"deployments,statefulsets,daemonsets", true},
        {"services", true},
    }};
    std::array<std::string, 5> answers;
    // All five outputs are fetched before any is parsed, so a parse error surfaces only after
    // every call has succeeded.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto out = run_kubectl_json(kubeconfig, requested, calls[i].resource, calls[i].all_namespaces, options);
        if (!out) return fail(std::move(out.error()));
        answers[i] = std::move(*out);
    }

    // Pods are parsed first because parse_kubectl_nodes_json sums the requests of running pods per
    // node.
    auto pods = k8s::parse_kubectl_pods_json(answers[0]);
    if (!pods) return fail(std::move(pods.error()));
    auto nodes = k8s::parse_kubectl_nodes_json(answers[1], *pods);
    if (!nodes) return fail(std::move(nodes.error()));
    auto volumes = k8s::parse_kubectl_persistent_volumes_json(answers[2]);
    if (!volumes) return fail(std::move(volumes.error()));
    auto workloads = k8s::parse_kubectl_workloads_json(answers[3]);
    if (!workloads) return fail(std::move(workloads.error()));
    auto services = k8s::parse_kubectl_services_json(answers[4]);
    if (!services) return fail(std::move(services.error()));

    return k8s::analyze_k8s_snapshot(label, *nodes, *volumes, *workloads, *services);
}

}  // namespace ovt
