/*
 * Turns a parsed cluster snapshot into priced waste findings. Each of four private rules looks at
 * one snapshot record and either returns nothing or builds a WastedResource through finding, which
 * fixes the provider to "kubernetes". analyze_k8s_snapshot runs every rule over its list and keeps
 * the hits. Costs are rough monthly figures: nodes are priced by instance-type markers, volumes by
 * capacity, workloads by the requests of missing replicas, and LoadBalancer services by a flat
 * amount.
 */
#include "k8s/rules.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "util/decimal_text.hpp"
#include "util/text.hpp"

namespace ovt::k8s {

namespace {

constexpr std::string_view kProvider = "kubernetes";

// Starts with a space so it slots straight after the quoted namespace in a details sentence, and
// adds nothing when there is no owner.
std::string owner_clause(const std::optional<std::string>& owner) {
    return owner ? fmt::format(" owned by '{}'", *owner) : std::string();
}

models::WastedResource finding(std::string id, std::string region, std::string_view resource_type,
                               std::string details, double cost, std::string_view action) {
    models::WastedResource f;
    f.id = std::move(id);
    f.provider = std::string(kProvider);
    f.region = std::move(region);
    f.resource_type = std::string(resource_type);
    f.details = std::move(details);
    f.estimated_monthly_cost = cost;
    f.action_type = std::string(action);
    return f;
}

// Fires only for a large node whose requested CPU is at most 35% of allocatable. Example: 8000m
// allocatable and 2000m requested give ratio 0.25; the node is large because 8000 >= 4000, so it
// is reported at "25%" and priced at 0.45 of its estimated monthly cost. With zero allocatable CPU
// the ratio stays 0, so such a node is reported whenever its memory or type marks it large.
std::optional<models::WastedResource> node_finding(std::string_view label, const K8sNodeSnapshot& node) {
    double ratio = 0.0;
    if (node.allocatable_cpu_millicores > 0)
        ratio = std::min(static_cast<double>(std::max<std::int64_t>(node.requested_cpu_millicores, 0)) /
                             static_cast<double>(node.allocatable_cpu_millicores),
                         1.0);
    // The instance type is consulted only when neither allocatable size marks the node large;
    // "xlarge" there also matches "2xlarge" and "4xlarge".
    bool large = node.allocatable_cpu_millicores >= 4000 || node.allocatable_memory_mib > 16383;
    if (!large && node.instance_type) {
        const std::string type = text::ascii_lower(*node.instance_type);
        large = text::contains(type, "xlarge") || text::contains(type, "standard-8") ||
                text::contains(type, "standard-16");
    }
    if (!large || ratio > 0.35) return std::nullopt;
    return finding(fmt::format("{}/{}", label, node.name), "cluster", "K8s Node Rightsizing",
                   fmt::format("K8s node '{}' in cluster '{}' has {:.0f}% requested CPU on a large allocatable baseline.",
                               node.name, label, ratio * 100.0),
                   estimate_k8s_node_monthly_cost(node.instance_type) * 0.45, "RIGHTSIZE");
}

std::optional<models::WastedResource> volume_finding(std::string_view label, const K8sPersistentVolumeSnapshot& pv) {
    const std::string phase = text::ascii_lower(pv.phase);
    if (phase.empty()) return std::nullopt;
    // A volume counts as orphaned when released or failed, or when available with no claim name;
    // the phase comparison ignores case.
    const bool orphan = phase == "released" || phase == "failed" || (phase == "available" && !pv.claim_name);
    if (!orphan || pv.capacity_gib <= 0) return std::nullopt;
    // Priced at 0.08 per GiB with a floor of 1: 500 GiB gives 40, and 10 GiB gives 0.8, raised to
    // 1.
    return finding(fmt::format("{}/pv/{}", label, pv.name), "cluster", "K8s Orphan PV",
                   fmt::format("PersistentVolume '{}' is '{}' with {} GiB capacity. Validate retention, then delete or "
                               "recycle backing storage.",
                               pv.name, pv.phase, pv.capacity_gib),
                   std::max(static_cast<double>(pv.capacity_gib) * 0.08, 1.0), "DELETE");
}

std::optional<models::WastedResource> workload_finding(std::string_view label, const K8sWorkloadSnapshot& w) {
    // Needs at least two declared replicas and fewer ready. The missing work is the per-pod
    // template requests times the missing count, saturated against overflow.
    if (w.replicas < 2 || w.ready_replicas >= w.replicas) return std::nullopt;
    const std::int64_t missing = num::saturating_sub(w.replicas, w.ready_replicas);
    const std::int64_t missing_millicores =
        num::saturating_mul(std::max<std::int64_t>(w.requested_cpu_millicores, 0), missing);
    const std::int64_t missing_mib = num::saturating_mul(std::max<std::int64_t>(w.requested_memory_mib, 0), missing);
    // Example: 4 replicas with 1 ready, at 250m and 512Mi per pod, leave 3 missing, so 750m and
    // 1536 MiB, which passes. The cost is 1536/1024*6 + 750/1000*18 = 9 + 13.5 = 22.5, and never
    // below 5.
    if (missing_millicores < 500 && missing_mib < 1024) return std::nullopt;
    const double cost = static_cast<double>(missing_mib) / 1024.0 * 6.0 + static_cast<double>(missing_millicores) / 1000.0 * 18.0;
    // The namespace fills the finding's region field.
    return finding(fmt::format("{}/workload/{}/{}/{}", label, w.namespace_, w.kind, w.name), w.namespace_,
                   "K8s Workload Replica Drift",
                   fmt::format("{} '{}' in namespace '{}'{} declares {} replicas but only {} are ready. Review failed "
                               "rollout, stale HPA target, or over-reserved requests.",
                               w.kind, w.name, w.namespace_, owner_clause(w.owner_hint), w.replicas, w.ready_replicas),
                   std::max(cost, 5.0), "INVESTIGATE");
}

std::optional<models::WastedResource> service_finding(std::string_view label, const K8sServiceSnapshot& s) {
    if (!text::iequals_ascii(s.service_type, "LoadBalancer")) return std::nullopt;
    // Reported unless the service has both a selector and an ingress record, at a flat 18 per
    // month.
    if (s.selector_count > 0 && s.load_balancer_ingress_count > 0) return std::nullopt;
    return finding(fmt::format("{}/service/{}/{}", label, s.namespace_, s.name), s.namespace_, "K8s LoadBalancer Review",
                   fmt::format("LoadBalancer service '{}' in namespace '{}'{} has {} selectors and {} ingress records. "
                               "Verify whether the cloud load balancer is still needed.",
                               s.name, s.namespace_, owner_clause(s.owner_hint), s.selector_count,
                               s.load_balancer_ingress_count),
                   18.0, "INVESTIGATE");
}

}  // namespace

double estimate_k8s_node_monthly_cost(const std::optional<std::string>& instance_type) {
    // A missing type costs 80, as does a type that matches no marker.
    if (!instance_type) return 80.0;
    static constexpr std::array<std::pair<std::string_view, double>, 8> table{{
        {"4xlarge", 520.0},
        {"n2-standard-16", 520.0},
        {"2xlarge", 260.0},
        {"n2-standard-8", 260.0},
        {"xlarge", 130.0},
        {"n2-standard-4", 130.0},
        {"large", 70.0},
        {"n2-standard-2", 70.0},
    }};
    const std::string type = text::ascii_lower(*instance_type);
    // Markers are tried in table order, larger first, because "xlarge" contains "large" and
    // "2xlarge" contains "xlarge"; for example "m5.2xlarge" stops at 260.
    for (const auto& [marker, cost] : table)
        if (text::contains(type, marker)) return cost;
    return 80.0;
}

std::vector<models::WastedResource> analyze_k8s_snapshot(std::string_view cluster_label,
                                                         const std::vector<K8sNodeSnapshot>& nodes,
                                                         const std::vector<K8sPersistentVolumeSnapshot>& volumes,
                                                         const std::vector<K8sWorkloadSnapshot>& workloads,
                                                         const std::vector<K8sServiceSnapshot>& services) {
    std::vector<models::WastedResource> findings;
    // Collects only the rules that fired, in the order they were called.
    auto keep = [&](std::optional<models::WastedResource> f) {
        if (f) findings.push_back(std::move(*f));
    };
    for (const auto& n : nodes) keep(node_finding(cluster_label, n));
    for (const auto& v : volumes) keep(volume_finding(cluster_label, v));
    for (const auto& w : workloads) keep(workload_finding(cluster_label, w));
    for (const auto& s : services) keep(service_finding(cluster_label, s));
    return findings;
}

}  // namespace ovt::k8s
