/*
 * Scans a Linode account through the v4 API for stopped and oversized instances, unattached
 * volumes, unassigned IPv4 addresses, NodeBalancers without live backends, old private images and
 * empty buckets. Every request goes through the get template. It passes the token, endpoint and
 * cancel flag to one edge helper and decodes the reply into a typed record. scan_account runs
 * seven checks in a fixed order, using the stored credential as the token. check_connection
 * accepts either a "token" member or trimmed text and probes with the instance listing.
 */
#include "providers/linode.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

#include "providers/edge_common.hpp"
#include "providers/registry.hpp"
#include "proxy/connection_test.hpp"
#include "util/text.hpp"

namespace ovt::linode {

namespace {

// 30 days at 86400 seconds each is 2,592,000 seconds.
constexpr std::int64_t kImageAgeSeconds = 30 * 86400;
// Instances with less than 4096 MB of memory are never judged oversized.
constexpr std::uint64_t kOversizedMemoryMb = 4096;
// Mean CPU percentage below which a large running instance counts as idle.
constexpr double kIdleCpuPercent = 2.0;

// The action is "DELETE" unless one is given; the oversized check passes "RIGHTSIZE".
models::WastedResource finding(std::string id, std::string region, std::string type, std::string details, double cost,
                               std::string action = "DELETE") {
    return {std::move(id), "Linode", std::move(region), std::move(type), std::move(details), cost, std::move(action)};
}

}  // namespace

LinodeScanner::LinodeScanner(std::string token, const std::atomic<bool>* cancel, std::string endpoint)
    : token_(std::move(token)), endpoint_(std::move(endpoint)), client_(providers::edge::make_client()),
      cancel_(cancel) {}

template <class L>
Result<L> LinodeScanner::get(std::string_view path) const {
    return providers::edge::get_endpoint_record<L>(client_, endpoint_, path, token_, cancel_);
}

CheckOutcome LinodeScanner::scan_instances() const {
    auto reply = get<LinodeListResponse<LinodeInstance>>("/v4/linode/instances");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    // Only the status "offline" counts as stopped. Cost is 5.0 per GB of memory, so 8192 MB gives
    // 40.0.
    for (const auto& i : reply->data)
        if (i.status == "offline")
            out.push_back(finding(fmt::format("{}", i.id), i.region, "Linode Instance", fmt::format("Stopped: {}", i.label),
                                  static_cast<double>(i.specs.memory) / 1024.0 * 5.0));
    return out;
}

CheckOutcome LinodeScanner::scan_volumes() const {
    auto reply = get<LinodeListResponse<LinodeVolume>>("/v4/volumes");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    // A volume with no linode_id is unattached. Cost is 0.1 per GB, so 50 GB gives 5.0.
    for (const auto& v : reply->data)
        if (!v.linode_id)
            out.push_back(finding(fmt::format("{}", v.id), v.region, "Volume",
                                  fmt::format("Unattached: {} ({}GB)", v.label, v.size),
                                  static_cast<double>(v.size) * 0.1));
    return out;
}

CheckOutcome LinodeScanner::scan_ips() const {
    auto reply = get<LinodeListResponse<LinodeIp>>("/v4/networking/ips");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    // Only unassigned entries of type "ipv4" are reported, so IPv6 entries never produce a
    // finding.
    for (const auto& ip : reply->data)
        if (!ip.linode_id && ip.type == "ipv4")
            out.push_back(finding(ip.address, ip.region, "Reserved IP", "Unassigned Public IP", 2.0));
    return out;
}

CheckOutcome LinodeScanner::scan_nodebalancers() const {
    auto reply = get<LinodeListResponse<LinodeNodeBalancer>>("/v4/nodebalancers");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    for (const auto& nb : reply->data) {
        auto configs =
            get<LinodeListResponse<LinodeNodeBalancerConfig>>(fmt::format("/v4/nodebalancers/{}/configs", nb.id));
        // Configurations that could not be read say nothing about the backends: no finding.
        if (!configs) continue;
        // A balancer is active when any config reports at least one node up. One with no configs,
        // or none with nodes_status, is reported, since any_of over nothing is false.
        const bool active = std::any_of(configs->data.begin(), configs->data.end(),
                                        [](const auto& c) { return c.nodes_status && c.nodes_status->up > 0; });
        if (!active)
            out.push_back(finding(fmt::format("{}", nb.id), nb.region, "NodeBalancer",
                                  fmt::format("No active backends: {}", nb.label), 20.0));
    }
    return out;
}

CheckOutcome LinodeScanner::scan_snapshots() const {
    auto reply = get<LinodeListResponse<LinodeImage>>("/v4/images?is_public=false");
    if (!reply) return fail(reply.error());
    // The cutoff is taken once, so every image is judged against the same moment.
    const std::int64_t cutoff =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
        kImageAgeSeconds;
    std::vector<models::WastedResource> out;
    for (const auto& image : reply->data) {
        // Public images are passed over even though the query already asks for private ones.
        if (image.is_public) continue;
        const auto created = providers::edge::parse_timestamp(image.created);
        // An image whose date does not parse is skipped, and one created at or after the cutoff is
        // too new.
        if (!created || *created >= cutoff) continue;
        // The size is divided by 1024 and raised to at least 1 before the 0.1 rate, so 512 gives
        // 0.1 and 4096 gives 0.4.
        out.push_back(finding(image.id, "global", "Snapshot", fmt::format("Old private image: {}", image.label),
                              std::max(static_cast<double>(image.size) / 1024.0, 1.0) * 0.1));
    }
    return out;
}

CheckOutcome LinodeScanner::scan_oversized_instances() const {
    auto reply = get<LinodeListResponse<LinodeInstance>>("/v4/linode/instances");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    for (const auto& i : reply->data) {
        if (i.status != "running" || i.specs.memory < kOversizedMemoryMb) continue;
        // Statistics that cannot be read give no finding.
        auto stats = get<LinodeStats>(fmt::format("/v4/linode/instances/{}/stats", i.id));
        if (!stats) continue;
        double sum = 0.0;
        std::size_t samples = 0;
        // Each point's second element is the CPU value. Shorter points are skipped, and with no
        // usable point the instance gives no finding.
        for (const auto& point : stats->data.cpu) {
            if (point.size() < 2) continue;
            sum += point[1];
            ++samples;
        }
        if (samples == 0) continue;
        const double mean = sum / static_cast<double>(samples);
        if (mean >= kIdleCpuPercent) continue;
        // The saving is 4.0 per GB of memory with a floor of 8.0, so 4096 MB gives 16.0.
        out.push_back(finding(fmt::format("{}", i.id), i.region, "Linode Instance",
                              fmt::format("Likely oversized: {} (avg CPU {:.2f}%)", i.label, mean),
                              std::max(static_cast<double>(i.specs.memory) / 1024.0 * 4.0, 8.0), "RIGHTSIZE"));
    }
    return out;
}

CheckOutcome LinodeScanner::scan_buckets() const {
    auto reply = get<LinodeListResponse<LinodeBucket>>("/v4/object-storage/buckets");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    // Only a bucket whose size is exactly zero counts as empty, at a flat 5.0.
    for (const auto& b : reply->data)
        if (b.size == 0) out.push_back(finding(b.label, b.region, "Object Storage", "Empty Bucket", 5.0));
    return out;
}

namespace {

void scan_account(scan::StoredAccountScan& account) {
    // The stored credential text is the token, unchanged.
    const LinodeScanner scanner(account.account().credentials);
    // One scanner serves all seven checks, which are given in this order, each calling one scan.
    account.check("lin_linode_idle", "Linode {}: Scanning Instances...", [&] { return scanner.scan_instances(); });
    account.check("lin_vol_unused", "Linode {}: Checking Volumes...", [&] { return scanner.scan_volumes(); });
    account.check("lin_ip_unused", "Linode {}: Checking Reserved IPs...", [&] { return scanner.scan_ips(); });
    account.check("lin_nodebal_unused", "Linode {}: Checking NodeBalancers...",
                  [&] { return scanner.scan_nodebalancers(); });
    account.check("lin_snap_old", "Linode {}: Checking Snapshots...", [&] { return scanner.scan_snapshots(); });
    account.check("lin_oversized", "Linode {}: Finding Oversized Instances...",
                  [&] { return scanner.scan_oversized_instances(); });
    account.check("lin_obj_unused", "Linode {}: Checking Object Storage...", [&] { return scanner.scan_buckets(); });
}

ConnectionCheckOutcome check_connection(const ConnectionCheckInput& input) {
    bool parsed = false;
    std::string token = providers::edge::credential_member(input.credentials, "token", &parsed);
    // When no fields parse, the whole trimmed text is the token.
    if (!parsed) token = text::trim(input.credentials);
    const LinodeScanner scanner(std::move(token), input.cancel);
    // A refused token is a failed listing, so it fails the test.
    if (auto probe = scanner.scan_instances(); !probe)
        return ConnectionCheckOutcome::failure(fmt::format("Linode Auth Failed: {}", probe.error()));
    return ConnectionCheckOutcome::success("Linode Connection Successful!");
}

}  // namespace

void register_linode() {
    // Live metrics read the "token" member and run only the instance and volume scans.
    providers::register_live_metrics(
        "linode", providers::edge::token_live_operations<LinodeScanner>("token", &LinodeScanner::scan_instances, &LinodeScanner::scan_volumes));
    scan::register_provider_scan("linode", scan_account);
    register_connection_check("linode", check_connection);
}

}  // namespace ovt::linode
