#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_client.hpp"
#include "providers/asia2_common.hpp"

// Volcengine: HMAC-SHA256 signed GETs of the open API (ECS, EBS, EIP, CLB,
// Redis) and the object store (TOS) through its S3-compatible interface.
namespace ovt::volcengine {

// The Authorization value and the X-Date value of one request.
using SignedHeaders = std::pair<std::string, std::string>;

class VolcengineScanner {
public:
    // Texts kept as given (no trimming, no defaults).
    VolcengineScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                      const std::atomic<bool>* cancel = nullptr);

    const std::string& region() const { return region_; }

    // Signs for `service` and the open API host.
    SignedHeaders sign_ecs(std::string_view service, std::string_view method, std::string_view path,
                           std::string_view query, std::string_view payload, std::int64_t unix_time) const;
    // Signs for the service "redis", an empty payload and `host`.
    SignedHeaders sign_vke_redis(std::string_view method, std::string_view path, std::string_view query,
                                 std::string_view host, std::int64_t unix_time) const;

    Result<providers::Findings> scan_instances() const;
    Result<providers::Findings> scan_ebs() const;
    Result<providers::Findings> scan_eips() const;
    Result<providers::Findings> scan_clb() const;
    Result<providers::Findings> scan_redis() const;
    Result<providers::Findings> scan_tos() const;

private:
    SignedHeaders sign_for(std::string_view service, std::string_view method, std::string_view path,
                           std::string_view query, std::string_view payload, std::string_view host,
                           std::int64_t unix_time) const;
    // One signed GET of the open API; the list under "Result".`list_key`.
    Result<providers::JsonList> listing(std::string_view service, const std::string& query,
                                        std::string_view list_key) const;

    std::string access_key_;
    std::string secret_key_;
    std::string region_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry, the connection check and the live metrics of "volcengine".
void register_volcengine();

}  // namespace ovt::volcengine
