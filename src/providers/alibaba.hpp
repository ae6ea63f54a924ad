#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.hpp"
#include "providers/asia1_common.hpp"

// Alibaba Cloud: RPC calls signed with signature version 1.0 (HMAC-SHA1 over
// the sorted, percent-encoded parameters) to the ECS, SLB and RDS APIs, and
// OSS requests signed in the OSS header scheme.
namespace ovt::alibaba {

using Params = std::vector<std::pair<std::string, std::string>>;

class AlibabaScanner {
public:
    // Texts kept as given.
    AlibabaScanner(std::string_view access_key_id, std::string_view access_key_secret, std::string_view region_id,
                   const std::atomic<bool>* cancel = nullptr);

    const std::string& region_id() const { return region_id_; }

    // One signed call of `action` at the service's API ("ecs", "slb", "rds").
    // A reply outside 200-299 or one carrying an error code fails it with the
    // provider's code and message.
    Result<providers::Json> request(std::string_view service, std::string_view version, std::string_view action,
                                    const Params& params) const;
    // Base64 signature over the full parameter list (Signature excluded).
    std::string sign(const Params& params) const;
    // Base64 OSS signature of verb, Date header text and canonical resource.
    std::string sign_oss(std::string_view verb, std::string_view date, std::string_view resource) const;
    // A JSON object with a text "Code".
    static bool has_api_error(const providers::Json& reply);

    Result<providers::Findings> scan_disks() const;
    Result<providers::Findings> scan_eips() const;
    Result<providers::Findings> scan_snapshots() const;
    Result<providers::Findings> scan_slb() const;
    Result<providers::Findings> scan_rds() const;
    Result<providers::Findings> scan_oss_buckets() const;
    // The summed performance values of the last seven days; none when no key answered with a number.
    Result<std::optional<double>> fetch_rds_idle_signal(std::string_view instance_id) const;

    static std::uint64_t slb_listener_count(const providers::Json& load_balancer);
    static std::uint64_t slb_backend_count(const providers::Json& load_balancer);
    static bool is_transient_rds_status(std::string_view lower_status);
    static double estimate_rds_monthly_cost(const providers::Json& instance);
    static std::optional<double> parse_rds_performance_sum(const providers::Json& reply);

private:
    struct Reply {
        int status = 0;
        providers::Json body;
    };
    // The signed call as it came back: any status with a JSON body.
    Result<Reply> call(std::string_view service, std::string_view version, std::string_view action,
                       const Params& params) const;
    // One signed OSS GET of `path` at `base`, signed over `resource`.
    Result<net::Response> oss_get(const std::string& base, std::string_view path, std::string_view resource) const;

    std::string access_key_id_;
    std::string access_key_secret_;
    std::string region_id_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry, the connection check and the live metrics of "alibaba".
void register_alibaba();

}  // namespace ovt::alibaba
