#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

// Flat records read from the JSON that `kubectl get ... -o json` prints.
// Fields are in JSON order; `namespace_` is "namespace" in JSON.
namespace ovt::k8s {

struct K8sPodSnapshot {
    std::string namespace_;
    std::string name;
    std::optional<std::string> node_name;
    std::string phase;
    std::int64_t requested_cpu_millicores = 0;
    std::int64_t requested_memory_mib = 0;

    bool operator==(const K8sPodSnapshot&) const = default;
};

struct K8sNodeSnapshot {
    std::string name;
    std::optional<std::string> provider_id;
    std::optional<std::string> instance_type;
    std::int64_t allocatable_cpu_millicores = 0;
    std::int64_t allocatable_memory_mib = 0;
    std::int64_t requested_cpu_millicores = 0;
    std::int64_t requested_memory_mib = 0;

    bool operator==(const K8sNodeSnapshot&) const = default;
};

struct K8sPersistentVolumeSnapshot {
    std::string name;
    std::int64_t capacity_gib = 0;
    std::string phase;
    std::optional<std::string> claim_namespace;
    std::optional<std::string> claim_name;
    std::optional<std::string> storage_class;
    std::optional<std::string> volume_handle;

    bool operator==(const K8sPersistentVolumeSnapshot&) const = default;
};

struct K8sPersistentVolumeClaimSnapshot {
    std::string namespace_;
    std::string name;
    std::string phase;
    std::optional<std::string> volume_name;
    std::int64_t requested_storage_gib = 0;
    std::optional<std::string> storage_class;

    bool operator==(const K8sPersistentVolumeClaimSnapshot&) const = default;
};

// A deployment, stateful set or daemon set; requests are per pod.
struct K8sWorkloadSnapshot {
    std::string namespace_;
    std::string name;
    std::string kind;
    std::int64_t replicas = 1;
    std::int64_t ready_replicas = 0;
    std::int64_t requested_cpu_millicores = 0;
    std::int64_t requested_memory_mib = 0;
    std::optional<std::string> owner_hint;

    bool operator==(const K8sWorkloadSnapshot&) const = default;
};

struct K8sServiceSnapshot {
    std::string namespace_;
    std::string name;
    std::string service_type;
    std::uint64_t selector_count = 0;
    std::uint64_t load_balancer_ingress_count = 0;
    std::optional<std::string> owner_hint;

    bool operator==(const K8sServiceSnapshot&) const = default;
};

// Each reader: one record per element of the top-level "items" array, in order.
Result<std::vector<K8sPodSnapshot>> parse_kubectl_pods_json(std::string_view text);
// Node requests are the sums of the running pods bound to each node.
Result<std::vector<K8sNodeSnapshot>> parse_kubectl_nodes_json(std::string_view text,
                                                              const std::vector<K8sPodSnapshot>& pods);
Result<std::vector<K8sPersistentVolumeSnapshot>> parse_kubectl_persistent_volumes_json(std::string_view text);
Result<std::vector<K8sPersistentVolumeClaimSnapshot>> parse_kubectl_pvcs_json(std::string_view text);
Result<std::vector<K8sWorkloadSnapshot>> parse_kubectl_workloads_json(std::string_view text);
Result<std::vector<K8sServiceSnapshot>> parse_kubectl_services_json(std::string_view text);

// Kubernetes quantities; text that does not read gives 0.
std::int64_t parse_cpu_to_millicores(std::string_view quantity);
std::int64_t parse_memory_to_mib(std::string_view quantity);

// metadata.labels[key] when it is a JSON string.
std::optional<std::string> metadata_label(const nlohmann::json& item, std::string_view key);
// The first string label of owner, team, cost-center, app.kubernetes.io/part-of, app.kubernetes.io/name.
std::optional<std::string> metadata_owner_hint(const nlohmann::json& item);

nlohmann::ordered_json to_json(const K8sPodSnapshot& pod);
nlohmann::ordered_json to_json(const K8sNodeSnapshot& node);
nlohmann::ordered_json to_json(const K8sPersistentVolumeSnapshot& volume);
nlohmann::ordered_json to_json(const K8sPersistentVolumeClaimSnapshot& claim);
nlohmann::ordered_json to_json(const K8sWorkloadSnapshot& workload);
nlohmann::ordered_json to_json(const K8sServiceSnapshot& service);

// A JSON array of the records, in list order.
template <class Record>
nlohmann::ordered_json to_json(const std::vector<Record>& records) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : records) out.push_back(to_json(r));
    return out;
}

}  // namespace ovt::k8s
