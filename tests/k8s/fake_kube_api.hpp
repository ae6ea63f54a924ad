#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace ovt::testing {

// A loopback Kubernetes API server with just enough of the API for
// `kubectl get <kinds> -o json`: legacy discovery documents and list
// endpoints of pods, nodes, persistent volumes and claims, services,
// deployments, stateful sets and daemon sets. Lists hold the items given.
class FakeKubeApi {
public:
    FakeKubeApi();
    ~FakeKubeApi();
    FakeKubeApi(const FakeKubeApi&) = delete;
    FakeKubeApi& operator=(const FakeKubeApi&) = delete;

    std::string url() const;
    // Items (a JSON array text) of one list, such as "/api/v1/pods".
    void set_items(const std::string& path, const std::string& items_json);
    // Method, path and query of every request, in arrival order.
    std::vector<std::string> requests() const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
    std::vector<std::string> requests_;
};

}  // namespace ovt::testing
