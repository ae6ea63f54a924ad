/*
 * Declares the DigitalOcean reply types, the scanner, and the Record mappings through which
 * replies are decoded into those types. Each list type wraps the one array a v2 listing returns,
 * and each item keeps only the fields the scans judge or report. Every Record specialization maps
 * each member to the JSON key of the same name.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "net/http_client.hpp"
#include "providers/check_types.hpp"

// DigitalOcean: powered-off droplets, unattached volumes and floating IPs,
// load balancers without droplets, old snapshots and CDN endpoints of Spaces,
// read from typed replies of the v2 API with the account's token.
namespace ovt::digitalocean {

struct Region {
    std::string slug;
};
struct Droplet {
    // Zero until decoded; scan_droplets formats it as the finding id.
    std::uint64_t id = 0;
    std::string name;
    // Compared with "off" to find stopped droplets.
    std::string status;
    std::string size_slug;
    Region region;
};
struct Volume {
    std::string id;
    std::string name;
    Region region;
    // Empty means unattached; load balancers follow the same rule.
    std::vector<std::uint64_t> droplet_ids;
    // Priced at 0.1 per GB in scan_volumes.
    std::uint64_t size_gigabytes = 0;
};
struct LoadBalancer {
    std::string id;
    std::string name;
    Region region;
    std::vector<std::uint64_t> droplet_ids;
};
struct FloatingIp {
    std::string ip;
    std::optional<nlohmann::json> droplet;  // absent or null: not assigned
    Region region;
};
struct Snapshot {
    std::string id;
    std::string name;
    // Only the first entry is used; an empty list gives "global".
    std::vector<std::string> regions;
    std::uint64_t min_disk_size = 0;
    // Parsed by the edge time stamp helper; a snapshot whose text does not parse is never flagged.
    std::string created_at;
};
struct CdnEndpoint {
    std::string id;
    // Searched for kSpacesDomain as a substring, not matched as a whole host.
    std::string origin;
};
// Each list type holds the single array found under its key in a reply.
struct DropletList {
    std::vector<Droplet> droplets;
};
struct VolumeList {
    std::vector<Volume> volumes;
};
struct LoadBalancerList {
    std::vector<LoadBalancer> load_balancers;
};
struct FloatingIpList {
    std::vector<FloatingIp> floating_ips;
};
struct SnapshotList {
    std::vector<Snapshot> snapshots;
};
struct CdnEndpointList {
    std::vector<CdnEndpoint> endpoints;
};

// The domain under which Spaces buckets are addressed.
inline constexpr std::string_view kSpacesDomain = "digitaloceanspaces.com";

// Holds only the token, an HTTP client and the cancel flag; each scan makes one request and shares
// no state with the others.
class DigitalOceanScanner {
public:
    // The token is used exactly as given.
    explicit DigitalOceanScanner(std::string token, const std::atomic<bool>* cancel = nullptr);

    CheckOutcome scan_droplets() const;
    CheckOutcome scan_volumes() const;
    CheckOutcome scan_ips() const;
    CheckOutcome scan_load_balancers() const;
    CheckOutcome scan_snapshots() const;
    CheckOutcome scan_cdn_endpoints() const;

private:
    template <class L>
    Result<L> list(std::string_view path) const;

    std::string token_;
    net::HttpClient client_;
    // Not owned; when it is not null, the flag must outlive the scanner, since list passes it to
    // each request.
    const std::atomic<bool>* cancel_;
};

// True when the account request answers 2xx; false for any other status and
// for a request that could not be made.
bool check_auth(std::string_view token, const std::atomic<bool>* cancel = nullptr);

// The scan entry and the connection check of "digitalocean".
void register_digitalocean();

}  // namespace ovt::digitalocean

namespace ovt::json {

// Specializes Record for one type with its display name, sequence_form set, and the member-to-key
// tuple; R names the type in the field pointers.
#define OVT_DO_RECORD(T, NAME, ...)                                  \
    template <>                                                      \
    struct Record<digitalocean::T> {                                 \
        using R = digitalocean::T;                                   \
        static constexpr std::string_view name = NAME;               \
        static constexpr bool sequence_form = true;                  \
        static constexpr auto fields = std::tuple{__VA_ARGS__};      \
    };

OVT_DO_RECORD(Region, "struct Region", field("slug", &R::slug))
OVT_DO_RECORD(Droplet, "struct Droplet", field("id", &R::id), field("name", &R::name), field("status", &R::status),
              field("size_slug", &R::size_slug), field("region", &R::region))
OVT_DO_RECORD(Volume, "struct Volume", field("id", &R::id), field("name", &R::name), field("region", &R::region),
              field("droplet_ids", &R::droplet_ids), field("size_gigabytes", &R::size_gigabytes))
OVT_DO_RECORD(LoadBalancer, "struct LoadBalancer", field("id", &R::id), field("name", &R::name),
              field("region", &R::region), field("droplet_ids", &R::droplet_ids))
OVT_DO_RECORD(FloatingIp, "struct FloatingIp", field("ip", &R::ip), field("droplet", &R::droplet),
              field("region", &R::region))
OVT_DO_RECORD(Snapshot, "struct Snapshot", field("id", &R::id), field("name", &R::name), field("regions", &R::regions),
              field("min_disk_size", &R::min_disk_size), field("created_at", &R::created_at))
OVT_DO_RECORD(CdnEndpoint, "struct CdnEndpoint", field("id", &R::id), field("origin", &R::origin))
OVT_DO_RECORD(DropletList, "struct DropletList", field("droplets", &R::droplets))
OVT_DO_RECORD(VolumeList, "struct VolumeList", field("volumes", &R::volumes))
OVT_DO_RECORD(LoadBalancerList, "struct LoadBalancerList", field("load_balancers", &R::load_balancers))
OVT_DO_RECORD(FloatingIpList, "struct FloatingIpList", field("floating_ips", &R::floating_ips))
OVT_DO_RECORD(SnapshotList, "struct SnapshotList", field("snapshots", &R::snapshots))
OVT_DO_RECORD(CdnEndpointList, "struct CdnEndpointList", field("endpoints", &R::endpoints))

#undef OVT_DO_RECORD

}  // namespace ovt::json
