// Cluster snapshot and waste rules over generated `kubectl get -o json`
// replies: 5,000 pods, and the growth to 50,000 reported as a time ratio
// (10.0 means linear).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "k8s/rules.hpp"
#include "k8s/snapshot.hpp"

namespace {

// The five kubectl replies of one generated cluster, each a whole List document.
struct ClusterReplies {
    std::string pods;
    std::string nodes;
    std::string volumes;
    std::string workloads;
    std::string services;
};

// Wraps comma-joined items in the List envelope that kubectl prints for get -o json.
std::string list_of(const std::string& items) {
    return R"({"apiVersion":"v1","kind":"List","metadata":{"resourceVersion":""},"items":[)" + items + "]}";
}

// One node per 25 pods, one volume and one service per 10, one workload per 5.
ClusterReplies make_cluster(std::int64_t pod_count) {
    // At least one node, so i % node_count below never divides by zero when there are fewer than
    // 25 pods.
    const std::int64_t node_count = std::max<std::int64_t>(pod_count / 25, 1);
    std::string pods, nodes, volumes, workloads, services;
    for (std::int64_t i = 0; i < pod_count; ++i) {
        if (i) pods += ',';
        // Pod i is placed on node i % node_count and in namespace ns-(i % 40); every eleventh pod
        // (i % 11 == 0) is Pending. The app container requests 50 to 449 millicores and 64 to 575
        // Mi, and each pod also has a sidecar with the fractional cpu "0.05".
        pods += fmt::format(
            R"({{"apiVersion":"v1","kind":"Pod","metadata":{{"name":"app-{0}-7d9c8b6f5-x{0}","namespace":"ns-{1}",)"
            R"("labels":{{"app":"app-{0}","pod-template-hash":"7d9c8b6f5"}},"uid":"0b7a9c3e-{0:08d}"}},)"
            R"("spec":{{"nodeName":"node-{2}","containers":[{{"name":"app","image":"registry.local/app:{3}",)"
            R"("resources":{{"requests":{{"cpu":"{4}m","memory":"{5}Mi"}},"limits":{{"cpu":"1","memory":"1Gi"}}}}}},)"
            R"({{"name":"sidecar","resources":{{"requests":{{"cpu":"0.05","memory":"64Mi"}}}}}}]}},)"
            R"("status":{{"phase":"{6}","podIP":"10.{7}.{8}.{9}"}}}})",
            i, i % 40, i % node_count, i % 7, 50 + i % 400, 64 + i % 512, i % 11 == 0 ? "Pending" : "Running",
            i % 250, (i / 250) % 250, i % 200);
    }
    for (std::int64_t n = 0; n < node_count; ++n) {
        if (n) nodes += ',';
        // Every third node (n % 3 == 0) is an m5.4xlarge with 15890m cpu and 64948096 Ki
        // allocatable; the others are m5.xlarge with 3920m and 15510244 Ki.
        nodes += fmt::format(
            R"({{"apiVersion":"v1","kind":"Node","metadata":{{"name":"node-{0}","labels":{{)"
            R"("node.kubernetes.io/instance-type":"{1}","topology.kubernetes.io/zone":"eu-west-1a"}}}},)"
            R"("spec":{{"providerID":"aws:///eu-west-1a/i-{0:017x}"}},)"
            R"("status":{{"allocatable":{{"cpu":"{2}","memory":"{3}Ki","pods":"110"}}}}}})",
            n, n % 3 == 0 ? "m5.4xlarge" : "m5.xlarge", n % 3 == 0 ? "15890m" : "3920m",
            n % 3 == 0 ? 64948096 : 15510244);
    }
    for (std::int64_t v = 0; v < pod_count / 10; ++v) {
        if (v) volumes += ',';
        // Every ninth volume is Released and the rest are Bound; capacities cycle from 10 to 99
        // Gi.
        volumes += fmt::format(
            R"({{"apiVersion":"v1","kind":"PersistentVolume","metadata":{{"name":"pvc-{0:08d}"}},)"
            R"("spec":{{"capacity":{{"storage":"{1}Gi"}},"storageClassName":"gp3","claimRef":{{"namespace":"ns-{2}",)"
            R"("name":"data-{0}"}},"csi":{{"driver":"ebs.csi.aws.com","volumeHandle":"vol-{0:017x}"}}}},)"
            R"("status":{{"phase":"{3}"}}}})",
            v, 10 + v % 90, v % 40, v % 9 == 0 ? "Released" : "Bound");
    }
    for (std::int64_t w = 0; w < pod_count / 5; ++w) {
        if (w) workloads += ',';
        // Every tenth workload is a StatefulSet. Replicas run from 2 to 5, and readyReplicas
        // equals them except when w % 6 == 0, where only one is ready.
        workloads += fmt::format(
            R"({{"apiVersion":"apps/v1","kind":"{0}","metadata":{{"name":"app-{1}","namespace":"ns-{2}",)"
            R"("labels":{{"team":"team-{3}"}}}},"spec":{{"replicas":{4},"template":{{"spec":{{"containers":[)"
            R"({{"name":"app","resources":{{"requests":{{"cpu":"250m","memory":"512Mi"}}}}}}]}}}}}},)"
            R"("status":{{"readyReplicas":{5}}}}})",
            w % 10 == 0 ? "StatefulSet" : "Deployment", w, w % 40, w % 12, 2 + w % 4, w % 6 == 0 ? 1 : 2 + w % 4);
    }
    for (std::int64_t s = 0; s < pod_count / 10; ++s) {
        if (s) services += ',';
        // Every eighth service is a LoadBalancer, and ingress is written only when its index is
        // not a multiple of 3: svc-0 and svc-24 have none, while svc-8 has one. The selector is
        // left out when s % 16 == 0.
        const bool lb = s % 8 == 0;
        services += fmt::format(
            R"({{"apiVersion":"v1","kind":"Service","metadata":{{"name":"svc-{0}","namespace":"ns-{1}"}},)"
            R"("spec":{{"type":"{2}"{3}}},"status":{{"loadBalancer":{{{4}}}}}}})",
            s, s % 40, lb ? "LoadBalancer" : "ClusterIP", s % 16 == 0 ? "" : R"(,"selector":{"app":"x"})",
            lb && s % 3 != 0 ? R"("ingress":[{"hostname":"lb.example"}])" : "");
    }
    // For 5,000 pods this yields 200 nodes, 500 volumes, 1,000 workloads and 500 services.
    return {list_of(pods), list_of(nodes), list_of(volumes), list_of(workloads), list_of(services)};
}

// What the scan does after its five kubectl calls; returns the finding count.
std::size_t snapshot_and_rules(const ClusterReplies& c) {
    // The node reader takes the parsed pods, so pods must be read first.
    auto pods = ovt::k8s::parse_kubectl_pods_json(c.pods);
    auto nodes = ovt::k8s::parse_kubectl_nodes_json(c.nodes, *pods);
    auto volumes = ovt::k8s::parse_kubectl_persistent_volumes_json(c.volumes);
    auto workloads = ovt::k8s::parse_kubectl_workloads_json(c.workloads);
    auto services = ovt::k8s::parse_kubectl_services_json(c.services);
    // Any failed read returns 0, the same value the caller treats as failure.
    if (!pods || !nodes || !volumes || !workloads || !services) return 0;
    return ovt::k8s::analyze_k8s_snapshot("bench", *nodes, *volumes, *workloads, *services).size();
}

// The replies are generated and read once before timing, and a zero count, whether from a failed
// read or from no findings, skips the run. The loop then times parsing and rules together.
void BM_K8sSnapshot(benchmark::State& state) {
    const ClusterReplies cluster = make_cluster(state.range(0));
    std::size_t findings = snapshot_and_rules(cluster);
    if (findings == 0) {
        state.SkipWithError("the generated replies did not read");
        return;
    }
    for (auto _ : state) {
        findings = snapshot_and_rules(cluster);
        benchmark::DoNotOptimize(findings);
    }
    // Items are pods, and bytes are the sum of the five reply sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(cluster.pods.size() + cluster.nodes.size() +
                                                                          cluster.volumes.size() +
                                                                          cluster.workloads.size() +
                                                                          cluster.services.size()));
    state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_K8sSnapshot)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// Time of the 50,000-pod cluster over the 5,000-pod one, measured side by side.
void BM_K8sSnapshotGrowth(benchmark::State& state) {
    // Both clusters are built before the loop, so generation stays out of the measured totals.
    const ClusterReplies small = make_cluster(5'000);
    const ClusterReplies large = make_cluster(50'000);
    using clock = std::chrono::steady_clock;
    clock::duration small_total{}, large_total{};
    for (auto _ : state) {
        // The small and large clusters run back to back in each iteration, timed with
        // steady_clock, so passing load on the machine weighs on both.
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(snapshot_and_rules(small));
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(snapshot_and_rules(large));
        const auto t2 = clock::now();
        small_total += t1 - t0;
        large_total += t2 - t1;
    }
    // The large cluster has ten times the pods, so 10.0 is linear and a per_pod_ratio of 1.0 means
    // equal time per pod; for example, 12 ms over 1 ms gives 12.0 and 1.2.
    const double ratio = std::chrono::duration<double>(large_total) / std::chrono::duration<double>(small_total);
    state.counters["growth_50k_over_5k"] = ratio;
    state.counters["per_pod_ratio"] = ratio / 10.0;
}
BENCHMARK(BM_K8sSnapshotGrowth)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
