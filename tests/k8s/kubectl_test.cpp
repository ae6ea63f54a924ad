// The kubectl runner and the cluster scan against the fake kubectl script.
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/tools/fake_tools.hpp"
#include "k8s/cluster_replies.hpp"
#include "k8s/kubectl.hpp"
#include "k8s/scan.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovt::models::WastedResource;
using Args = std::vector<std::string>;

namespace {

// Passed to kubectl as one comma-joined resource argument. The same text names the fake's reply
// files and appears whole in error messages.
constexpr const char* kWorkloadKinds = "deployments,statefulsets,daemonsets";

// current-context is prod, with namespace shop, so tests that request 'lab' show that the
// requested context wins over the file's choice.
constexpr const char* kKubeconfig = R"(apiVersion: v1
kind: Config
clusters:
- name: lab-cluster
  cluster: {server: "https://127.0.0.1:6443"}
users:
- name: lab-admin
  user: {token: not-used}
contexts:
- name: lab
  context: {cluster: lab-cluster, user: lab-admin}
- name: prod
  context: {cluster: prod-cluster, user: prod-admin, namespace: shop}
current-context: prod
)";

class FakeKubectl : public ::testing::Test {
protected:
    ovt::testing::TempDir replies;
    ovt::testing::FakeToolPath path{std::vector<std::string>{"kubectl"}};
    ovt::testing::ScopedEnv fake_dir{"OVT_FAKE_KUBECTL_DIR", replies.path().string()};
    ovt::testing::TempDir config_dir;
    fs::path kubeconfig = ovt::testing::write_file(config_dir / "config", kKubeconfig);

    void reply(const std::string& resource, const std::string& body) {
        ovt::testing::write_file(replies / (resource + ".json"), body);
    }
    // Writes one reply per call the scan makes, each keyed by the exact resource text the scan
    // passes.
    void reply_cluster() {
        namespace c = ovt::testing::cluster;
        reply("pods", c::kPods);
        reply("nodes", c::kNodes);
        reply("pv", c::kPersistentVolumes);
        reply(kWorkloadKinds, c::kWorkloads);
        reply("services", c::kServices);
    }
    // Writes both files for the resource; any .json reply is left in place, which is how the
    // failure tests show that the output of a failed run is dropped.
    void fail_with(const std::string& resource, const std::string& stderr_text, int code) {
        ovt::testing::write_file(replies / (resource + ".stderr"), stderr_text);
        ovt::testing::write_file(replies / (resource + ".exit"), std::to_string(code));
    }
    void hang(const std::string& resource) { ovt::testing::write_file(replies / (resource + ".hang"), ""); }

    std::vector<Args> calls() const { return ovt::testing::read_calls(replies / "calls.log"); }
    // Lists the word after each 'get' in call order, for example 'pods nodes', to show where a
    // scan stopped.
    std::string resources_called() const {
        std::string out;
        for (const auto& call : calls()) {
            for (std::size_t i = 0; i + 1 < call.size(); ++i)
                if (call[i] == "get") out += (out.empty() ? "" : " ") + call[i + 1];
        }
        return out;
    }
};

}  // namespace

TEST(KubectlArgs, ContextOnlyWhenNotBlank) {
    const fs::path config = "/home/op/.kube/config";
    // Only a context that is non-blank after trimming adds --context, and it is passed trimmed;
    // the kubeconfig path is always passed.
    EXPECT_EQ(ovt::kubectl_base_args(config, std::nullopt), (Args{"--kubeconfig", "/home/op/.kube/config"}));
    EXPECT_EQ(ovt::kubectl_base_args(config, " \t"), (Args{"--kubeconfig", "/home/op/.kube/config"}));
    EXPECT_EQ(ovt::kubectl_base_args(config, " prod \n"),
              (Args{"--kubeconfig", "/home/op/.kube/config", "--context", "prod"}));
    // A path byte that is not valid UTF-8 becomes U+FFFD (EF BF BD) in the argument.
    EXPECT_EQ(ovt::kubectl_base_args(fs::path("/tmp/k\xff.yaml"), std::nullopt)[1], "/tmp/k\xef\xbf\xbd.yaml");
}

TEST_F(FakeKubectl, PassesTheArgumentVectorAndReturnsStandardOutput) {
    reply("pods", R"({"items":[]})");
    // Stderr from a successful run is ignored, and standard output comes back unchanged.
    ovt::testing::write_file(replies / "pods.stderr", "Warning: v1 ComponentStatus is deprecated\n");
    auto out = ovt::run_kubectl_json(kubeconfig, "  prod ", "pods", true);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, R"({"items":[]})");

    reply(kWorkloadKinds, R"({"items":[]})");
    reply("nodes", R"({"items":[]})");
    ASSERT_TRUE(ovt::run_kubectl_json(kubeconfig, std::nullopt, kWorkloadKinds, true).has_value());
    ASSERT_TRUE(ovt::run_kubectl_json(kubeconfig, "", "nodes", false).has_value());
    const std::string path = kubeconfig.string();
    // all_namespaces=true adds -A after the resource and false leaves it out, as for nodes. An
    // empty context is omitted just like a missing one.
    EXPECT_EQ(calls(), (std::vector<Args>{
                           {"--kubeconfig", path, "--context", "prod", "get", "pods", "-A", "-o", "json"},
                           {"--kubeconfig", path, "get", kWorkloadKinds, "-A", "-o", "json"},
                           {"--kubeconfig", path, "get", "nodes", "-o", "json"},
                       }));
}

TEST_F(FakeKubectl, FailureTexts) {
    struct Case {
        const char* label;
        std::string stderr_text;
        std::string expected;
    };
    const std::string long_error(600, 'e');
    // Stderr lines are joined with single spaces and trimmed. Text longer than 500 characters is
    // cut to 500 plus '...', invalid UTF-8 is replaced, and empty stderr leaves just the prefix.
    const Case cases[] = {
        {"multi-line stderr", "error: You must be logged in to the server\n  (Unauthorized)\n",
         "kubectl get pods failed: error: You must be logged in to the server (Unauthorized)"},
        {"empty stderr", "", "kubectl get pods failed: "},
        {"long stderr", long_error, "kubectl get pods failed: " + std::string(500, 'e') + "..."},
        {"invalid UTF-8", "bad \xff byte", "kubectl get pods failed: bad \xef\xbf\xbd byte"},
    };
    reply("pods", R"({"items":[]})");  // standard output of a failed run is dropped
    for (const auto& c : cases) {
        // Each pass overwrites the same .stderr and .exit files, so one case's text cannot leak
        // into the next.
        fail_with("pods", c.stderr_text, 1);
        auto out = ovt::run_kubectl_json(kubeconfig, std::nullopt, "pods", true);
        ASSERT_FALSE(out.has_value()) << c.label;
        EXPECT_EQ(out.error(), c.expected) << c.label;
    }
}

TEST_F(FakeKubectl, EndedBySignalCountsAsFailed) {
    ovt::testing::write_file(replies / "nodes.stderr", "killed while listing\n");
    // A run ended by a signal has no exit code but still counts as a failure, with its stderr as
    // the reason.
    ovt::testing::write_file(replies / "nodes.signal", "KILL");
    auto out = ovt::run_kubectl_json(kubeconfig, std::nullopt, "nodes", false);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "kubectl get nodes failed: killed while listing");
}

TEST_F(FakeKubectl, TimeoutKillsTheChildAndNamesTheWholeResourceText) {
    hang(kWorkloadKinds);
    const auto start = std::chrono::steady_clock::now();
    // The short deadline keeps the test quick. The elapsed bound shows the hung child was stopped
    // rather than waited on, and the error names the whole comma-joined resource.
    auto out = ovt::run_kubectl_json(kubeconfig, std::nullopt, kWorkloadKinds, true, {.deadline = 300ms});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "kubectl get deployments,statefulsets,daemonsets timed out after 30 seconds");
    EXPECT_LT(elapsed, 10s);
}

TEST_F(FakeKubectl, OversizedOutputFailsInsteadOfYieldingCutJson) {
    reply("pods", R"({"items":[)" + std::string(4096, ' ') + "]}");
    // Output past the cap fails the call rather than returning a prefix that would parse wrongly
    // or not at all.
    auto out = ovt::run_kubectl_json(kubeconfig, std::nullopt, "pods", true, {.output_cap = 1024});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "kubectl get pods failed: output larger than 1024 bytes");
}

TEST_F(FakeKubectl, ChildGetsTheEnvironmentCopyWithoutAwsCredentials) {
    ovt::testing::ScopedEnv key("AWS_ACCESS_KEY_ID", "AKIAEXAMPLE");
    ovt::testing::ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "hidden");
    ovt::testing::ScopedEnv proxy("HTTPS_PROXY", "http://127.0.0.1:3128");
    reply("pods", R"({"items":[]})");
    ASSERT_TRUE(ovt::run_kubectl_json(kubeconfig, std::nullopt, "pods", true).has_value());
    // env.log shows what the child saw: the AWS credential variables are removed, while other
    // variables such as the proxy pass through.
    const std::string env = ovt::testing::read_file(replies / "env.log");
    EXPECT_NE(env.find("HTTPS_PROXY=http://127.0.0.1:3128\n"), std::string::npos);
    EXPECT_EQ(env.find("AWS_ACCESS_KEY_ID"), std::string::npos);
    EXPECT_EQ(env.find("AWS_SECRET_ACCESS_KEY"), std::string::npos);
}

TEST(KubectlMissing, FailsToExecute) {
    ovt::testing::TempDir empty;
    // PATH holds only an empty directory, so kubectl cannot be started; the reason after the
    // prefix must not be empty.
    ovt::testing::ScopedEnv path("PATH", empty.path().string());
    auto out = ovt::run_kubectl_json("/nonexistent/config", std::nullopt, "pods", true);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().starts_with("failed to execute kubectl: ")) << out.error();
    EXPECT_GT(out.error().size(), std::string("failed to execute kubectl: ").size());
}

TEST_F(FakeKubectl, ScanPricesTheClusterWithTheTrimmedContext) {
    reply_cluster();
    auto findings = ovt::scan_kubernetes_via_kubectl(kubeconfig, "  lab\t");
    ASSERT_TRUE(findings.has_value()) << findings.error();
    // Findings come in rule order (node, volume, workload, service), and the ids and texts use the
    // trimmed context 'lab' as the cluster name.
    const std::vector<WastedResource> expected{
        {"lab/ip-10-0-1-20.ec2.internal", "kubernetes", "cluster", "K8s Node Rightsizing",
         "K8s node 'ip-10-0-1-20.ec2.internal' in cluster 'lab' has 3% requested CPU on a large allocatable baseline.",
         234.0, "RIGHTSIZE"},
        {"lab/pv/pvc-4f1c2a9e-released", "kubernetes", "cluster", "K8s Orphan PV",
         "PersistentVolume 'pvc-4f1c2a9e-released' is 'Released' with 200 GiB capacity. Validate retention, then "
         "delete or recycle backing storage.",
         16.0, "DELETE"},
        {"lab/workload/shop/Deployment/checkout", "kubernetes", "shop", "K8s Workload Replica Drift",
         "Deployment 'checkout' in namespace 'shop' owned by 'payments' declares 4 replicas but only 1 are ready. "
         "Review failed rollout, stale HPA target, or over-reserved requests.",
         22.5, "INVESTIGATE"},
        {"lab/service/edge/legacy-gateway", "kubernetes", "edge", "K8s LoadBalancer Review",
         "LoadBalancer service 'legacy-gateway' in namespace 'edge' has 0 selectors and 1 ingress records. Verify "
         "whether the cloud load balancer is still needed.",
         18.0, "INVESTIGATE"},
    };
    EXPECT_EQ(*findings, expected);

    const std::string path = kubeconfig.string();
    const Args base{"--kubeconfig", path, "--context", "lab", "get"};
    auto with = [&](Args tail) {
        Args a = base;
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    // Five calls are made in a fixed order. Pods, workloads and services are listed across all
    // namespaces with -A; nodes and PVs get no -A.
    EXPECT_EQ(calls(), (std::vector<Args>{with({"pods", "-A", "-o", "json"}), with({"nodes", "-o", "json"}),
                                          with({"pv", "-o", "json"}), with({kWorkloadKinds, "-A", "-o", "json"}),
                                          with({"services", "-A", "-o", "json"})}));
}

TEST_F(FakeKubectl, ScanWithoutContextLabelsTheFallbackAndLetsKubectlChoose) {
    ovt::testing::write_file(kubeconfig, R"(contexts:
- name: first
  context: {cluster: c1, user: u1}
- name: second
  context: {cluster: c2, user: u2}
current-context: gone
)");
    reply_cluster();
    // With a blank context the label falls back as resolve_active_context does: current-context
    // 'gone' is missing, so the label is 'first'. Yet no --context is passed, so kubectl makes its
    // own choice.
    auto findings = ovt::scan_kubernetes_via_kubectl(kubeconfig, "   ");
    ASSERT_TRUE(findings.has_value()) << findings.error();
    ASSERT_FALSE(findings->empty());
    for (const auto& f : *findings) EXPECT_TRUE(f.id.starts_with("first/")) << f.id;
    for (const auto& call : calls()) EXPECT_EQ(std::find(call.begin(), call.end(), "--context"), call.end());
}

TEST_F(FakeKubectl, ScanOfAQuietClusterIsAnEmptySuccess) {
    // Full empty List replies, as kubectl prints them, give no findings and no error.
    for (const char* resource : {"pods", "nodes", "pv", kWorkloadKinds, "services"})
        reply(resource, R"({"apiVersion":"v1","items":[],"kind":"List","metadata":{"resourceVersion":""}})");
    auto findings = ovt::scan_kubernetes_via_kubectl(kubeconfig, std::nullopt);
    ASSERT_TRUE(findings.has_value()) << findings.error();
    EXPECT_TRUE(findings->empty());
}

TEST_F(FakeKubectl, ScanFailures) {
    // No contexts: nothing is run.
    const auto empty = ovt::testing::write_file(config_dir / "empty.yaml", "clusters: []\n");
    // A summary without contexts fails before kubectl runs, whatever context is requested. A
    // missing file gives the load error unchanged.
    EXPECT_EQ(ovt::scan_kubernetes_via_kubectl(empty, "lab").error(), "kubeconfig has no usable context");
    EXPECT_EQ(ovt::scan_kubernetes_via_kubectl(config_dir / "none.yaml", std::nullopt).error(),
              "failed to read kubeconfig '" + (config_dir / "none.yaml").string() + "': No such file or directory");
    EXPECT_TRUE(calls().empty());

    // A timed-out call ends the scan; the later calls are not made.
    reply_cluster();
    // Calls run one at a time and the first timeout ends the scan, so pv and the later kinds are
    // never requested.
    hang("nodes");
    EXPECT_EQ(ovt::scan_kubernetes_via_kubectl(kubeconfig, "lab", {.deadline = 300ms}).error(),
              "kubectl get nodes timed out after 30 seconds");
    EXPECT_EQ(resources_called(), "pods nodes");
    // Removing the hang marker and the call log resets the fake for the next part.
    fs::remove(replies / "nodes.hang");
    fs::remove(replies / "calls.log");

    // A failed call passes kubectl's text through.
    fail_with("pv", "error: the server doesn't have a resource type \"pv\"\n", 1);
    EXPECT_EQ(ovt::scan_kubernetes_via_kubectl(kubeconfig, "lab").error(),
              "kubectl get pv failed: error: the server doesn't have a resource type \"pv\"");
    EXPECT_EQ(resources_called(), "pods nodes pv");
    fs::remove(replies / "pv.exit");
    fs::remove(replies / "calls.log");

    // Replies are read only after all five calls.
    reply("pods", "<html>502 Bad Gateway</html>");
    const auto bad = ovt::scan_kubernetes_via_kubectl(kubeconfig, "lab");
    ASSERT_FALSE(bad.has_value());
    // Parse errors name the resource under their own prefix, distinct from the 'kubectl get'
    // failure prefix.
    EXPECT_TRUE(bad.error().starts_with("invalid kubectl pods json: ")) << bad.error();
    EXPECT_EQ(resources_called(), std::string("pods nodes pv ") + kWorkloadKinds + " services");

    reply("pods", ovt::testing::cluster::kPods);
    // A reply that is valid JSON but has no items array is also an error, named by its resource.
    reply("services", R"({"kind":"ServiceList"})");
    EXPECT_EQ(ovt::scan_kubernetes_via_kubectl(kubeconfig, "lab").error(), "kubectl services json missing items array");
}
