/*
 * Declares the Vultr v2 listing shapes and the scanner that reads them. Each struct mirrors the
 * JSON members it needs, and each *List wraps the top-level array of one listing. The json::Record
 * specializations at the end map every JSON key to its member, and VultrScanner::list decodes
 * replies through them. VultrScanner itself holds only the token, its HTTP client and a borrowed
 * cancel flag.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "net/http_client.hpp"
#include "providers/check_types.hpp"

// Vultr: stopped instances, unattached block storage, completed snapshots,
// unassigned reserved IPs, load balancers without instances and object-storage
// subscriptions, from the first page of each v2 listing.
namespace ovt::vultr {

struct VultrInstance {
    std::string id, label, status, region;
};
struct VultrBlock {
    std::string id, label;
    // Whole gigabytes as reported; the block cost is derived from it.
    std::uint64_t size_gb = 0;
    // Empty means the block is not attached, which is what the block scan reports.
    std::string attached_to_instance;
};
struct VultrSnapshot {
    std::string id, description;
    std::uint64_t size = 0;  // bytes
    std::string status;
};
struct VultrReservedIp {
    std::string id, ip_type, instance_id;
};
struct VultrLoadBalancer {
    std::string id, label, region;
    // Ids of attached instances. An empty list makes the balancer a finding.
    std::vector<std::string> instances;
};
struct VultrObjectStorage {
    std::string id, label, s3_hostname;
};
struct VultrInstanceList {
    std::vector<VultrInstance> instances;
};
struct VultrBlockList {
    std::vector<VultrBlock> blocks;
};
struct VultrSnapshotList {
    std::vector<VultrSnapshot> snapshots;
};
struct VultrReservedIpList {
    std::vector<VultrReservedIp> reserved_ips;
};
struct VultrLoadBalancerList {
    std::vector<VultrLoadBalancer> load_balancers;
};
struct VultrObjectStorageList {
    std::vector<VultrObjectStorage> object_storages;
};

// All scans are const and share one client, so a single scanner can run every check in turn.
class VultrScanner {
public:
    // The token is sent exactly as given.
    explicit VultrScanner(std::string token, const std::atomic<bool>* cancel = nullptr);

    CheckOutcome scan_instances() const;
    CheckOutcome scan_blocks() const;
    CheckOutcome scan_snapshots() const;
    CheckOutcome scan_ips() const;
    CheckOutcome scan_load_balancers() const;
    CheckOutcome scan_object_storage() const;

private:
    // L must have a json::Record specialization below, and only the *List types are used with it.
    template <class L>
    Result<L> list(std::string_view path) const;

    std::string token_;
    net::HttpClient client_;
    // Borrowed, may be null; the scanner never owns it.
    const std::atomic<bool>* cancel_;
};

// The scan entry and the connection check of "vultr".
void register_vultr();

}  // namespace ovt::vultr

namespace ovt::json {

// Generates a Record specialization for vultr::T. The alias R lets each field pointer be written
// as &R::member, the name is "struct T", and fields holds the field descriptors in a tuple.
#define OVT_VULTR_RECORD(T, ...)                                 \
    template <>                                                  \
    struct Record<vultr::T> {                                    \
        using R = vultr::T;                                      \
        static constexpr std::string_view name = "struct " #T;   \
        static constexpr auto fields = std::tuple{__VA_ARGS__};  \
    };

// Each quoted key must match the JSON member name exactly. A member that is not listed here is not
// read.
OVT_VULTR_RECORD(VultrInstance, field("id", &R::id), field("label", &R::label), field("status", &R::status),
                 field("region", &R::region))
OVT_VULTR_RECORD(VultrBlock, field("id", &R::id), field("label", &R::label), field("size_gb", &R::size_gb),
                 field("attached_to_instance", &R::attached_to_instance))
OVT_VULTR_RECORD(VultrSnapshot, field("id", &R::id), field("description", &R::description), field("size", &R::size),
                 field("status", &R::status))
OVT_VULTR_RECORD(VultrReservedIp, field("id", &R::id), field("ip_type", &R::ip_type),
                 field("instance_id", &R::instance_id))
OVT_VULTR_RECORD(VultrLoadBalancer, field("id", &R::id), field("label", &R::label), field("region", &R::region),
                 field("instances", &R::instances))
OVT_VULTR_RECORD(VultrObjectStorage, field("id", &R::id), field("label", &R::label),
                 field("s3_hostname", &R::s3_hostname))
OVT_VULTR_RECORD(VultrInstanceList, field("instances", &R::instances))
OVT_VULTR_RECORD(VultrBlockList, field("blocks", &R::blocks))
OVT_VULTR_RECORD(VultrSnapshotList, field("snapshots", &R::snapshots))
OVT_VULTR_RECORD(VultrReservedIpList, field("reserved_ips", &R::reserved_ips))
OVT_VULTR_RECORD(VultrLoadBalancerList, field("load_balancers", &R::load_balancers))
OVT_VULTR_RECORD(VultrObjectStorageList, field("object_storages", &R::object_storages))

#undef OVT_VULTR_RECORD

}  // namespace ovt::json
