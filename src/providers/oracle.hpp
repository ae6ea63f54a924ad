#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "net/http_client.hpp"
#include "providers/rest_common.hpp"

// Oracle Cloud Infrastructure: every request signed with the account's RSA
// key (HTTP Signatures over the request target, host and date); stopped
// instances, unattached boot and block volumes, load balancers without
// backend sets, unassigned reserved IPs, and empty or large buckets of the
// tenancy's root compartment.
namespace ovt::oracle {

struct OracleBucket {
    std::string name;
};
struct OracleBucketDetails {
    std::string name;
    std::optional<std::uint64_t> approximateSize;  // bytes
};

class OracleScanner {
public:
    // The five texts are kept exactly as given; the key is read per request.
    OracleScanner(std::string_view tenancy_id, std::string_view user_id, std::string_view fingerprint,
                  std::string_view private_key, std::string_view region, const std::atomic<bool>* cancel = nullptr);

    const std::string& tenancy_id() const { return tenancy_id_; }
    const std::string& region() const { return region_; }

    // The "authorization" header value for one request.
    Result<std::string> sign_request(std::string_view method, std::string_view path, std::string_view host,
                                     std::string_view date) const;
    // A signed GET of `path` (with its query) on the service's regional host;
    // the reply as JSON, or "OCI Error: <body>" for a refusing status.
    Result<providers::Json> request(std::string_view service, std::string_view path) const;

    Result<providers::Findings> scan_instances() const;
    Result<providers::Findings> scan_boot_volumes() const;
    Result<providers::Findings> scan_block_volumes() const;
    Result<providers::Findings> scan_load_balancers() const;
    Result<providers::Findings> scan_ips() const;
    Result<providers::Findings> scan_object_storage() const;

private:
    struct Reply {
        providers::Json body;
        std::string next_page;  // "opc-next-page"
    };
    Result<Reply> signed_get(std::string_view service, std::string_view path) const;
    Result<providers::JsonList> listing(std::string_view service, std::string_view path) const;
    // The ids under `id_member` of every attachment not DETACHED, all pages.
    Result<std::set<std::string, std::less<>>> attached(const std::string& path, std::string_view id_member) const;

    std::string tenancy_id_;
    std::string user_id_;
    std::string fingerprint_;
    std::string private_key_;
    std::string region_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry, the connection check and the live metrics of "oracle".
void register_oracle();

}  // namespace ovt::oracle

namespace ovt::json {

template <>
struct Record<oracle::OracleBucket> {
    using R = oracle::OracleBucket;
    static constexpr std::string_view name = "struct OracleBucket";
    static constexpr auto fields = std::tuple{field("name", &R::name)};
};

template <>
struct Record<oracle::OracleBucketDetails> {
    using R = oracle::OracleBucketDetails;
    static constexpr std::string_view name = "struct OracleBucketDetails";
    static constexpr auto fields = std::tuple{field("name", &R::name), field("approximateSize", &R::approximateSize)};
};

}  // namespace ovt::json
