// The real kubectl against a loopback fake of the Kubernetes API: the
// arguments the runner builds are ones the tool accepts, and its JSON output
// is what the readers expect.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "k8s/cluster_replies.hpp"
#include "k8s/fake_kube_api.hpp"
#include "k8s/kubectl.hpp"
#include "k8s/scan.hpp"
#include "k8s/snapshot.hpp"
#include "platform/env.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool real_kubectl_available() {
    // Checks each PATH entry for an executable kubectl. Empty entries are skipped, so an unset or
    // empty PATH counts as not installed.
    for (const auto& dir : ovt::text::split(ovt::platform::env::get("PATH").value_or(""), ':')) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / "kubectl";
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

// The items of a list reply as an API server sends them: without kind and apiVersion.
std::string items_of(const char* reply, const char* only_kind = nullptr) {
    json items = json::array();
    const json list = json::parse(reply);
    // Each item is copied, so erasing its keys leaves the parsed list untouched.
    for (json item : list.at("items")) {
        // With only_kind set, one combined workload list is split by kind to serve the separate
        // apps/v1 paths.
        if (only_kind && item.value("kind", "") != only_kind) continue;
        item.erase("kind");
        item.erase("apiVersion");
        items.push_back(item);
    }
    return items.dump();
}

class RealKubectl : public ::testing::Test {
protected:
    // Skips, rather than fails, on machines without kubectl. The fake serves each list at its API
    // path. The kubeconfig's current-context 'elsewhere' points at a cluster that does not exist,
    // so a call reaches the fake only when 'lab' is passed. lab's namespace shop gives the
    // all-namespaces check something to catch.
    void SetUp() override {
        if (!real_kubectl_available()) GTEST_SKIP() << "kubectl is not installed";
        namespace c = ovt::testing::cluster;
        api.set_items("/api/v1/pods", items_of(c::kPods));
        api.set_items("/api/v1/nodes", items_of(c::kNodes));
        api.set_items("/api/v1/persistentvolumes", items_of(c::kPersistentVolumes));
        api.set_items("/api/v1/persistentvolumeclaims", items_of(c::kPersistentVolumeClaims));
        api.set_items("/api/v1/services", items_of(c::kServices));
        api.set_items("/apis/apps/v1/deployments", items_of(c::kWorkloads, "Deployment"));
        api.set_items("/apis/apps/v1/statefulsets", items_of(c::kWorkloads, "StatefulSet"));
        api.set_items("/apis/apps/v1/daemonsets", items_of(c::kWorkloads, "DaemonSet"));
        kubeconfig = ovt::testing::write_file(dir / "config", R"(apiVersion: v1
kind: Config
clusters:
- name: fake
  cluster:
    server: )" + api.url() + R"(
users:
- name: tester
  user: {}
contexts:
- name: lab
  context: {cluster: fake, user: tester, namespace: shop}
- name: elsewhere
  context: {cluster: missing-cluster, user: tester}
current-context: elsewhere
)");
    }

    ovt::testing::FakeKubeApi api;
    ovt::testing::TempDir dir;
    fs::path kubeconfig;
};

// Matches by prefix, so any text after the method and path in a recorded request is ignored.
bool requested(const std::vector<std::string>& requests, const std::string& prefix) {
    for (const auto& r : requests)
        if (r.starts_with(prefix)) return true;
    return false;
}

}  // namespace

TEST_F(RealKubectl, ScanListsEveryKindAcrossNamespaces) {
    // The long deadline leaves room for the real tool to start. The padded context must reach
    // kubectl trimmed for the call to find 'lab'.
    auto findings = ovt::scan_kubernetes_via_kubectl(kubeconfig, " lab ", {.deadline = std::chrono::seconds(60)});
    ASSERT_TRUE(findings.has_value()) << findings.error();
    std::vector<std::string> ids;
    for (const auto& f : *findings) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"lab/ip-10-0-1-20.ec2.internal", "lab/pv/pvc-4f1c2a9e-released",
                                             "lab/workload/shop/Deployment/checkout",
                                             "lab/service/edge/legacy-gateway"}));
    ASSERT_EQ(findings->size(), 4u);
    EXPECT_DOUBLE_EQ((*findings)[2].estimated_monthly_cost, 22.5);
    EXPECT_NE((*findings)[2].details.find("owned by 'payments'"), std::string::npos);

    // Every kind must have been fetched from its cluster-wide path; the single combined workload
    // argument produces three separate apps/v1 requests.
    const auto requests = api.requests();
    for (const char* path : {"GET /api/v1/pods", "GET /api/v1/nodes", "GET /api/v1/persistentvolumes",
                             "GET /apis/apps/v1/deployments", "GET /apis/apps/v1/statefulsets",
                             "GET /apis/apps/v1/daemonsets", "GET /api/v1/services"})
        EXPECT_TRUE(requested(requests, path)) << path;
    // All namespaces: no request is scoped to the context's namespace.
    EXPECT_FALSE(requested(requests, "GET /api/v1/namespaces/"));
}

TEST_F(RealKubectl, ClaimsAndWorkloadKindsReadBack) {
    // Claims are not part of the scan, so the claim reader is checked here against the real tool's
    // output.
    auto claims_text = ovt::run_kubectl_json(kubeconfig, "lab", "pvc", true, {.deadline = std::chrono::seconds(60)});
    ASSERT_TRUE(claims_text.has_value()) << claims_text.error();
    auto claims = ovt::k8s::parse_kubectl_pvcs_json(*claims_text);
    ASSERT_TRUE(claims.has_value()) << claims.error();
    ASSERT_EQ(claims->size(), 1u);
    EXPECT_EQ((*claims)[0], (ovt::k8s::K8sPersistentVolumeClaimSnapshot{"db", "data-0", "Bound", "pvc-77aa-bound", 50, "gp3"}));

    auto workloads_text = ovt::run_kubectl_json(kubeconfig, "lab", "deployments,statefulsets,daemonsets", true,
                                                {.deadline = std::chrono::seconds(60)});
    ASSERT_TRUE(workloads_text.has_value()) << workloads_text.error();
    auto workloads = ovt::k8s::parse_kubectl_workloads_json(*workloads_text);
    ASSERT_TRUE(workloads.has_value()) << workloads.error();
    std::vector<std::string> kinds;
    for (const auto& w : *workloads) kinds.push_back(w.kind + "/" + w.name);
    EXPECT_EQ(kinds, (std::vector<std::string>{"Deployment/checkout", "StatefulSet/postgres", "DaemonSet/node-exporter"}));
}

TEST_F(RealKubectl, UnknownContextIsKubectlsOwnFailure) {
    // The runner passes the name through without looking it up in the kubeconfig, so the failure
    // and its text come from kubectl itself.
    auto out = ovt::run_kubectl_json(kubeconfig, "staging", "pods", true, {.deadline = std::chrono::seconds(60)});
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().starts_with("kubectl get pods failed: ")) << out.error();
    EXPECT_NE(out.error().find("staging"), std::string::npos) << out.error();
}
