#include "k8s/fake_kube_api.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace ovt::testing {

namespace {

using nlohmann::json;

struct ListKind {
    const char* path;
    const char* list_kind;
    const char* api_version;
};

// Each entry pairs a list path with the List kind and apiVersion put into its reply.
constexpr ListKind kLists[] = {
    {"/api/v1/pods", "PodList", "v1"},
    {"/api/v1/nodes", "NodeList", "v1"},
    {"/api/v1/persistentvolumes", "PersistentVolumeList", "v1"},
    {"/api/v1/persistentvolumeclaims", "PersistentVolumeClaimList", "v1"},
    {"/api/v1/services", "ServiceList", "v1"},
    {"/apis/apps/v1/deployments", "DeploymentList", "apps/v1"},
    {"/apis/apps/v1/statefulsets", "StatefulSetList", "apps/v1"},
    {"/apis/apps/v1/daemonsets", "DaemonSetList", "apps/v1"},
};

// Builds one discovery entry with a fixed set of seven verbs and an empty singular name.
// `shortNames` is added only when some are given.
json resource(const char* name, const char* kind, bool namespaced, std::vector<std::string> short_names) {
    json r = {{"name", name},
              {"singularName", ""},
              {"namespaced", namespaced},
              {"kind", kind},
              {"verbs", {"get", "list", "watch", "create", "update", "patch", "delete"}}};
    if (!short_names.empty()) r["shortNames"] = short_names;
    return r;
}

json core_resources() {
    return {{"kind", "APIResourceList"},
            {"groupVersion", "v1"},
            {"resources",
             {resource("pods", "Pod", true, {"po"}), resource("nodes", "Node", false, {"no"}),
              resource("persistentvolumes", "PersistentVolume", false, {"pv"}),
              resource("persistentvolumeclaims", "PersistentVolumeClaim", true, {"pvc"}),
              resource("services", "Service", true, {"svc"}), resource("namespaces", "Namespace", false, {"ns"})}}};
}

json apps_resources() {
    return {{"kind", "APIResourceList"},
            {"apiVersion", "v1"},
            {"groupVersion", "apps/v1"},
            {"resources",
             {resource("deployments", "Deployment", true, {"deploy"}),
              resource("statefulsets", "StatefulSet", true, {"sts"}),
              resource("daemonsets", "DaemonSet", true, {"ds"})}}};
}

void send_json(httplib::Response& res, const json& body) { res.set_content(body.dump(), "application/json"); }

}  // namespace

FakeKubeApi::FakeKubeApi() {
    // Logs each request as method, path and query. For example, a pods request with `limit=500` is
    // logged as "GET /api/v1/pods?limit=500". Parameters appear in the order `req.params` holds
    // them.
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::string line = req.method + " " + req.path;
        std::string query;
        for (const auto& [k, v] : req.params) query += (query.empty() ? "?" : "&") + k + "=" + v;
        std::lock_guard lock(mutex_);
        requests_.push_back(line + query);
    });
    server_.Get("/api", [this](const httplib::Request&, httplib::Response& res) {
        // The advertised server address uses `port_`, which is already bound before any request
        // can arrive.
        send_json(res, {{"kind", "APIVersions"},
                        {"versions", {"v1"}},
                        {"serverAddressByClientCIDRs",
                         {{{"clientCIDR", "0.0.0.0/0"}, {"serverAddress", "127.0.0.1:" + std::to_string(port_)}}}}});
    });
    // Discovery advertises only the `apps` group, with v1 as its only and preferred version.
    server_.Get("/apis", [](const httplib::Request&, httplib::Response& res) {
        const json version = {{"groupVersion", "apps/v1"}, {"version", "v1"}};
        send_json(res, {{"kind", "APIGroupList"},
                        {"apiVersion", "v1"},
                        {"groups", {{{"name", "apps"}, {"versions", {version}}, {"preferredVersion", version}}}}});
    });
    server_.Get("/api/v1", [](const httplib::Request&, httplib::Response& res) { send_json(res, core_resources()); });
    server_.Get("/apis/apps/v1", [](const httplib::Request&, httplib::Response& res) { send_json(res, apps_resources()); });
    for (const auto& list : kLists) {
        // `list` is captured by value; its strings are literals, so they outlive the handler.
        server_.Get(list.path, [this, list](const httplib::Request&, httplib::Response& res) {
            json items = json::array();
            {
                std::lock_guard lock(mutex_);
                // The lookup uses the exact path string, so `set_items` must be called with the
                // same path. An unset list is answered with an empty `items` array.
                if (auto it = items_.find(list.path); it != items_.end()) items = json::parse(it->second);
            }
            send_json(res, {{"kind", list.list_kind},
                            {"apiVersion", list.api_version},
                            {"metadata", {{"resourceVersion", "4711"}}},
                            {"items", items}});
        });
    }
    // The error handler runs for every error status, but only a 404 gets a Status body; other
    // errors are left as they are.
    server_.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (res.status != 404) return;
        send_json(res, {{"kind", "Status"},
                        {"apiVersion", "v1"},
                        {"status", "Failure"},
                        {"message", "the server could not find the requested resource (" + req.path + ")"},
                        {"reason", "NotFound"},
                        {"code", 404}});
    });
    // Binding before `listen_after_bind` makes the port known in the constructor, and a failed
    // bind throws instead of leaving a server that cannot answer.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the fake Kubernetes API");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

FakeKubeApi::~FakeKubeApi() {
    // `stop` ends the blocking listen loop, so the join that follows can return.
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeKubeApi::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeKubeApi::set_items(const std::string& path, const std::string& items_json) {
    std::lock_guard lock(mutex_);
    // A later call for the same path replaces the earlier items.
    items_[path] = items_json;
}

std::vector<std::string> FakeKubeApi::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can read it while the server keeps
    // logging.
    return requests_;
}

}  // namespace ovt::testing
