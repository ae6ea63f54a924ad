/*
 * Pins the behaviour of the Kubernetes snapshot readers, which turn `kubectl get -o json` list
 * output into flat pod, node, volume, claim, workload and service records. The quantity parsers
 * convert CPU text to millicores and memory text to MiB; the readers call them for every request,
 * capacity and allocatable figure. Node reading also takes the pod records already read and adds
 * their requests to the matching node. Each reader returns the records or an error string, and the
 * `to_json` tests fix the output key order.
 */
#include "k8s/snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace ovt::k8s;
using nlohmann::json;

TEST(K8sQuantities, Cpu) {
    struct Case {
        const char* text;
        std::int64_t millicores;
    };
    // Each row is input text and expected millicores, rounded half up: "0.0005" is 0.5 millicore
    // and gives 1, "1500u" is 1.5 and gives 2, "2.5e-3" gives 3. Surrounding whitespace is
    // trimmed, including the UTF-8 em space in the last row. The table also fixes edge results as
    // the parser has them: "1.5m", "-5m" and an overlong "m" value give 0, "-0.5" gives -500, and
    // "1e300" saturates at the int64 maximum.
    const Case cases[] = {
        {"100m", 100},   {" 2 ", 2000},     {"0.0005", 1},     {"1.5m", 0},     {"-5m", 0},
        {"+7m", 7},      {"m", 0},          {"-m", 0},         {"250000000n", 250}, {"1500u", 2},
        {"abc", 0},      {"", 0},           {"  ", 0},         {"1e3", 1000000}, {"-0.5", -500},
        {"2.5e-3", 3},   {"99999999999999999999m", 0},         {"1e300", std::numeric_limits<std::int64_t>::max()},
        {"nan", 0},      {"0x10", 0},       {"1 m", 0},        {".5", 500},     {"\xe2\x80\x83" "4\xe2\x80\x83", 4000},
    };
    // The quoted input is streamed into each failure message, so a failing row can be found in the
    // output.
    for (const auto& c : cases) EXPECT_EQ(parse_cpu_to_millicores(c.text), c.millicores) << '"' << c.text << '"';
}

TEST(K8sQuantities, Memory) {
    struct Case {
        const char* text;
        std::int64_t mib;
    };
    // Decimal suffixes are divided by 1048576 and rounded half up, so "500M" is 476.8 MiB and
    // gives 477, "1G" gives 954, and "1536Ki" is 1.5 MiB and gives 2. A bare byte count is read
    // the same way: 524288 bytes is exactly 0.5 MiB and gives 1, one byte fewer gives 0.
    // Lower-case "k", "m", "Pi" and "T" give 0 here, and "1e1000Gi" saturates at the int64
    // maximum.
    const Case cases[] = {
        {"128Mi", 128}, {"1Gi", 1024},        {"1.5Gi", 1536}, {"1536Ki", 2}, {"1Ti", 1048576},
        {"500M", 477},  {"1G", 954},          {"1048576", 1},  {"64K", 0},    {"", 0},
        {"64k", 0},     {"1Pi", 0},           {"1T", 0},       {"512m", 0},   {"Mi", 0},
        {"-1Gi", -1024}, {"1e1000Gi", std::numeric_limits<std::int64_t>::max()}, {" 2Gi ", 2048},
        {"786432", 1},  {"524288", 1},        {"524287", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_memory_to_mib(c.text), c.mib) << '"' << c.text << '"';
}

TEST(K8sReaders, ErrorTexts) {
    using Reader = std::function<std::optional<std::string>(std::string_view)>;
    // Collapses a reader's result into nullopt on success or its error text, so all six readers
    // can share one table of expectations.
    auto err = [](auto result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return result.error();
    };
    const std::vector<std::pair<std::string, Reader>> readers{
        {"pods", [&](std::string_view t) { return err(parse_kubectl_pods_json(t)); }},
        {"nodes", [&](std::string_view t) { return err(parse_kubectl_nodes_json(t, {})); }},
        {"pv", [&](std::string_view t) { return err(parse_kubectl_persistent_volumes_json(t)); }},
        {"pvc", [&](std::string_view t) { return err(parse_kubectl_pvcs_json(t)); }},
        {"workloads", [&](std::string_view t) { return err(parse_kubectl_workloads_json(t)); }},
        {"services", [&](std::string_view t) { return err(parse_kubectl_services_json(t)); }},
    };
    for (const auto& [kind, read] : readers) {
        EXPECT_EQ(read(R"({"kind":"List","items":[]})"), std::nullopt) << kind;
        // The same message covers an absent "items" key, an "items" that is an object, and a
        // top-level array with no object at all.
        const std::string missing = "kubectl " + kind + " json missing items array";
        EXPECT_EQ(read(R"({"kind":"List","apiVersion":"v1"})"), missing);
        EXPECT_EQ(read(R"({"items":{}})"), missing);
        EXPECT_EQ(read(R"([1,2])"), missing);

        const auto bad = read("{\n  \"items\": [x]\n}");
        ASSERT_TRUE(bad.has_value()) << kind;
        EXPECT_TRUE(bad->starts_with("invalid kubectl " + kind + " json: ")) << *bad;
        EXPECT_TRUE(bad->ends_with(" at line 2 column 13")) << *bad;
        const auto eof = read("");
        ASSERT_TRUE(eof.has_value());
        EXPECT_TRUE(eof->ends_with(" at line 1 column 0")) << *eof;
    }
    // A number too large for a double is a syntax error too, not a crash.
    EXPECT_TRUE(parse_kubectl_pods_json(R"({"items":[1e999]})").error().starts_with("invalid kubectl pods json: "));
}

TEST(K8sReaders, PodsSumContainerRequests) {
    // The first pod sums requests only from string quantities in "containers": 250m plus 0.5 core
    // gives 750, and 128Mi plus 1Gi gives 1152. The numeric requests, the limits and the
    // initContainers entry add nothing. Non-object items still yield a record.
    const auto pods = parse_kubectl_pods_json(R"({"apiVersion":"v1","kind":"List","items":[
      {"metadata":{"name":"api-7d9c","namespace":"shop"},
       "spec":{"nodeName":"node-a","containers":[
          {"name":"app","resources":{"requests":{"cpu":"250m","memory":"128Mi"},"limits":{"cpu":"4"}}},
          {"name":"sidecar","resources":{"requests":{"cpu":"0.5","memory":"1Gi"}}},
          {"name":"numeric","resources":{"requests":{"cpu":1,"memory":1024}}},
          {"name":"bare"}],
        "initContainers":[{"resources":{"requests":{"cpu":"8"}}}]},
       "status":{"phase":"Running"}},
      "just a string",
      {"metadata":{"name":7,"namespace":null},"spec":{"containers":{}},"status":{"phase":""}}
    ]})");
    ASSERT_TRUE(pods.has_value()) << pods.error();
    ASSERT_EQ(pods->size(), 3u);
    EXPECT_EQ((*pods)[0], (K8sPodSnapshot{"shop", "api-7d9c", "node-a", "Running", 750, 1152}));
    // The bare string item becomes a record made entirely of defaults: "default" namespace,
    // "unknown" name, no node, phase "Unknown", zero requests.
    EXPECT_EQ((*pods)[1], (K8sPodSnapshot{"default", "unknown", std::nullopt, "Unknown", 0, 0}));
    // A non-string name and a null namespace fall back to the defaults, but an empty phase string
    // is kept as it is rather than replaced by "Unknown".
    EXPECT_EQ((*pods)[2], (K8sPodSnapshot{"default", "unknown", std::nullopt, "", 0, 0}));
}

TEST(K8sReaders, NodesCarryRequestsOfRunningPods) {
    // Only pods whose phase counts as running add to their node. Going by the expectations below,
    // "running" in lower case counts, while "Pending", "Succeeded" and "Running " with a trailing
    // space do not. A pod with no node adds to nothing.
    const std::vector<K8sPodSnapshot> pods{
        {"a", "p1", "node-a", "Running", 500, 256},  {"a", "p2", "node-a", "Running", 500, 256},
        {"a", "p3", "node-a", "Pending", 1000, 512}, {"a", "p4", "node-b", "running", 300, 100},
        {"a", "p5", std::nullopt, "Running", 900, 900}, {"a", "p6", "node-b", "Succeeded", 50, 50},
        {"a", "p7", "node-b", "Running ", 70, 70},   {"a", "p8", "unknown", "Running", 11, 12},
    };
    const auto nodes = parse_kubectl_nodes_json(R"({"items":[
      {"metadata":{"name":"node-a","labels":{"node.kubernetes.io/instance-type":"m5.2xlarge",
                                             "beta.kubernetes.io/instance-type":"old"}},
       "spec":{"providerID":"aws:///eu-west-1a/i-0abc"},
       "status":{"allocatable":{"cpu":"7910m","memory":"31676Mi","pods":"58"}}},
      {"metadata":{"name":"node-b","labels":{"beta.kubernetes.io/instance-type":"e2-standard-8"}},
       "status":{"allocatable":{"cpu":4,"memory":"16Gi"}}},
      {"metadata":{"name":"node-c","labels":{"node.kubernetes.io/instance-type":5}}},
      {}
    ]})", pods);
    ASSERT_TRUE(nodes.has_value()) << nodes.error();
    ASSERT_EQ(nodes->size(), 4u);
    // node-a takes p1 plus p2, giving 1000 millicores and 512 MiB; the Pending p3 is left out. The
    // node.kubernetes.io instance-type label wins over the beta one, and allocatable "7910m" and
    // "31676Mi" are copied through.
    EXPECT_EQ((*nodes)[0], (K8sNodeSnapshot{"node-a", "aws:///eu-west-1a/i-0abc", "m5.2xlarge", 7910, 31676, 1000, 512}));
    // node-b falls back to the beta instance-type label. Its numeric allocatable cpu 4 reads as 0,
    // and only p4's 300 millicores and 100 MiB are counted.
    EXPECT_EQ((*nodes)[1], (K8sNodeSnapshot{"node-b", std::nullopt, "e2-standard-8", 0, 16384, 300, 100}));
    // A non-string instance-type label gives no instance type, and a node with no status gives
    // zero allocatable.
    EXPECT_EQ((*nodes)[2], (K8sNodeSnapshot{"node-c", std::nullopt, std::nullopt, 0, 0, 0, 0}));
    // A node without a name is "unknown" and takes what pods bound to "unknown" request.
    EXPECT_EQ((*nodes)[3], (K8sNodeSnapshot{"unknown", std::nullopt, std::nullopt, 0, 0, 11, 12}));
    // Optional fields are written as JSON null rather than left out, with keys in declaration
    // order.
    EXPECT_EQ(to_json((*nodes)[2]).dump(),
              R"({"name":"node-c","provider_id":null,"instance_type":null,"allocatable_cpu_millicores":0,)"
              R"("allocatable_memory_mib":0,"requested_cpu_millicores":0,"requested_memory_mib":0})");
}

TEST(K8sReaders, PersistentVolumesAndClaims) {
    const auto pvs = parse_kubectl_persistent_volumes_json(R"({"items":[
      {"metadata":{"name":"pv-small"},"spec":{"capacity":{"storage":"500Mi"},"storageClassName":"gp3",
        "claimRef":{"namespace":"db","name":"data-0"},"awsElasticBlockStore":{"volumeID":"vol-1"}},
       "status":{"phase":"Bound"}},
      {"metadata":{"name":"pv-csi"},"spec":{"capacity":{"storage":"10Gi"},
        "csi":{"driver":"ebs.csi.aws.com","volumeHandle":"vol-0123"},"gcePersistentDisk":{"pdName":"pd-1"}},
       "status":{"phase":"Available","capacity":{"storage":"99Gi"}}},
      {"metadata":{"name":"pv-status"},"spec":{"capacity":{"storage":5},"azureDisk":{"diskName":"disk-9"}},
       "status":{"capacity":{"storage":"1536Mi"}}}
    ]})");
    ASSERT_TRUE(pvs.has_value()) << pvs.error();
    ASSERT_EQ(pvs->size(), 3u);
    // 500Mi is 0.49 GiB and rounds to 0. The claim reference, storage class and the
    // awsElasticBlockStore volumeID fill the remaining fields.
    EXPECT_EQ((*pvs)[0], (K8sPersistentVolumeSnapshot{"pv-small", 0, "Bound", "db", "data-0", "gp3", "vol-1"}));
    // The spec capacity is used ahead of the status capacity of 99Gi, and the CSI volumeHandle is
    // preferred over the gcePersistentDisk name.
    EXPECT_EQ((*pvs)[1], (K8sPersistentVolumeSnapshot{"pv-csi", 10, "Available", std::nullopt, std::nullopt,
                                                      std::nullopt, "vol-0123"}));
    // The numeric spec storage is ignored, so the status capacity "1536Mi" is used: 1.5 GiB,
    // rounded to 2. A missing phase becomes "Unknown", and the azureDisk diskName supplies the
    // handle.
    EXPECT_EQ((*pvs)[2], (K8sPersistentVolumeSnapshot{"pv-status", 2, "Unknown", std::nullopt, std::nullopt,
                                                      std::nullopt, "disk-9"}));
    EXPECT_EQ(to_json((*pvs)[1]).dump(),
              R"({"name":"pv-csi","capacity_gib":10,"phase":"Available","claim_namespace":null,"claim_name":null,)"
              R"("storage_class":null,"volume_handle":"vol-0123"})");

    const auto pvcs = parse_kubectl_pvcs_json(R"({"items":[
      {"metadata":{"name":"data-0","namespace":"db"},
       "spec":{"volumeName":"pv-small","storageClassName":"gp3","resources":{"requests":{"storage":"512Mi"}}},
       "status":{"phase":"Bound"}},
      {"metadata":{"name":"pending"},"spec":{"resources":{"requests":{"storage":"511Mi"}}}}
    ]})");
    ASSERT_TRUE(pvcs.has_value()) << pvcs.error();
    ASSERT_EQ(pvcs->size(), 2u);
    // A claim's storage request is rounded to whole GiB half up: 512Mi is exactly 0.5 and gives 1,
    // while the 511Mi claim below gives 0.
    EXPECT_EQ((*pvcs)[0], (K8sPersistentVolumeClaimSnapshot{"db", "data-0", "Bound", "pv-small", 1, "gp3"}));
    EXPECT_EQ((*pvcs)[1], (K8sPersistentVolumeClaimSnapshot{"default", "pending", "Unknown", std::nullopt, 0, std::nullopt}));
}

TEST(K8sReaders, WorkloadsAndServices) {
    const auto workloads = parse_kubectl_workloads_json(R"({"items":[
      {"kind":"Deployment","metadata":{"name":"web","namespace":"shop","labels":{"team":"pay","app.kubernetes.io/name":"api"}},
       "spec":{"replicas":3,"template":{"spec":{"containers":[{"resources":{"requests":{"cpu":"250m","memory":"256Mi"}}},
                                                          {"resources":{"requests":{"cpu":"50m"}}}]}}},
       "status":{"readyReplicas":1}},
      {"kind":"DaemonSet","metadata":{"name":"agent","namespace":"kube-system"},"spec":{"template":{"spec":{}}}},
      {"kind":"Deployment","metadata":{"name":"odd"},"spec":{"replicas":2.5},"status":{"readyReplicas":"2"}},
      {"metadata":{"name":"huge"},"spec":{"replicas":18446744073709551615},"status":{"readyReplicas":-3}}
    ]})");
    ASSERT_TRUE(workloads.has_value()) << workloads.error();
    ASSERT_EQ(workloads->size(), 4u);
    // The request fields are the sum over the pod template's containers, 250m plus 50m, and are
    // not multiplied by the 3 replicas. The owner hint comes from "team"; "app.kubernetes.io/name"
    // is not used for it.
    EXPECT_EQ((*workloads)[0], (K8sWorkloadSnapshot{"shop", "web", "Deployment", 3, 1, 300, 256, "pay"}));
    // A missing replica count reads as 1, and a missing readyReplicas reads as 0.
    EXPECT_EQ((*workloads)[1], (K8sWorkloadSnapshot{"kube-system", "agent", "DaemonSet", 1, 0, 0, 0, std::nullopt}));
    // A fractional replica count falls back to 1, and a readyReplicas given as a string falls back
    // to 0.
    EXPECT_EQ((*workloads)[2], (K8sWorkloadSnapshot{"default", "odd", "Deployment", 1, 0, 0, 0, std::nullopt}));
    // A missing kind becomes "Workload", and a replica count above the int64 range falls back to
    // 1. A negative readyReplicas is kept as -3.
    EXPECT_EQ((*workloads)[3], (K8sWorkloadSnapshot{"default", "huge", "Workload", 1, -3, 0, 0, std::nullopt}));

    const auto services = parse_kubectl_services_json(R"({"items":[
      {"metadata":{"name":"edge","namespace":"shop","labels":{"owner":7,"cost-center":"cc1"}},
       "spec":{"type":"LoadBalancer","selector":{"app":"edge","tier":"front"}},
       "status":{"loadBalancer":{"ingress":[{"hostname":"a.elb.amazonaws.com"}]}}},
      {"metadata":{"name":"plain"},"spec":{"selector":"app"}},
      {"metadata":{"name":"bare-lb","labels":{"owner":"","team":"ops"}},"spec":{"type":"LoadBalancer"},"status":{}}
    ]})");
    ASSERT_TRUE(services.has_value()) << services.error();
    ASSERT_EQ(services->size(), 3u);
    // The selector count is the number of selector keys, and the ingress count is the length of
    // the load balancer's ingress list. The non-string "owner" label is skipped, so "cost-center"
    // supplies the hint.
    EXPECT_EQ((*services)[0], (K8sServiceSnapshot{"shop", "edge", "LoadBalancer", 2, 1, "cc1"}));
    // A selector given as a string counts as 0 keys, and a missing type becomes "ClusterIP".
    EXPECT_EQ((*services)[1], (K8sServiceSnapshot{"default", "plain", "ClusterIP", 0, 0, std::nullopt}));
    // An empty "owner" label is still taken as the hint, ahead of "team", and is written as ""
    // rather than null.
    EXPECT_EQ((*services)[2], (K8sServiceSnapshot{"default", "bare-lb", "LoadBalancer", 0, 0, ""}));
    EXPECT_EQ(to_json(*services).dump(),
              R"([{"namespace":"shop","name":"edge","service_type":"LoadBalancer","selector_count":2,)"
              R"("load_balancer_ingress_count":1,"owner_hint":"cc1"},)"
              R"({"namespace":"default","name":"plain","service_type":"ClusterIP","selector_count":0,)"
              R"("load_balancer_ingress_count":0,"owner_hint":null},)"
              R"({"namespace":"default","name":"bare-lb","service_type":"LoadBalancer","selector_count":0,)"
              R"("load_balancer_ingress_count":0,"owner_hint":""}])");
}

TEST(K8sReaders, LabelsAreStringsOnly) {
    const json item = json::parse(R"({"metadata":{"labels":{"app.kubernetes.io/part-of":"shop","n":3}}})");
    EXPECT_EQ(metadata_label(item, "app.kubernetes.io/part-of"), "shop");
    EXPECT_EQ(metadata_label(item, "n"), std::nullopt);
    EXPECT_EQ(metadata_label(json("x"), "n"), std::nullopt);
    // With no team, owner or cost-center label, "app.kubernetes.io/part-of" supplies the owner
    // hint.
    EXPECT_EQ(metadata_owner_hint(item), "shop");
    EXPECT_EQ(metadata_owner_hint(json::parse(R"({"metadata":{"labels":null}})")), std::nullopt);
}
