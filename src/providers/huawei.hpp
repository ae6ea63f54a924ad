#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "providers/asia1_common.hpp"

// Huawei Cloud: regional JSON APIs signed with SDK-HMAC-SHA256, and OBS
// requests signed in the OBS header scheme.
namespace ovt::huawei {

class HuaweiScanner {
public:
    // Texts kept as given.
    HuaweiScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                  std::string_view project_id, const std::atomic<bool>* cancel = nullptr);

    const std::string& region() const { return region_; }
    const std::string& project_id() const { return project_id_; }

    // One signed call of the service's regional API ("ecs", "evs", "vpc",
    // "rds", "elb"); a reply outside 200-299 fails it.
    Result<providers::Json> request(std::string_view service, std::string_view method, std::string_view path,
                                    std::string_view query) const;
    // The Authorization value of one call to `host` at the "%Y%m%dT%H%M%SZ" timestamp.
    std::string sdk_authorization(std::string_view method, std::string_view path, std::string_view query,
                                  std::string_view host, std::string_view timestamp) const;

    // "OBS {key}:{signature}" of method, Date header text and canonical resource.
    std::string obs_authorization(std::string_view method, std::string_view date, std::string_view resource) const;
    // One signed OBS GET of `path` at `base`; a failure to get any reply is the error.
    Result<providers::asia::TextReply> obs_request_text(const std::string& base, std::string_view path,
                                                       std::string_view resource) const;
    // The bucket's addresses to try in order: the regional form (when the
    // region is not blank), then the global form.
    static Result<std::vector<std::string>> obs_bucket_hosts(std::string_view bucket, std::string_view region);

    Result<providers::Findings> scan_ecs() const;
    Result<providers::Findings> scan_evs() const;
    Result<providers::Findings> scan_eips() const;
    Result<providers::Findings> scan_rds() const;
    Result<providers::Findings> scan_load_balancers() const;
    Result<providers::Findings> scan_obs() const;
    // The account's buckets from the first OBS service address that lists them.
    Result<std::vector<providers::asia::ListedBucket>> list_obs_buckets() const;

    static std::optional<bool> obs_is_empty_bucket(std::string_view body);
    static bool obs_lifecycle_missing(int status, std::string_view body);

private:
    std::string access_key_;
    std::string secret_key_;
    std::string region_;
    std::string project_id_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry, the connection check and the live metrics of "huawei".
void register_huawei();

}  // namespace ovt::huawei
