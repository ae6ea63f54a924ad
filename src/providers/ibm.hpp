#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "net/http_client.hpp"
#include "providers/rest_common.hpp"

// IBM Cloud: an IAM token for every operation, then the regional VPC API
// (stopped instances, unattached volumes, unbound floating IPs, load
// balancers without pools, old snapshots) and Cloud Object Storage (empty
// buckets, buckets without a lifecycle configuration), the latter tried with
// each candidate service-instance id in turn.
namespace ovt::ibm {

struct IbmTokenResponse {
    std::string access_token;
};
struct IbmNic {
    std::optional<std::string> primary_ipv4_address;
};
struct IbmInstance {
    std::string id, name, status;
    std::optional<IbmNic> primary_network_interface;
};
struct IbmInstanceList {
    std::vector<IbmInstance> instances;
};
struct IbmVolumeProfile {
    std::optional<std::string> name;
};
struct IbmVolume {
    std::string id, name, status;
    std::optional<std::uint64_t> capacity;  // GB
    std::optional<IbmVolumeProfile> profile;
    std::optional<std::string> attachment_state;
    std::optional<std::vector<nlohmann::json>> volume_attachments;
};
struct IbmVolumeList {
    std::vector<IbmVolume> volumes;
};
struct IbmFloatingIp {
    std::string id, address, status;
    std::optional<nlohmann::json> target;
};
struct IbmFloatingIpList {
    std::vector<IbmFloatingIp> floating_ips;
};
struct IbmLoadBalancer {
    std::string id, name;
    std::optional<std::vector<nlohmann::json>> pools;
    std::optional<std::string> provisioning_status;
};
struct IbmLoadBalancerList {
    std::vector<IbmLoadBalancer> load_balancers;
};
struct IbmSnapshot {
    std::string id, name;
    std::optional<std::string> created_at;
};
struct IbmSnapshotList {
    std::vector<IbmSnapshot> snapshots;
};

// A service-instance id to send as "ibm-service-instance-id"; none: no header.
using CosCandidate = std::optional<std::string>;

struct CosCandidates {
    std::vector<CosCandidate> candidates;  // configured id, no header, discovered ids
    std::uint64_t discovered = 0;
};

// The reply that ended a candidate loop.
struct CosAnswer {
    int status = 0;
    std::string body;
    CosCandidate candidate;
};

class IbmScanner {
public:
    // Texts trimmed; a blank region is "us-south"; a blank object-storage
    // endpoint is the region's public one; a blank service-instance id is none.
    IbmScanner(std::string_view api_key, std::string_view region, std::optional<std::string_view> cos_endpoint,
               std::optional<std::string_view> cos_service_instance_id, const std::atomic<bool>* cancel = nullptr);

    const std::string& region() const { return region_; }
    const std::string& cos_endpoint() const { return cos_endpoint_; }
    const std::optional<std::string>& cos_service_instance_id() const { return cos_service_instance_id_; }

    Result<std::string> get_token() const;
    // Appends the trimmed value once (first-seen order, exact comparison).
    static void push_unique_string(std::vector<std::string>& list, std::set<std::string, std::less<>>& seen,
                                   std::string_view value);

    Result<providers::Findings> scan_instances() const;
    Result<providers::Findings> scan_block_storage() const;
    Result<providers::Findings> scan_floating_ips() const;
    Result<providers::Findings> scan_load_balancers() const;
    Result<providers::Findings> scan_snapshots() const;
    Result<providers::Findings> scan_cos() const;

    // Object storage.
    static bool is_cos_resource_instance(const nlohmann::json& record);
    static std::optional<std::string> extract_resource_guid_from_id(std::string_view id);
    std::vector<std::string> discover_cos_service_instance_ids(std::string_view token) const;
    CosCandidates resolve_cos_service_instance_candidates(std::string_view token) const;
    net::Request cos_request(std::string_view token, const std::string& url, const CosCandidate& candidate) const;
    std::optional<CosAnswer> cos_get_text_with_candidates(std::string_view token, const std::string& url,
                                                          const std::vector<CosCandidate>& candidates) const;
    // One line on the object storage's reachability; fails only without a token.
    Result<std::string> check_cos_access_summary() const;
    // Present and true: empty; present and false: not empty; none: undecided.
    static std::optional<bool> cos_is_empty_bucket(std::string_view body);
    static bool cos_lifecycle_missing(int status, std::string_view body);

private:
    template <class L>
    Result<L> vpc_list(std::string_view collection) const;
    std::string candidate_label(const CosCandidate& candidate) const;

    std::string api_key_;
    std::string region_;
    std::string cos_endpoint_;
    std::string cos_endpoint_error_;  // why no request may go to the object-storage endpoint
    std::optional<std::string> cos_service_instance_id_;
    net::HttpClient client_;
    const std::atomic<bool>* cancel_;
};

// The scan entry, the connection check and the live metrics of "ibm".
void register_ibm();

}  // namespace ovt::ibm

namespace ovt::json {

#define OVT_IBM_RECORD(T, ...)                                  \
    template <>                                                 \
    struct Record<ibm::T> {                                     \
        using R = ibm::T;                                       \
        static constexpr std::string_view name = "struct " #T;  \
        static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    };

OVT_IBM_RECORD(IbmTokenResponse, field("access_token", &R::access_token))
OVT_IBM_RECORD(IbmNic, field("primary_ipv4_address", &R::primary_ipv4_address))
OVT_IBM_RECORD(IbmInstance, field("id", &R::id), field("name", &R::name), field("status", &R::status),
               field("primary_network_interface", &R::primary_network_interface))
OVT_IBM_RECORD(IbmInstanceList, field("instances", &R::instances))
OVT_IBM_RECORD(IbmVolumeProfile, field("name", &R::name))
OVT_IBM_RECORD(IbmVolume, field("id", &R::id), field("name", &R::name), field("status", &R::status),
               field("capacity", &R::capacity), field("profile", &R::profile),
               field("attachment_state", &R::attachment_state), field("volume_attachments", &R::volume_attachments))
OVT_IBM_RECORD(IbmVolumeList, field("volumes", &R::volumes))
OVT_IBM_RECORD(IbmFloatingIp, field("id", &R::id), field("address", &R::address), field("status", &R::status),
               field("target", &R::target))
OVT_IBM_RECORD(IbmFloatingIpList, field("floating_ips", &R::floating_ips))
OVT_IBM_RECORD(IbmLoadBalancer, field("id", &R::id), field("name", &R::name), field("pools", &R::pools),
               field("provisioning_status", &R::provisioning_status))
OVT_IBM_RECORD(IbmLoadBalancerList, field("load_balancers", &R::load_balancers))
OVT_IBM_RECORD(IbmSnapshot, field("id", &R::id), field("name", &R::name), field("created_at", &R::created_at))
OVT_IBM_RECORD(IbmSnapshotList, field("snapshots", &R::snapshots))

#undef OVT_IBM_RECORD

}  // namespace ovt::json
