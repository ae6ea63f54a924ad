/*
 * Turns typed v2 API listings into waste findings. Each scan makes one bearer-token GET through
 * list, which decodes the reply into a list type. It keeps the entries that match one rule and
 * prices each at a flat rate or a per-gigabyte rate. scan_account runs the six scans under their
 * check ids, check_connection queries the account address, and register_digitalocean installs
 * both, with the droplet and volume scans as live metrics.
 */
#include "providers/digitalocean.hpp"

#include <chrono>
#include <fmt/format.h>

#include "providers/edge_common.hpp"
#include "providers/registry.hpp"
#include "proxy/connection_test.hpp"

namespace ovt::digitalocean {

namespace {

constexpr std::string_view kEndpoint = "digitalocean";
// Thirty days: 30 × 86400 = 2,592,000 seconds.
constexpr std::int64_t kSnapshotAgeSeconds = 30 * 86400;

// The provider is always "DigitalOcean"; the action is "DELETE" unless the caller names another,
// as the CDN scan does with "REVIEW".
models::WastedResource finding(std::string id, std::string region, std::string type, std::string details, double cost,
                               std::string action = "DELETE") {
    return {std::move(id), "DigitalOcean", std::move(region), std::move(type), std::move(details), cost,
            std::move(action)};
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

DigitalOceanScanner::DigitalOceanScanner(std::string token, const std::atomic<bool>* cancel)
    : token_(std::move(token)), client_(providers::edge::make_client()), cancel_(cancel) {}

// The edge helper resolves kEndpoint, adds the path and token, and decodes the reply into L; any
// failure comes back as the error.
template <class L>
Result<L> DigitalOceanScanner::list(std::string_view path) const {
    return providers::edge::get_endpoint_record<L>(client_, kEndpoint, path, token_, cancel_);
}

CheckOutcome DigitalOceanScanner::scan_droplets() const {
    auto reply = list<DropletList>("/v2/droplets");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    // Only a status of exactly "off" counts; the numeric id is formatted as text for the finding.
    for (const auto& d : reply->droplets)
        if (d.status == "off")
            out.push_back(finding(fmt::format("{}", d.id), d.region.slug, "Droplet",
                                  fmt::format("Stopped Droplet: {} ({})", d.name, d.size_slug), 5.0));
    return out;
}

CheckOutcome DigitalOceanScanner::scan_volumes() const {
    auto reply = list<VolumeList>("/v2/volumes");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    // An empty droplet_ids list means no droplet holds the volume; the cost is 0.1 per GB, so 250
    // GB gives 25.0.
    for (const auto& v : reply->volumes)
        if (v.droplet_ids.empty())
            out.push_back(finding(v.id, v.region.slug, "Volume",
                                  fmt::format("Unattached Volume ({} GB)", v.size_gigabytes),
                                  static_cast<double>(v.size_gigabytes) * 0.1));
    return out;
}

CheckOutcome DigitalOceanScanner::scan_ips() const {
    auto reply = list<FloatingIpList>("/v2/floating_ips");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    for (const auto& ip : reply->floating_ips)
        if (!ip.droplet) out.push_back(finding(ip.ip, ip.region.slug, "Floating IP", "Unassigned Floating IP", 4.0));
    return out;
}

CheckOutcome DigitalOceanScanner::scan_load_balancers() const {
    auto reply = list<LoadBalancerList>("/v2/load_balancers");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    for (const auto& lb : reply->load_balancers)
        if (lb.droplet_ids.empty())
            out.push_back(finding(lb.id, lb.region.slug, "Load Balancer",
                                  fmt::format("No attached droplets: {}", lb.name), 12.0));
    return out;
}

CheckOutcome DigitalOceanScanner::scan_snapshots() const {
    // Only this one request is made, so at most the first 200 snapshots are examined.
    auto reply = list<SnapshotList>("/v2/snapshots?page=1&per_page=200");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    // A snapshot created 31 days ago falls before the cutoff and is flagged; one created 29 days
    // ago is not.
    const std::int64_t cutoff = now_seconds() - kSnapshotAgeSeconds;
    for (const auto& s : reply->snapshots) {
        const auto created = providers::edge::parse_timestamp(s.created_at);
        // Time stamps that do not parse are skipped rather than flagged, as are those at or after
        // the cutoff.
        if (!created || *created >= cutoff) continue;
        // The first listed region names the finding, or "global" when the list is empty; the cost
        // is 0.05 per GB of min_disk_size, so 40 GB gives 2.0.
        out.push_back(finding(s.id, s.regions.empty() ? "global" : s.regions.front(), "Snapshot",
                              fmt::format("Old Snapshot ({} GB)", s.min_disk_size),
                              static_cast<double>(s.min_disk_size) * 0.05));
    }
    return out;
}

CheckOutcome DigitalOceanScanner::scan_cdn_endpoints() const {
    auto reply = list<CdnEndpointList>("/v2/cdn/endpoints");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    // Any endpoint whose origin contains the Spaces domain is reported for review at 5.0, without
    // checking whether it is used.
    for (const auto& e : reply->endpoints)
        if (e.origin.find(kSpacesDomain) != std::string::npos)
            out.push_back(finding(e.id, "global", "Space (CDN)",
                                  fmt::format("Active CDN Endpoint for Space: {}", e.origin), 5.0, "REVIEW"));
    return out;
}

bool check_auth(std::string_view token, const std::atomic<bool>* cancel) {
    auto base = providers::edge::base_url(kEndpoint);
    // An unresolved base address counts as failed auth, and no request is made.
    if (!base) return false;
    auto reply = providers::edge::bearer_get(providers::edge::make_client(), *base + "/v2/account", token, cancel);
    return reply && reply->ok();
}

namespace {

// The checks run in this order, each with its id and progress text; the scanner gets no cancel
// flag.
void scan_account(scan::StoredAccountScan& account) {
    // The stored credential text is the token, unchanged.
    const DigitalOceanScanner scanner(account.account().credentials);
    account.check("dig_droplet_idle", "DigitalOcean {}: Scanning Droplets...", [&] { return scanner.scan_droplets(); });
    account.check("dig_vol_unused", "DigitalOcean {}: Checking Volumes...", [&] { return scanner.scan_volumes(); });
    account.check("dig_ip_unused", "DigitalOcean {}: Checking Floating IPs...", [&] { return scanner.scan_ips(); });
    account.check("dig_lb_idle", "DigitalOcean {}: Checking Load Balancers...",
                  [&] { return scanner.scan_load_balancers(); });
    account.check("dig_snap_old", "DigitalOcean {}: Checking Snapshots...", [&] { return scanner.scan_snapshots(); });
    account.check("dig_spaces_unused", "DigitalOcean {}: Analyzing Spaces (CDN)...",
                  [&] { return scanner.scan_cdn_endpoints(); });
}

// Only pass or fail is returned; the reason a request failed is not reported.
ConnectionCheckOutcome check_connection(const ConnectionCheckInput& input) {
    if (check_auth(input.credentials, input.cancel))
        return ConnectionCheckOutcome::success("DigitalOcean Connection Successful!");
    return ConnectionCheckOutcome::failure("DigitalOcean Auth Failed");
}

}  // namespace

void register_digitalocean() {
    // Live metrics build a scanner from the "token" credential field and reuse the droplet and
    // volume scans.
    providers::register_live_metrics(
        "digitalocean", providers::edge::token_live_operations<DigitalOceanScanner>("token", &DigitalOceanScanner::scan_droplets, &DigitalOceanScanner::scan_volumes));
    scan::register_provider_scan("digitalocean", scan_account);
    register_connection_check("digitalocean", check_connection);
}

}  // namespace ovt::digitalocean
