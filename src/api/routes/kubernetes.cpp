/*
 * Serves the Kubernetes routes: kubeconfig contexts and readiness, live inventory through kubectl,
 * a GPU allocation summary, stored Kubernetes findings, and queuing a cluster scan. Most inventory
 * routes share one path: parse the kubeconfig query, resolve the path, run kubectl for JSON, parse
 * it into typed records and write them. Any kubectl, kubeconfig or parse failure answers 400 with
 * its text. gpu_summary instead walks the raw node and pod JSON itself and adds GPU quantities per
 * node. Findings read the store directly, and the scan route builds a scan request and enqueues a
 * job.
 */
#include "api/routes/kubernetes.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/route_table.hpp"
#include "api/routes/scans.hpp"
#include "jobs/queue.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "k8s/categories.hpp"
#include "k8s/kubeconfig.hpp"
#include "k8s/kubectl.hpp"
#include "k8s/snapshot.hpp"
#include "model/finding_json.hpp"
#include "model/wire/reports.hpp"
#include "store/findings.hpp"
#include "store/init.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

using Json = nlohmann::json;

// Every kubectl, kubeconfig and parse failure in this file answers through this 400.
ApiResponse bad_request(const std::string& text) { return api_error(400, text).to_response(); }

// Members in byte order, as a value tree assembled here writes them.
Json sorted(const nlohmann::ordered_json& value) { return Json::parse(ovt::json::dump_compact(value)); }

// The view points into the query's own string, so it is valid only while that query lives.
std::optional<std::string_view> context_of(const ApiKubeconfigQuery& q) {
    if (!q.context) return std::nullopt;
    return std::string_view(*q.context);
}

// One inventory route: a kubectl call and its parser.
template <class Parse>
ApiResponse inventory(RouteContext& ctx, std::string_view resource, bool all_namespaces, Parse parse) {
    // `all_namespaces` is passed to kubectl as is; namespaced kinds pass true and cluster-wide
    // kinds pass false.
    auto query = ctx.query<ApiKubeconfigQuery>();
    if (!query) return std::move(query.error());
    const auto path = resolve_kubeconfig_path(query->path);
    auto output = run_kubectl_json(path, context_of(*query), resource, all_namespaces);
    if (!output) return bad_request(output.error());
    auto parsed = parse(*output);
    if (!parsed) return bad_request(parsed.error());
    return json_response(k8s::to_json(*parsed));
}

ApiResponse contexts(RouteContext& ctx) {
    auto query = ctx.query<ApiKubeconfigQuery>();
    if (!query) return std::move(query.error());
    // Unlike the other routes, takes the raw path or the default kubeconfig path, not
    // resolve_kubeconfig_path.
    const std::filesystem::path path = query->path ? std::filesystem::path(*query->path) : default_kubeconfig_path();
    auto summary = k8s::load_kubeconfig_summary(path);
    if (!summary) return bad_request(summary.error());
    const auto requested = context_of(*query);
    // Points into `summary`; a null result is written as JSON null.
    const k8s::KubeconfigContextRef* active = k8s::resolve_active_context(*summary, requested);
    // Keys go into a Json object, so the answer's members come out in byte order.
    Json out = Json::object();
    out["active_context"] = active ? sorted(k8s::to_json(*active)) : Json(nullptr);
    out["contexts"] = sorted(k8s::to_json(summary->contexts));
    out["current_context"] = summary->current_context ? Json(*summary->current_context) : Json(nullptr);
    out["kubeconfig_path"] = kubeconfig_path_text(path);
    out["readiness"] = sorted(k8s::to_json(k8s::assess_kubeconfig_readiness(*summary, requested)));
    return json_response(out);
}

ApiResponse nodes(RouteContext& ctx) {
    auto query = ctx.query<ApiKubeconfigQuery>();
    if (!query) return std::move(query.error());
    const auto path = resolve_kubeconfig_path(query->path);
    // Both kubectl calls finish before any parsing. Pods are read across all namespaces because
    // the node parser takes the parsed pods.
    auto pods_out = run_kubectl_json(path, context_of(*query), "pods", true);
    if (!pods_out) return bad_request(pods_out.error());
    auto nodes_out = run_kubectl_json(path, context_of(*query), "nodes", false);
    if (!nodes_out) return bad_request(nodes_out.error());
    auto pods = k8s::parse_kubectl_pods_json(*pods_out);
    if (!pods) return bad_request(pods.error());
    auto parsed = k8s::parse_kubectl_nodes_json(*nodes_out, *pods);
    if (!parsed) return bad_request(parsed.error());
    return json_response(k8s::to_json(*parsed));
}

// A GPU quantity: a string, "m" for milli-units; anything else counts 0.
double quantity(const Json& map, std::string_view key) {
    // A missing key or a non-string value such as a bare JSON number counts 0.
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return 0.0;
    std::string_view t = text::trim_view(it->get_ref<const std::string&>());
    if (t.empty()) return 0.0;
    double scale = 1.0;
    // Only a trailing 'm' is treated as a unit: "500m" gives 0.5 and "2" gives 2. Text that does
    // not parse counts 0.
    if (t.back() == 'm') {
        t = text::trim_view(t.substr(0, t.size() - 1));
        scale = 1000.0;
    }
    const auto v = num::parse_double(t);
    return v ? *v / scale : 0.0;
}

// Adds the NVIDIA and AMD keys, so "2" plus "500m" gives 2.5.
double gpu_quantity(const Json& map) { return quantity(map, "nvidia.com/gpu") + quantity(map, "amd.com/gpu"); }

double request_ratio(double requested, double allocatable) {
    // Zero, negative or NaN allocatable gives 0; the negated comparison also catches NaN.
    if (!(allocatable > 0.0)) return 0.0;
    const double r = requested / allocatable * 100.0;
    // A NaN ratio, as from a NaN request total, is returned unchanged.
    if (std::isnan(r)) return r;
    // Caps the percentage: 3 of 4 gives 75, and 20 of 2 gives 1000, clamped to 999.
    return std::clamp(r, 0.0, 999.0);
}

const Json* object_at(const Json& doc, const char* pointer) {
    const Json::json_pointer p(pointer);
    // Checking contains first keeps `at` from throwing when the path is absent; a non-object value
    // also gives null.
    if (!doc.contains(p)) return nullptr;
    const Json& v = doc.at(p);
    return v.is_object() ? &v : nullptr;
}

ApiResponse gpu_summary(RouteContext& ctx) {
    auto query = ctx.query<ApiKubeconfigQuery>();
    if (!query) return std::move(query.error());
    const auto path = resolve_kubeconfig_path(query->path);
    auto nodes_out = run_kubectl_json(path, context_of(*query), "nodes", false);
    if (!nodes_out) return bad_request(nodes_out.error());
    auto pods_out = run_kubectl_json(path, context_of(*query), "pods", true);
    if (!pods_out) return bad_request(pods_out.error());
    Json nodes_doc, pods_doc;
    // Each document is parsed separately, so the 400 names the one that failed.
    try {
        nodes_doc = Json::parse(*nodes_out);
    } catch (const Json::exception& e) {
        return bad_request(fmt::format("invalid nodes json: {}", e.what()));
    }
    try {
        pods_doc = Json::parse(*pods_out);
    } catch (const Json::exception& e) {
        return bad_request(fmt::format("invalid pods json: {}", e.what()));
    }

    // Nodes with no string name all share "unknown-node", and insert_or_assign keeps only the last
    // of any repeated name.
    std::map<std::string, K8sGpuNodeRow> rows;  // ascending byte order of names
    if (nodes_doc.is_object() && nodes_doc.contains("items") && nodes_doc["items"].is_array()) {
        for (const Json& node : nodes_doc["items"]) {
            std::string name = "unknown-node";
            const Json::json_pointer np("/metadata/name");
            if (node.is_object() && node.contains(np) && node.at(np).is_string()) name = node.at(np).get<std::string>();
            K8sGpuNodeRow row;
            row.node = name;
            if (const Json* alloc = node.is_object() ? object_at(node, "/status/allocatable") : nullptr)
                row.allocatable_gpus = gpu_quantity(*alloc);
            rows.insert_or_assign(name, std::move(row));
        }
    }
    if (pods_doc.is_object() && pods_doc.contains("items") && pods_doc["items"].is_array()) {
        for (const Json& pod : pods_doc["items"]) {
            if (!pod.is_object()) continue;
            const Json::json_pointer np("/spec/nodeName");
            if (!pod.contains(np) || !pod.at(np).is_string()) continue;
            const auto it = rows.find(pod.at(np).get<std::string>());
            // Pods with no node name, or on a node missing from the node list, add nothing.
            if (it == rows.end()) continue;
            const Json::json_pointer cp("/spec/containers");
            if (!pod.contains(cp) || !pod.at(cp).is_array()) continue;
            for (const Json& c : pod.at(cp)) {
                if (!c.is_object()) continue;
                // Request and limit quantities from every container of the pod add to its node's
                // row.
                if (const Json* req = object_at(c, "/resources/requests")) it->second.requested_gpus += gpu_quantity(*req);
                if (const Json* lim = object_at(c, "/resources/limits")) it->second.limits_gpus += gpu_quantity(*lim);
            }
        }
    }

    K8sGpuSummaryResponse out;
    out.kubeconfig_path = kubeconfig_path_text(path);
    out.context = query->context;
    out.totals.node = "TOTAL";
    // Each row's ratio is set before it is copied out, and rows are listed in name order.
    for (auto& [name, row] : rows) {
        row.request_ratio_pct = request_ratio(row.requested_gpus, row.allocatable_gpus);
        out.totals.allocatable_gpus += row.allocatable_gpus;
        out.totals.requested_gpus += row.requested_gpus;
        out.totals.limits_gpus += row.limits_gpus;
        out.nodes.push_back(row);
    }
    // The total ratio comes from summed quantities, not averaged row ratios. Rows of 1/2 (50%) and
    // 3/4 (75%) give 4/6, about 66.7%.
    out.totals.request_ratio_pct = request_ratio(out.totals.requested_gpus, out.totals.allocatable_gpus);
    return json_response(ovt::json::write_value(out));
}

ApiResponse findings(RouteContext& ctx) {
    // Opens the store with db::init_db at the app's database path, not through
    // listing::open_store.
    auto pool = db::init_db(ctx.state().app_handle.db_path());
    if (!pool) return api_error(500, pool.error()).to_response();
    auto all = db::get_scan_results(*pool);
    if (!all) return api_error(500, all.error()).to_response();
    std::vector<models::WastedResource> kept;
    for (auto& f : *all)
        if (text::iequals_ascii(f.provider, "kubernetes") || is_k8s_finding(f.resource_type)) kept.push_back(std::move(f));
    return json_response(ovt::json::write_value(kept));
}

ApiResponse cluster_scan(RouteContext& ctx) {
    // The body may be absent, and its kubeconfig path and context both carry over to the scan
    // request.
    auto body = ctx.optional_json_body<ApiKubeconfigQuery>();
    if (!body) return std::move(body.error());
    ApiScanRequest request;
    // An explicit empty account list, with Kubernetes scanning switched on.
    request.selected_accounts = std::vector<std::string>{};
    request.include_kubernetes = true;
    request.kubeconfig_path = body->path;
    request.kube_context = body->context;
    // The job is tagged with the source "api:kubernetes", and submission_response turns the
    // enqueue result into the answer.
    return submission_response(jobs::enqueue_scan_job(job_context(ctx.state()), std::move(request), "api:kubernetes"));
}

}  // namespace

void register_kubernetes_routes(Router& router) {
    mount(router, Method::Get, "/v1/k8s/contexts", contexts);
    mount(router, Method::Post, "/v1/k8s/scans", cluster_scan);
    mount(router, Method::Get, "/v1/k8s/findings", findings);
    mount(router, Method::Get, "/v1/k8s/gpu-summary", gpu_summary);
    mount(router, Method::Get, "/v1/k8s/nodes", nodes);
    mount(router, Method::Get, "/v1/k8s/pods", [](RouteContext& ctx) {
        return inventory(ctx, "pods", true, [](std::string_view t) { return k8s::parse_kubectl_pods_json(t); });
    });
    mount(router, Method::Get, "/v1/k8s/workloads", [](RouteContext& ctx) {
        return inventory(ctx, "deployments,statefulsets,daemonsets", true,
                         [](std::string_view t) { return k8s::parse_kubectl_workloads_json(t); });
    });
    mount(router, Method::Get, "/v1/k8s/persistent-volumes", [](RouteContext& ctx) {
        // Persistent volumes are cluster-scoped, so they are read without all namespaces; claims,
        // pods, workloads and services use all namespaces.
        return inventory(ctx, "pv", false,
                         [](std::string_view t) { return k8s::parse_kubectl_persistent_volumes_json(t); });
    });
    mount(router, Method::Get, "/v1/k8s/persistent-volume-claims", [](RouteContext& ctx) {
        return inventory(ctx, "pvc", true, [](std::string_view t) { return k8s::parse_kubectl_pvcs_json(t); });
    });
    mount(router, Method::Get, "/v1/k8s/services", [](RouteContext& ctx) {
        return inventory(ctx, "services", true, [](std::string_view t) { return k8s::parse_kubectl_services_json(t); });
    });
}

}  // namespace ovt::api
