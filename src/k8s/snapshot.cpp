/*
 * Parses the JSON lists that `kubectl get -o json` prints into flat snapshot records, and writes
 * those records back out as ordered JSON. read_items checks the document, pulls out its "items"
 * array and reports the line and column of any syntax error. at, text_at and integer_at walk
 * nested keys and yield nothing on a missing key or wrong type, so each parser fills fields with
 * fallbacks instead of failing per item. Quantity strings are converted to millicores, MiB and
 * GiB, and node requests are derived from the already-parsed pod list.
 */
#include "k8s/snapshot.hpp"

#include <initializer_list>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "util/decimal_text.hpp"
#include "util/text.hpp"

namespace ovt::k8s {

using nlohmann::json;

namespace {

// Finds the first syntax error of a text the DOM parser refused.
struct ErrorLocator {
    // Offset the SAX parser reports at the first error; it stays 0, and message stays empty, when
    // the text parses.
    std::size_t position = 0;
    std::string message;

    // Every event handler accepts, so the parse runs until the first syntax error, where
    // parse_error records it and returns false to stop.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(std::string&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t pos, const std::string&, const json::exception& ex) {
        position = pos;
        message = ex.what();
        return false;
    }
};

// "<message> at line <l> column <c>" for a text that is not JSON.
std::string describe_syntax_error(std::string_view text) {
    ErrorLocator locator;
    // Runs only after the DOM parse has already refused the text, so this second pass exists
    // solely to locate the error.
    json::sax_parse(text.begin(), text.end(), &locator);
    std::string_view message = locator.message;
    // Strips the library's bracketed exception id and then its own "parse error ...:" lead-in,
    // leaving the bare reason, since the line and column are appended below; an empty result
    // becomes "invalid JSON".
    if (auto close = message.find("] "); message.starts_with("[json.exception.") && close != std::string_view::npos)
        message.remove_prefix(close + 2);
    if (message.starts_with("parse error")) {
        if (auto colon = message.find(": "); colon != std::string_view::npos) message.remove_prefix(colon + 2);
    }
    if (message.empty()) message = "invalid JSON";
    // Position counts the characters read, the failing one included.
    const std::size_t end = std::min(locator.position, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i + 1 < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const std::size_t column = end > line_start ? end - line_start : 0;
    return fmt::format("{} at line {} column {}", message, line, column);
}

// The "items" array of a kubectl list, or the reader's error text.
Result<json> read_items(std::string_view text, std::string_view kind) {
    // Parses without exceptions; a refused text yields a discarded value.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return fail(fmt::format("invalid kubectl {} json: {}", kind, describe_syntax_error(text)));
    // A top-level array or scalar and an object lacking an "items" array get the same error text.
    if (!doc.is_object()) return fail(fmt::format("kubectl {} json missing items array", kind));
    auto items = doc.find("items");
    if (items == doc.end() || !items->is_array()) return fail(fmt::format("kubectl {} json missing items array", kind));
    return std::move(*items);
}

// Each key must name a member of an object; stepping into a non-object or a missing key gives
// nullptr, and an empty key list returns the value itself.
const json* at(const json& value, std::initializer_list<std::string_view> keys) {
    const json* node = &value;
    for (std::string_view key : keys) {
        if (!node->is_object()) return nullptr;
        auto it = node->find(key);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node;
}

// A present non-string value counts as absent.
std::optional<std::string> text_at(const json& value, std::initializer_list<std::string_view> keys) {
    const json* node = at(value, keys);
    if (!node || !node->is_string()) return std::nullopt;
    return node->get<std::string>();
}

std::string text_or(const json& value, std::initializer_list<std::string_view> keys, std::string_view fallback) {
    auto text = text_at(value, keys);
    return text ? std::move(*text) : std::string(fallback);
}

// Accepts JSON integers only. Floats, strings and unsigned values above the int64 maximum come
// back empty, so the callers' value_or defaults take over.
std::optional<std::int64_t> integer_at(const json& value, std::initializer_list<std::string_view> keys) {
    const json* node = at(value, keys);
    if (!node) return std::nullopt;
    if (node->is_number_unsigned()) {
        const auto v = node->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (node->is_number_integer()) return node->get<std::int64_t>();
    return std::nullopt;
}

// Counts object members when want_object is set and array elements otherwise; a null pointer or
// the other JSON type counts 0.
std::uint64_t member_count(const json* node, bool want_object) {
    if (!node) return 0;
    if (want_object ? !node->is_object() : !node->is_array()) return 0;
    return node->size();
}

struct Requests {
    std::int64_t cpu_millicores = 0;
    std::int64_t memory_mib = 0;
};

// Sums requests over the given containers, saturating on overflow. A request written as a JSON
// number rather than a string is skipped by text_at, and a missing or non-array list gives zeros.
Requests container_requests(const json* containers) {
    Requests sum;
    if (!containers || !containers->is_array()) return sum;
    for (const json& c : *containers) {
        if (auto cpu = text_at(c, {"resources", "requests", "cpu"}))
            sum.cpu_millicores = num::saturating_add(sum.cpu_millicores, parse_cpu_to_millicores(*cpu));
        if (auto memory = text_at(c, {"resources", "requests", "memory"}))
            sum.memory_mib = num::saturating_add(sum.memory_mib, parse_memory_to_mib(*memory));
    }
    return sum;
}

// MiB to whole GiB, halves away from zero.
std::int64_t gib_of(std::string_view quantity) {
    // Example: "20Gi" is 20480 MiB, giving 20; "1536Mi" gives 1.5, which rounds to 2.
    return num::round_to_i64(static_cast<double>(parse_memory_to_mib(quantity)) / 1024.0);
}

// An unparseable number becomes 0, so a malformed quantity contributes nothing rather than failing
// the parse.
std::int64_t scaled(std::string_view number, double factor) {
    auto value = num::parse_decimal(number);
    if (!value) return 0;
    return num::round_to_i64(*value * factor);
}

}  // namespace

// The last character picks the unit. With "m" the rest is read as whole millicores and kept
// non-negative, while "n" and "u" scale nanocores and microcores down. Anything else is read as
// whole cores, so "2" gives 2000 and "1.5" gives 1500. Blank text gives 0.
std::int64_t parse_cpu_to_millicores(std::string_view quantity) {
    const std::string_view q = text::trim_view(quantity);
    if (q.empty()) return 0;
    const std::string_view number = q.substr(0, q.size() - 1);
    switch (q.back()) {
        case 'm': {
            auto v = num::parse_signed_integer(number);
            return v ? std::max<std::int64_t>(*v, 0) : 0;
        }
        case 'n': return scaled(number, 1.0 / 1'000'000.0);
        case 'u': return scaled(number, 1.0 / 1000.0);
        default: return scaled(q, 1000.0);
    }
}

// Binary suffixes Ki, Mi, Gi and Ti are checked first. Otherwise a decimal K, M or G converts
// 1000, 10^6 or 10^9 bytes over 1048576, and any other text is read as plain bytes. Example:
// "512Mi" gives 512, "1G" gives 953.67, rounded to 954, and "1048576" gives 1.
std::int64_t parse_memory_to_mib(std::string_view quantity) {
    const std::string_view q = text::trim_view(quantity);
    if (q.empty()) return 0;
    if (q.size() >= 2) {
        const std::string_view suffix = q.substr(q.size() - 2);
        const std::string_view number = q.substr(0, q.size() - 2);
        if (suffix == "Ki") return scaled(number, 1.0 / 1024.0);
        if (suffix == "Mi") return scaled(number, 1.0);
        if (suffix == "Gi") return scaled(number, 1024.0);
        if (suffix == "Ti") return scaled(number, 1'048'576.0);
    }
    const std::string_view number = q.substr(0, q.size() - 1);
    switch (q.back()) {
        case 'K': return scaled(number, 0.00095367431640625);
        case 'M': return scaled(number, 0.95367431640625);
        case 'G': return scaled(number, 953.67431640625);
        default: return scaled(q, 1.0 / 1'048'576.0);
    }
}

// Looks up one label under metadata.labels by exact key; non-string values count as absent.
std::optional<std::string> metadata_label(const json& item, std::string_view key) {
    const json* labels = at(item, {"metadata", "labels"});
    if (!labels || !labels->is_object()) return std::nullopt;
    auto it = labels->find(key);
    if (it == labels->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The first of these labels present wins, in the listed order, so an "owner" label beats "team"
// and the app name is the last resort.
std::optional<std::string> metadata_owner_hint(const json& item) {
    for (std::string_view key : {"owner", "team", "cost-center", "app.kubernetes.io/part-of", "app.kubernetes.io/name"})
        if (auto value = metadata_label(item, key)) return value;
    return std::nullopt;
}

Result<std::vector<K8sPodSnapshot>> parse_kubectl_pods_json(std::string_view text) {
    auto items = read_items(text, "pods");
    if (!items) return fail(std::move(items.error()));
    std::vector<K8sPodSnapshot> pods;
    pods.reserve(items->size());
    for (const json& item : *items) {
        K8sPodSnapshot pod;
        // Missing fields fall back to "default", "unknown" and "Unknown". A pod without nodeName
        // leaves node_name unset, which keeps it out of the per-node sums.
        pod.namespace_ = text_or(item, {"metadata", "namespace"}, "default");
        pod.name = text_or(item, {"metadata", "name"}, "unknown");
        pod.node_name = text_at(item, {"spec", "nodeName"});
        pod.phase = text_or(item, {"status", "phase"}, "Unknown");
        const Requests requests = container_requests(at(item, {"spec", "containers"}));
        pod.requested_cpu_millicores = requests.cpu_millicores;
        pod.requested_memory_mib = requests.memory_mib;
        pods.push_back(std::move(pod));
    }
    return pods;
}

Result<std::vector<K8sNodeSnapshot>> parse_kubectl_nodes_json(std::string_view text,
                                                              const std::vector<K8sPodSnapshot>& pods) {
    // Only pods with a node name and phase Running, ignoring case, are counted; requests are keyed
    // by exact node name and saturate on overflow.
    std::unordered_map<std::string, Requests> by_node;
    for (const auto& pod : pods) {
        if (!pod.node_name || !text::iequals_ascii(pod.phase, "Running")) continue;
        Requests& sum = by_node[*pod.node_name];
        sum.cpu_millicores = num::saturating_add(sum.cpu_millicores, pod.requested_cpu_millicores);
        sum.memory_mib = num::saturating_add(sum.memory_mib, pod.requested_memory_mib);
    }
    // The pod sums are built before the nodes text is read. Pods on nodes absent from this list
    // are dropped, and a node with no running pods keeps its default request values.
    auto items = read_items(text, "nodes");
    if (!items) return fail(std::move(items.error()));
    std::vector<K8sNodeSnapshot> nodes;
    nodes.reserve(items->size());
    for (const json& item : *items) {
        K8sNodeSnapshot node;
        node.name = text_or(item, {"metadata", "name"}, "unknown");
        node.provider_id = text_at(item, {"spec", "providerID"});
        // The node.kubernetes.io label is preferred, and the beta.kubernetes.io one is used only
        // when it is missing.
        node.instance_type = metadata_label(item, "node.kubernetes.io/instance-type");
        if (!node.instance_type) node.instance_type = metadata_label(item, "beta.kubernetes.io/instance-type");
        if (auto cpu = text_at(item, {"status", "allocatable", "cpu"}))
            node.allocatable_cpu_millicores = parse_cpu_to_millicores(*cpu);
        if (auto memory = text_at(item, {"status", "allocatable", "memory"}))
            node.allocatable_memory_mib = parse_memory_to_mib(*memory);
        if (auto it = by_node.find(node.name); it != by_node.end()) {
            node.requested_cpu_millicores = it->second.cpu_millicores;
            node.requested_memory_mib = it->second.memory_mib;
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

Result<std::vector<K8sPersistentVolumeSnapshot>> parse_kubectl_persistent_volumes_json(std::string_view text) {
    auto items = read_items(text, "pv");
    if (!items) return fail(std::move(items.error()));
    std::vector<K8sPersistentVolumeSnapshot> volumes;
    volumes.reserve(items->size());
    for (const json& item : *items) {
        K8sPersistentVolumeSnapshot pv;
        pv.name = text_or(item, {"metadata", "name"}, "unknown");
        // Capacity is taken from spec first and from status only when spec has none; without
        // either, capacity_gib keeps its default.
        auto storage = text_at(item, {"spec", "capacity", "storage"});
        if (!storage) storage = text_at(item, {"status", "capacity", "storage"});
        if (storage) pv.capacity_gib = gib_of(*storage);
        pv.phase = text_or(item, {"status", "phase"}, "Unknown");
        pv.claim_namespace = text_at(item, {"spec", "claimRef", "namespace"});
        pv.claim_name = text_at(item, {"spec", "claimRef", "name"});
        pv.storage_class = text_at(item, {"spec", "storageClassName"});
        // The first backing handle found wins, in the order CSI, AWS EBS, GCE persistent disk,
        // Azure disk.
        pv.volume_handle = text_at(item, {"spec", "csi", "volumeHandle"});
        if (!pv.volume_handle) pv.volume_handle = text_at(item, {"spec", "awsElasticBlockStore", "volumeID"});
        if (!pv.volume_handle) pv.volume_handle = text_at(item, {"spec", "gcePersistentDisk", "pdName"});
        if (!pv.volume_handle) pv.volume_handle = text_at(item, {"spec", "azureDisk", "diskName"});
        volumes.push_back(std::move(pv));
    }
    return volumes;
}

Result<std::vector<K8sPersistentVolumeClaimSnapshot>> parse_kubectl_pvcs_json(std::string_view text) {
    auto items = read_items(text, "pvc");
    if (!items) return fail(std::move(items.error()));
    std::vector<K8sPersistentVolumeClaimSnapshot> claims;
    claims.reserve(items->size());
    for (const json& item : *items) {
        K8sPersistentVolumeClaimSnapshot pvc;
        pvc.namespace_ = text_or(item, {"metadata", "namespace"}, "default");
        pvc.name = text_or(item, {"metadata", "name"}, "unknown");
        pvc.phase = text_or(item, {"status", "phase"}, "Unknown");
        pvc.volume_name = text_at(item, {"spec", "volumeName"});
        if (auto storage = text_at(item, {"spec", "resources", "requests", "storage"}))
            pvc.requested_storage_gib = gib_of(*storage);
        pvc.storage_class = text_at(item, {"spec", "storageClassName"});
        claims.push_back(std::move(pvc));
    }
    return claims;
}

Result<std::vector<K8sWorkloadSnapshot>> parse_kubectl_workloads_json(std::string_view text) {
    auto items = read_items(text, "workloads");
    if (!items) return fail(std::move(items.error()));
    std::vector<K8sWorkloadSnapshot> workloads;
    workloads.reserve(items->size());
    for (const json& item : *items) {
        K8sWorkloadSnapshot w;
        w.namespace_ = text_or(item, {"metadata", "namespace"}, "default");
        w.name = text_or(item, {"metadata", "name"}, "unknown");
        // The item's own kind is kept because one list can mix deployments, statefulsets and
        // daemonsets.
        w.kind = text_or(item, {"kind"}, "Workload");
        // Without spec.replicas, as for a DaemonSet, the count is 1, which the workload rule skips
        // since it needs at least 2; an absent readyReplicas means 0 ready.
        w.replicas = integer_at(item, {"spec", "replicas"}).value_or(1);
        w.ready_replicas = integer_at(item, {"status", "readyReplicas"}).value_or(0);
        // Requests come from the pod template, so they are per replica.
        const Requests requests = container_requests(at(item, {"spec", "template", "spec", "containers"}));
        w.requested_cpu_millicores = requests.cpu_millicores;
        w.requested_memory_mib = requests.memory_mib;
        w.owner_hint = metadata_owner_hint(item);
        workloads.push_back(std::move(w));
    }
    return workloads;
}

Result<std::vector<K8sServiceSnapshot>> parse_kubectl_services_json(std::string_view text) {
    auto items = read_items(text, "services");
    if (!items) return fail(std::move(items.error()));
    std::vector<K8sServiceSnapshot> services;
    services.reserve(items->size());
    for (const json& item : *items) {
        K8sServiceSnapshot s;
        s.namespace_ = text_or(item, {"metadata", "namespace"}, "default");
        s.name = text_or(item, {"metadata", "name"}, "unknown");
        // A missing type defaults to ClusterIP, which the LoadBalancer rule never reports.
        s.service_type = text_or(item, {"spec", "type"}, "ClusterIP");
        // A service with no selector gets 0 here, which on its own makes a LoadBalancer
        // reportable.
        s.selector_count = member_count(at(item, {"spec", "selector"}), true);
        s.load_balancer_ingress_count = member_count(at(item, {"status", "loadBalancer", "ingress"}), false);
        s.owner_hint = metadata_owner_hint(item);
        services.push_back(std::move(s));
    }
    return services;
}

// Keys come out in this fixed order because ordered_json keeps insertion order; absent optional
// texts go through text_or_null.
nlohmann::ordered_json to_json(const K8sPodSnapshot& pod) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["namespace"] = pod.namespace_;
    out["name"] = pod.name;
    out["node_name"] = ovt::json::text_or_null(pod.node_name);
    out["phase"] = pod.phase;
    out["requested_cpu_millicores"] = pod.requested_cpu_millicores;
    out["requested_memory_mib"] = pod.requested_memory_mib;
    return out;
}

nlohmann::ordered_json to_json(const K8sNodeSnapshot& node) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = node.name;
    out["provider_id"] = ovt::json::text_or_null(node.provider_id);
    out["instance_type"] = ovt::json::text_or_null(node.instance_type);
    out["allocatable_cpu_millicores"] = node.allocatable_cpu_millicores;
    out["allocatable_memory_mib"] = node.allocatable_memory_mib;
    out["requested_cpu_millicores"] = node.requested_cpu_millicores;
    out["requested_memory_mib"] = node.requested_memory_mib;
    return out;
}

nlohmann::ordered_json to_json(const K8sPersistentVolumeSnapshot& volume) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = volume.name;
    out["capacity_gib"] = volume.capacity_gib;
    out["phase"] = volume.phase;
    out["claim_namespace"] = ovt::json::text_or_null(volume.claim_namespace);
    out["claim_name"] = ovt::json::text_or_null(volume.claim_name);
    out["storage_class"] = ovt::json::text_or_null(volume.storage_class);
    out["volume_handle"] = ovt::json::text_or_null(volume.volume_handle);
    return out;
}

nlohmann::ordered_json to_json(const K8sPersistentVolumeClaimSnapshot& claim) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["namespace"] = claim.namespace_;
    out["name"] = claim.name;
    out["phase"] = claim.phase;
    out["volume_name"] = ovt::json::text_or_null(claim.volume_name);
    out["requested_storage_gib"] = claim.requested_storage_gib;
    out["storage_class"] = ovt::json::text_or_null(claim.storage_class);
    return out;
}

nlohmann::ordered_json to_json(const K8sWorkloadSnapshot& workload) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["namespace"] = workload.namespace_;
    out["name"] = workload.name;
    out["kind"] = workload.kind;
    out["replicas"] = workload.replicas;
    out["ready_replicas"] = workload.ready_replicas;
    out["requested_cpu_millicores"] = workload.requested_cpu_millicores;
    out["requested_memory_mib"] = workload.requested_memory_mib;
    out["owner_hint"] = ovt::json::text_or_null(workload.owner_hint);
    return out;
}

nlohmann::ordered_json to_json(const K8sServiceSnapshot& service) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["namespace"] = service.namespace_;
    out["name"] = service.name;
    out["service_type"] = service.service_type;
    out["selector_count"] = service.selector_count;
    out["load_balancer_ingress_count"] = service.load_balancer_ingress_count;
    out["owner_hint"] = ovt::json::text_or_null(service.owner_hint);
    return out;
}

}  // namespace ovt::k8s
