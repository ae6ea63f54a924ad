#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "providers/rest_common.hpp"

// OVHcloud Public Cloud: every call but the time query is signed ("$1$" and
// a SHA-1 over the secret, consumer key, method, URL, body and the provider's
// own time) and reads one project's instances, volumes, IPs and snapshots.
namespace ovt::ovh {

class OvhScanner {
public:
    // Texts kept as given; the endpoint is a region name ("eu", "ovh-ca", ...)
    // or an address completed to ".../1.0".
    OvhScanner(std::string_view application_key, std::string_view application_secret, std::string_view consumer_key,
               std::string_view endpoint, std::string_view project_id, const std::atomic<bool>* cancel = nullptr);

    const std::string& endpoint() const { return endpoint_; }

    static std::string build_signature(std::string_view application_secret, std::string_view consumer_key,
                                       std::string_view method, std::string_view url, std::string_view body,
                                       std::int64_t timestamp);
    // The reply of the time service as a timestamp, or the reason it is none.
    static Result<std::int64_t> read_timestamp(std::string_view body);

    Result<std::int64_t> get_server_timestamp() const;
    Result<providers::Json> signed_json_request(net::Method method, const std::string& path,
                                                const std::optional<providers::Json>& body = std::nullopt) const;
    Result<std::vector<std::string>> list_projects() const;
    Result<std::string> resolve_project_id() const;
    Result<std::string> check_connection() const;
    Result<providers::Findings> scan_instances() const;
    Result<providers::Findings> scan_volumes() const;
    Result<providers::Findings> scan_ips() const;
    Result<providers::Findings> scan_snapshots() const;

private:
    Result<providers::JsonList> project_list(std::string_view resource) const;

    std::string application_key_;
    std::string application_secret_;
    std::string consumer_key_;
    std::string endpoint_;
    std::string endpoint_error_;
    std::string project_id_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry and the connection check of "ovh".
void register_ovh();

}  // namespace ovt::ovh
