/*
 * Defines a small cluster as `kubectl get -o json` List replies held in raw string constants, one
 * per resource group, and writes them to files with `write_replies`. Each constant is a complete
 * List object with `apiVersion`, `items`, `kind` and an empty `resourceVersion`. The records vary
 * in the fields that matter for sizing and use: resource requests and limits, pod phases, node
 * capacity labels, volume phases and claim references, replica readiness, and service types.
 */
#pragma once

// `kubectl get ... -o json` replies of one small cluster in which every waste
// rule fires once and passes over its other records.
#include <filesystem>

#include "support/temp_dir.hpp"

namespace ovt::testing::cluster {

// Two pods run on the first node and request 500m and 6 CPU; the second of these has finished
// (phase Succeeded). A third, running pod requests 3500m on the second node, and the third node
// hosts no pod.
inline constexpr const char* kPods = R"({
  "apiVersion": "v1",
  "items": [
    {"apiVersion": "v1", "kind": "Pod",
     "metadata": {"name": "api-6b8f7c9d4-x2x9k", "namespace": "shop", "labels": {"app": "api"}},
     "spec": {"nodeName": "ip-10-0-1-20.ec2.internal",
              "containers": [{"name": "api", "image": "shop/api:1.4",
                              "resources": {"requests": {"cpu": "500m", "memory": "512Mi"}, "limits": {"cpu": "1"}}}]},
     "status": {"phase": "Running", "podIP": "10.0.1.33"}},
    {"apiVersion": "v1", "kind": "Pod",
     "metadata": {"name": "batch-28391", "namespace": "jobs"},
     "spec": {"nodeName": "ip-10-0-1-20.ec2.internal",
              "containers": [{"name": "job", "resources": {"requests": {"cpu": "6"}}}]},
     "status": {"phase": "Succeeded"}},
    {"apiVersion": "v1", "kind": "Pod",
     "metadata": {"name": "worker-0", "namespace": "jobs"},
     "spec": {"nodeName": "ip-10-0-2-7.ec2.internal",
              "containers": [{"name": "w", "resources": {"requests": {"cpu": "3500m", "memory": "2Gi"}}}]},
     "status": {"phase": "Running"}}
  ],
  "kind": "List",
  "metadata": {"resourceVersion": ""}
})";

// The nodes differ in how they are described. The first carries the current instance-type label
// and both allocatable and capacity. The second uses the older beta label and has only
// allocatable. The third has no provider ID.
inline constexpr const char* kNodes = R"({
  "apiVersion": "v1",
  "items": [
    {"apiVersion": "v1", "kind": "Node",
     "metadata": {"name": "ip-10-0-1-20.ec2.internal",
                  "labels": {"node.kubernetes.io/instance-type": "m5.4xlarge", "topology.kubernetes.io/zone": "eu-west-1a"}},
     "spec": {"providerID": "aws:///eu-west-1a/i-0a1b2c3d4e5f60718"},
     "status": {"allocatable": {"cpu": "15890m", "memory": "63426Mi", "pods": "234"},
                "capacity": {"cpu": "16", "memory": "65023Mi"}}},
    {"apiVersion": "v1", "kind": "Node",
     "metadata": {"name": "ip-10-0-2-7.ec2.internal", "labels": {"beta.kubernetes.io/instance-type": "m5.xlarge"}},
     "spec": {"providerID": "aws:///eu-west-1b/i-0f9e8d7c6b5a40312"},
     "status": {"allocatable": {"cpu": "3920m", "memory": "15147Mi"}}},
    {"apiVersion": "v1", "kind": "Node",
     "metadata": {"name": "ip-10-0-3-9.ec2.internal", "labels": {"node.kubernetes.io/instance-type": "t3.medium"}},
     "status": {"allocatable": {"cpu": "1930m", "memory": "3364Mi"}}}
  ],
  "kind": "List",
  "metadata": {"resourceVersion": ""}
})";

// The first volume is Released with a Retain policy, and its claim reference does not match any
// claim in the claim reply. The second is Bound to `data-0`, and the third is Available with no
// claim reference.
inline constexpr const char* kPersistentVolumes = R"({
  "apiVersion": "v1",
  "items": [
    {"apiVersion": "v1", "kind": "PersistentVolume",
     "metadata": {"name": "pvc-4f1c2a9e-released"},
     "spec": {"capacity": {"storage": "200Gi"}, "storageClassName": "gp3",
              "claimRef": {"namespace": "db", "name": "data-old-0"},
              "csi": {"driver": "ebs.csi.aws.com", "volumeHandle": "vol-0123456789abcdef0"},
              "persistentVolumeReclaimPolicy": "Retain"},
     "status": {"phase": "Released"}},
    {"apiVersion": "v1", "kind": "PersistentVolume",
     "metadata": {"name": "pvc-77aa-bound"},
     "spec": {"capacity": {"storage": "50Gi"}, "claimRef": {"namespace": "db", "name": "data-0"}},
     "status": {"phase": "Bound"}},
    {"apiVersion": "v1", "kind": "PersistentVolume",
     "metadata": {"name": "pv-empty"},
     "spec": {"capacity": {"storage": "100Mi"}},
     "status": {"phase": "Available"}}
  ],
  "kind": "List",
  "metadata": {"resourceVersion": ""}
})";

// Holds the single claim that the bound volume points to by `volumeName`.
inline constexpr const char* kPersistentVolumeClaims = R"({
  "apiVersion": "v1",
  "items": [
    {"apiVersion": "v1", "kind": "PersistentVolumeClaim",
     "metadata": {"name": "data-0", "namespace": "db"},
     "spec": {"accessModes": ["ReadWriteOnce"], "resources": {"requests": {"storage": "50Gi"}},
              "storageClassName": "gp3", "volumeName": "pvc-77aa-bound"},
     "status": {"phase": "Bound", "capacity": {"storage": "50Gi"}}}
  ],
  "kind": "List",
  "metadata": {"resourceVersion": ""}
})";

// All three workload kinds share one List. The Deployment has 1 of 4 replicas ready, the
// StatefulSet has all 3 ready, and the DaemonSet has 2 of 3 scheduled pods ready.
inline constexpr const char* kWorkloads = R"({
  "apiVersion": "v1",
  "items": [
    {"apiVersion": "apps/v1", "kind": "Deployment",
     "metadata": {"name": "checkout", "namespace": "shop", "labels": {"team": "payments"}},
     "spec": {"replicas": 4,
              "template": {"spec": {"containers": [{"name": "app", "resources": {"requests": {"cpu": "250m", "memory": "512Mi"}}}]}}},
     "status": {"replicas": 4, "readyReplicas": 1, "availableReplicas": 1}},
    {"apiVersion": "apps/v1", "kind": "StatefulSet",
     "metadata": {"name": "postgres", "namespace": "db"},
     "spec": {"replicas": 3,
              "template": {"spec": {"containers": [{"name": "pg", "resources": {"requests": {"cpu": "2", "memory": "8Gi"}}}]}}},
     "status": {"replicas": 3, "readyReplicas": 3}},
    {"apiVersion": "apps/v1", "kind": "DaemonSet",
     "metadata": {"name": "node-exporter", "namespace": "monitoring"},
     "spec": {"template": {"spec": {"containers": [{"name": "exporter", "resources": {"requests": {"cpu": "100m"}}}]}}},
     "status": {"desiredNumberScheduled": 3, "numberReady": 2}}
  ],
  "kind": "List",
  "metadata": {"resourceVersion": ""}
})";

// Both LoadBalancer services have an ingress, but only `storefront` has a selector. The ClusterIP
// service has an empty load balancer status.
inline constexpr const char* kServices = R"({
  "apiVersion": "v1",
  "items": [
    {"apiVersion": "v1", "kind": "Service",
     "metadata": {"name": "legacy-gateway", "namespace": "edge"},
     "spec": {"type": "LoadBalancer", "ports": [{"port": 443}]},
     "status": {"loadBalancer": {"ingress": [{"hostname": "a1b2.elb.eu-west-1.amazonaws.com"}]}}},
    {"apiVersion": "v1", "kind": "Service",
     "metadata": {"name": "storefront", "namespace": "shop", "labels": {"app.kubernetes.io/part-of": "shop"}},
     "spec": {"type": "LoadBalancer", "selector": {"app": "storefront"}},
     "status": {"loadBalancer": {"ingress": [{"ip": "203.0.113.10"}]}}},
    {"apiVersion": "v1", "kind": "Service",
     "metadata": {"name": "kubernetes", "namespace": "default"},
     "spec": {"type": "ClusterIP", "clusterIP": "172.20.0.1"},
     "status": {"loadBalancer": {}}}
  ],
  "kind": "List",
  "metadata": {"resourceVersion": ""}
})";

// The replies above in the fake kubectl's folder, with an empty claim list.
inline void write_replies(const std::filesystem::path& dir) {
    write_file(dir / "pods.json", kPods);
    write_file(dir / "nodes.json", kNodes);
    write_file(dir / "pv.json", kPersistentVolumes);
    // The file name joins the three workload kinds with commas, matching the one combined reply in
    // `kWorkloads`.
    write_file(dir / "deployments,statefulsets,daemonsets.json", kWorkloads);
    write_file(dir / "services.json", kServices);
    write_file(dir / "pvc.json", R"({"items": []})");
}

}  // namespace ovt::testing::cluster
