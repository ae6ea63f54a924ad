// The Kubernetes inventory, GPU summary and local AI runtime routes over the
// fake kubectl, nvidia-smi and rocm-smi scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "fakes/tools/fake_tools.hpp"
#include "k8s/cluster_replies.hpp"

namespace ovt::testing {
namespace {

using nlohmann::json;

class ClusterRoutes : public ApiTest {
protected:
    TempDir replies;
    FakeToolPath path{std::vector<std::string>{"kubectl", "nvidia-smi", "rocm-smi"}};
    // Members are built in declaration order, so replies exists before its path goes into
    // OVT_FAKE_KUBECTL_DIR and OVT_FAKE_GPU_DIR. Both variables name the same folder, so kubectl
    // replies and GPU probe replies sit side by side.
    ScopedEnv kube_dir{"OVT_FAKE_KUBECTL_DIR", replies.path().string()};
    ScopedEnv gpu_dir{"OVT_FAKE_GPU_DIR", replies.path().string()};
    // The kubeconfig has one context, lab. query() passes its path as ?path=, and the gpu-summary
    // test expects both that path and the context echoed back.
    std::filesystem::path kubeconfig = write_file(dir_ / "kubeconfig",
                                                  "apiVersion: v1\nkind: Config\ncurrent-context: lab\n"
                                                  "contexts:\n- name: lab\n  context: {cluster: c, user: u}\n");

    // reply("pods", body) writes pods.json in the reply folder, which the kubectl script answers
    // with for that resource. The same folder also takes pods.stderr and pods.exit to make a call
    // fail.
    void reply(const std::string& resource, const std::string& body) { write_file(replies / (resource + ".json"), body); }
    std::string query() const { return "?path=" + kubeconfig.string(); }
    // Reads calls.log from the reply folder; each inner vector is the argument list of one kubectl
    // invocation.
    std::vector<std::vector<std::string>> kubectl_calls() const { return read_calls(replies / "calls.log"); }
};

// cluster::write_replies fills the reply folder with canned lists; the pods and nodes lists are
// expected to hold three items each.
TEST_F(ClusterRoutes, InventoryRoutesAnswerTheParsedListsOrTheRunnersText) {
    cluster::write_replies(replies.path());

    struct Case {
        const char* route;
        std::size_t items;
    };
    for (const Case& k : {Case{"/v1/k8s/pods", 3}, Case{"/v1/k8s/nodes", 3}, Case{"/v1/k8s/persistent-volumes", 0},
                          Case{"/v1/k8s/workloads", 0}, Case{"/v1/k8s/services", 0},
                          Case{"/v1/k8s/persistent-volume-claims", 0}}) {
        auto r = call("GET", k.route + query());
        ASSERT_EQ(r.status, 200) << k.route << " " << r.body;
        const json body = body_json(r);
        ASSERT_TRUE(body.is_array()) << k.route << " " << r.body;
        // An items value of 0 means the size is not checked, only that the body is a JSON array.
        if (k.items > 0) {
            EXPECT_EQ(body.size(), k.items) << k.route;
        }
    }
    // Every call named the requested kubeconfig.
    for (const auto& args : kubectl_calls()) {
        // The size check comes first so that args[0] and args[1] are never read out of range.
        ASSERT_GE(args.size(), 2u);
        EXPECT_EQ(args[0], "--kubeconfig");
        EXPECT_EQ(args[1], kubeconfig.string());
    }

    // A pods.stderr text with exit code 1 becomes a 400 whose error is "kubectl get pods failed: "
    // followed by that text.
    write_file(replies / "pods.stderr", "error: You must be logged in to the server (Unauthorized)");
    write_file(replies / "pods.exit", "1");
    auto refused = call("GET", "/v1/k8s/pods" + query());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body_json(refused)["error"],
              "kubectl get pods failed: error: You must be logged in to the server (Unauthorized)");
    // The nodes route reads the pods first: it fails the same way, not with an empty list.
    EXPECT_EQ(call("GET", "/v1/k8s/nodes" + query()).status, 400);

    // Output that does not parse as JSON is also a 400, not an empty array.
    reply("services", "not json");
    EXPECT_EQ(call("GET", "/v1/k8s/services" + query()).status, 400);
}

TEST_F(ClusterRoutes, GpuSummaryAddsRequestsAndLimitsPerNode) {
    // Node a adds nvidia.com/gpu and amd.com/gpu, 2 + 1 = 3 allocatable. The unnamed node gives 8
    // as a JSON number rather than a string, and the expected rows count it as 0.
    reply("nodes", R"({"items": [
        {"metadata": {"name": "b"}, "status": {"allocatable": {"nvidia.com/gpu": "4"}}},
        {"metadata": {"name": "a"}, "status": {"allocatable": {"nvidia.com/gpu": "2", "amd.com/gpu": "1"}}},
        {"metadata": {"name": "z"}, "status": {"allocatable": {"nvidia.com/gpu": "0"}}},
        {"metadata": {}, "status": {"allocatable": {"nvidia.com/gpu": 8}}}]})");
    // Requests add up per node: b gets 1 + 2 = 3, with a limit of 500m = 0.5. Node a requests 30,
    // and its limit 1k is expected as 0. The pod on node gone matches no node and appears in no
    // row or total.
    reply("pods", R"({"items": [
        {"spec": {"nodeName": "b", "containers": [{"resources": {"requests": {"nvidia.com/gpu": "1"}}},
                                                  {"resources": {"requests": {"nvidia.com/gpu": "2"},
                                                                 "limits": {"nvidia.com/gpu": "500m"}}}]}},
        {"spec": {"nodeName": "a", "containers": [{"resources": {"requests": {"nvidia.com/gpu": "30"},
                                                                 "limits": {"nvidia.com/gpu": "1k"}}}]}},
        {"spec": {"nodeName": "z", "containers": [{"resources": {"requests": {"nvidia.com/gpu": "1"}}}]}},
        {"spec": {"nodeName": "gone", "containers": [{"resources": {"requests": {"nvidia.com/gpu": "7"}}}]}}]})");
    auto r = call("GET", "/v1/k8s/gpu-summary" + query() + "&context=lab");
    ASSERT_EQ(r.status, 200) << r.body;
    const json body = body_json(r);
    EXPECT_EQ(body["context"], "lab");
    EXPECT_EQ(body["kubeconfig_path"], kubeconfig.string());
    const json rows = body["nodes"];
    ASSERT_EQ(rows.size(), 4u) << r.body;
    struct Row {
        const char* node;
        double allocatable, requested, limits, ratio;
    };
    // Rows come sorted by node name, with the nameless node shown as unknown-node. The ratio is
    // requested / allocatable × 100: b is 3 / 4 → 75, and a would be 30 / 3 → 1000 but is expected
    // capped at 999. z and unknown-node have 0 allocatable and get 0 rather than a division by
    // zero.
    const std::vector<Row> expected{{"a", 3, 30, 0, 999}, {"b", 4, 3, 0.5, 75}, {"unknown-node", 0, 0, 0, 0},
                                    {"z", 0, 1, 0, 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows[i]["node"], expected[i].node) << i;
        EXPECT_DOUBLE_EQ(rows[i]["allocatable_gpus"].get<double>(), expected[i].allocatable) << i;
        EXPECT_DOUBLE_EQ(rows[i]["requested_gpus"].get<double>(), expected[i].requested) << i;
        EXPECT_DOUBLE_EQ(rows[i]["limits_gpus"].get<double>(), expected[i].limits) << i;
        EXPECT_DOUBLE_EQ(rows[i]["request_ratio_pct"].get<double>(), expected[i].ratio) << i;
    }
    const json totals = body["totals"];
    EXPECT_EQ(totals["node"], "TOTAL");
    // Totals: allocatable is 3 + 4 + 0 + 0 = 7 and requested is 30 + 3 + 1 = 34, leaving out the 7
    // GPUs on node gone. The total ratio 34 / 7 × 100 ≈ 485.7 stays below 999.
    EXPECT_DOUBLE_EQ(totals["allocatable_gpus"].get<double>(), 7);
    EXPECT_DOUBLE_EQ(totals["requested_gpus"].get<double>(), 34);
    EXPECT_DOUBLE_EQ(totals["request_ratio_pct"].get<double>(), 34.0 / 7.0 * 100.0);

    // Nodes first, then pods; output that is not JSON is a 400 naming the document.
    reply("nodes", R"({"kind": "List"})");
    reply("pods", "{");
    auto bad = call("GET", "/v1/k8s/gpu-summary" + query());
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(body_json(bad)["error"].get<std::string>().starts_with("invalid pods json: ")) << bad.body;
    // The nodes reply has no items and pods.items is not an array, which the route takes as no
    // rows: an empty node list and a 0 ratio over 0 allocatable.
    reply("pods", R"({"items": "none"})");
    auto empty = body_json(call("GET", "/v1/k8s/gpu-summary" + query()));
    EXPECT_EQ(empty["nodes"], json::array());
    EXPECT_DOUBLE_EQ(empty["totals"]["request_ratio_pct"].get<double>(), 0);
}

TEST_F(ClusterRoutes, AiRuntimeRoutesReadTheLocalGpuProbe) {
    // One CSV line from nvidia-smi yields one device.
    write_file(replies / "nvidia-smi.out", "0, NVIDIA A100-SXM4-80GB, 3, 81000, 81920, 250.50, 61\n");
    auto devices = call("GET", "/v1/ai/devices");
    ASSERT_EQ(devices.status, 200) << devices.body;
    ASSERT_EQ(body_json(devices).size(), 1u) << devices.body;

    auto recs = call("GET", "/v1/ai/recommendations");
    ASSERT_EQ(recs.status, 200) << recs.body;
    const json body = body_json(recs);
    EXPECT_EQ(body["probe"], "nvidia-smi");
    EXPECT_EQ(body["devices"].size(), 1u);
    const auto n = static_cast<std::int64_t>(body["recommendations"].size());
    // The score falls 12 points per recommendation and is floored at 25. With 2 recommendations it
    // is 76, from 7 on it stays at 25, and with none it is 100.
    EXPECT_EQ(body["ai_utilization_score"]["score"], n == 0 ? 100 : 100 - std::min<std::int64_t>(12 * n, 75));
    // include_recommendations=false empties the list, and the score goes back to 100 with it.
    auto without = body_json(call("GET", "/v1/ai/recommendations?include_recommendations=false"));
    EXPECT_EQ(without["recommendations"], json::array());
    EXPECT_EQ(without["ai_utilization_score"]["score"], 100);
    EXPECT_EQ(call("GET", "/v1/ai/findings").status, 200);

    // Neither probe answers: a 400 with the probe's text, never an empty device list.
    write_file(replies / "nvidia-smi.exit", "9");
    write_file(replies / "rocm-smi.exit", "9");
    // All three routes depend on the same probe, so each reports the same failure text.
    for (const char* route : {"/v1/ai/devices", "/v1/ai/findings", "/v1/ai/recommendations"}) {
        auto r = call("GET", route);
        EXPECT_EQ(r.status, 400) << route << " " << r.body;
        EXPECT_TRUE(body_json(r)["error"].get<std::string>().starts_with("GPU probe failed for both")) << r.body;
    }
}

}  // namespace
}  // namespace ovt::testing
