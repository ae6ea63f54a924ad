#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace ovt {

// ~/.kube/config, or the relative ".kube/config" when HOME is unknown.
std::filesystem::path default_kubeconfig_path();

// The kubeconfig a scan or request works with: trimmed, "~" and "~/..."
// expanded, the default when blank. KUBECONFIG is never consulted.
std::filesystem::path resolve_kubeconfig_path(std::optional<std::string_view> path);

}  // namespace ovt

namespace ovt::k8s {

// One context entry of a kubeconfig, flattened.
struct KubeconfigContextRef {
    std::string name;
    std::string cluster;
    std::string user;
    std::optional<std::string> namespace_;  // "namespace" in JSON

    bool operator==(const KubeconfigContextRef&) const = default;
};

// The contexts (in file order, duplicates kept) and the current-context as written.
struct KubeconfigSummary {
    std::vector<KubeconfigContextRef> contexts;
    std::optional<std::string> current_context;
};

struct KubeconfigReadiness {
    std::string status;                 // "ready" | "blocked"
    std::string provider_hint;          // "eks" | "gke" | "aks" | "generic" | "unknown"
    std::string active_context_source;  // "preferred" | "current_context" | "first_context" | "none"
    std::vector<std::string> warnings;
};

// Reads only contexts and current-context; credentials are never looked at.
Result<KubeconfigSummary> load_kubeconfig_summary(const std::filesystem::path& path);
Result<KubeconfigSummary> parse_kubeconfig_summary(std::string_view text);

// Requested name (exact), else current-context, else the first context;
// nullptr when there are no contexts. Points into `summary`.
const KubeconfigContextRef* resolve_active_context(const KubeconfigSummary& summary,
                                                   std::optional<std::string_view> requested);
std::string resolve_active_context_source(const KubeconfigSummary& summary, std::optional<std::string_view> requested);
KubeconfigReadiness assess_kubeconfig_readiness(const KubeconfigSummary& summary,
                                                std::optional<std::string_view> requested);
std::string infer_cluster_provider(const KubeconfigContextRef* context);

nlohmann::ordered_json to_json(const KubeconfigReadiness& readiness);
nlohmann::ordered_json to_json(const KubeconfigContextRef& context);
nlohmann::ordered_json to_json(const std::vector<KubeconfigContextRef>& contexts);

}  // namespace ovt::k8s
