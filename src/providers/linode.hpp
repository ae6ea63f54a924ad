/*
 * Declares the records that Linode v4 listings decode into, a scanner whose seven checks each
 * return a CheckOutcome, and the json::Record bindings that map each record's JSON keys to its
 * members. Each listing body is read as a LinodeListResponse whose data array holds one record
 * type, and the private get template fetches a path and decodes it into such a type. Instances
 * carry nested specs and node balancer configs carry an optional node status, so those inner
 * records have bindings of their own. Optional members let a volume or address record be held
 * without an instance id.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "net/http_client.hpp"
#include "providers/check_types.hpp"

// Linode: stopped and oversized instances, unattached volumes and addresses,
// NodeBalancers without active backends, old private images and empty
// buckets, from the first page of each v4 listing.
namespace ovt::linode {

// Wraps one page of a listing; only its data array is bound, so other keys in the body have no
// member here.
template <class T>
struct LinodeListResponse {
    std::vector<T> data;
};
struct LinodeSpecs {
    std::uint64_t disk = 0;    // MB
    std::uint64_t memory = 0;  // MB
};
struct LinodeInstance {
    std::uint64_t id = 0;
    std::string label, status, region;
    LinodeSpecs specs;
};
struct LinodeVolume {
    std::uint64_t id = 0;
    std::string label;
    std::uint64_t size = 0;  // GB
    std::string region;
    std::optional<std::uint64_t> linode_id;
};
struct LinodeIp {
    std::string address, region;
    std::optional<std::uint64_t> linode_id;
    std::string type;
};
struct LinodeImage {
    std::string id, label;
    std::uint64_t size = 0;  // MB
    std::string created;
    bool is_public = false;
};
struct LinodeBucket {
    std::string label, region, created;
    std::uint64_t size = 0;
};
struct LinodeNodeBalancer {
    std::uint64_t id = 0;
    std::string label, region;
};
struct LinodeNodesStatus {
    std::uint64_t up = 0;
};
struct LinodeNodeBalancerConfig {
    std::optional<LinodeNodesStatus> nodes_status;
};
struct LinodeStatsData {
    std::vector<std::vector<double>> cpu;  // [time, percent] points
};
struct LinodeStats {
    LinodeStatsData data;
};

// Each scan method is const and returns its own CheckOutcome; the scanner keeps the token, the
// endpoint name, an HTTP client and the cancel flag across them.
class LinodeScanner {
public:
    // The token is sent exactly as given; `endpoint` names the base address.
    explicit LinodeScanner(std::string token, const std::atomic<bool>* cancel = nullptr,
                           std::string endpoint = "linode");

    CheckOutcome scan_instances() const;
    CheckOutcome scan_volumes() const;
    CheckOutcome scan_ips() const;
    CheckOutcome scan_nodebalancers() const;
    CheckOutcome scan_snapshots() const;
    CheckOutcome scan_oversized_instances() const;
    CheckOutcome scan_buckets() const;

private:
    // Fetches one path and decodes the reply into L; a failure is carried in the Result.
    template <class L>
    Result<L> get(std::string_view path) const;

    std::string token_;
    std::string endpoint_;
    net::HttpClient client_;
    // May be null, as the constructor's default gives; the scanner does not own the flag, so the
    // flag must outlive it.
    const std::atomic<bool>* cancel_;
};

// The scan entry and the connection check of "linode".
void register_linode();

}  // namespace ovt::linode

namespace ovt::json {

// Specializes json::Record for one Linode type: name is "struct " plus the stringized type name,
// and fields pairs each JSON key with the member it fills, in the order given.
#define OVT_LINODE_RECORD(T, ...)                                \
    template <>                                                  \
    struct Record<linode::T> {                                   \
        using R = linode::T;                                     \
        static constexpr std::string_view name = "struct " #T;   \
        static constexpr bool sequence_form = true;              \
        static constexpr auto fields = std::tuple{__VA_ARGS__};  \
    };

OVT_LINODE_RECORD(LinodeSpecs, field("disk", &R::disk), field("memory", &R::memory))
OVT_LINODE_RECORD(LinodeInstance, field("id", &R::id), field("label", &R::label), field("status", &R::status),
                  field("region", &R::region), field("specs", &R::specs))
OVT_LINODE_RECORD(LinodeVolume, field("id", &R::id), field("label", &R::label), field("size", &R::size),
                  field("region", &R::region), field("linode_id", &R::linode_id))
OVT_LINODE_RECORD(LinodeIp, field("address", &R::address), field("region", &R::region),
                  field("linode_id", &R::linode_id), field("type", &R::type))
OVT_LINODE_RECORD(LinodeImage, field("id", &R::id), field("label", &R::label), field("size", &R::size),
                  field("created", &R::created), field("is_public", &R::is_public))
OVT_LINODE_RECORD(LinodeBucket, field("label", &R::label), field("region", &R::region), field("created", &R::created),
                  field("size", &R::size))
OVT_LINODE_RECORD(LinodeNodeBalancer, field("id", &R::id), field("label", &R::label), field("region", &R::region))
OVT_LINODE_RECORD(LinodeNodesStatus, field("up", &R::up))
OVT_LINODE_RECORD(LinodeNodeBalancerConfig, field("nodes_status", &R::nodes_status))
OVT_LINODE_RECORD(LinodeStatsData, field("cpu", &R::cpu))
OVT_LINODE_RECORD(LinodeStats, field("data", &R::data))

#undef OVT_LINODE_RECORD

template <class T>
struct Record<linode::LinodeListResponse<T>> {
    using R = linode::LinodeListResponse<T>;
    // Every list response shares this one name whatever T is; only the data array is bound.
    static constexpr std::string_view name = "struct LinodeListResponse";
    static constexpr bool sequence_form = true;
    static constexpr auto fields = std::tuple{field("data", &R::data)};
};

}  // namespace ovt::json
