/*
 * Scans a Vultr account for unused resources with one bearer-token GET per v2 listing. list<L>()
 * fetches a path of the "vultr" endpoint through the edge helper and decodes it into the matching
 * record type from vultr.hpp. Each scan_ method filters the decoded entries and maps them to
 * WastedResource findings with a flat or size-based cost. The scan entry, the connection test and
 * the live metrics are registered separately in register_vultr.
 */
#include "providers/vultr.hpp"

#include <fmt/format.h>

#include "providers/edge_common.hpp"
#include "providers/registry.hpp"
#include "proxy/connection_test.hpp"
#include "util/text.hpp"

namespace ovt::vultr {

namespace {

constexpr std::string_view kEndpoint = "vultr";
// 2^30 bytes, for converting snapshot sizes given in bytes.
constexpr double kGibibyte = 1024.0 * 1024.0 * 1024.0;

// Fills the provider as "Vultr". The suggested action defaults to "DELETE" unless a caller passes
// another one.
models::WastedResource finding(std::string id, std::string region, std::string type, std::string details, double cost,
                               std::string action = "DELETE") {
    return {std::move(id), "Vultr", std::move(region), std::move(type), std::move(details), cost, std::move(action)};
}

}  // namespace

VultrScanner::VultrScanner(std::string token, const std::atomic<bool>* cancel)
    : token_(std::move(token)), client_(providers::edge::make_client()), cancel_(cancel) {}

template <class L>
Result<L> VultrScanner::list(std::string_view path) const {
    // Decoding is driven by the json::Record specialization of L. A listing whose shape does not
    // match fails the whole check.
    return providers::edge::get_endpoint_record<L>(client_, kEndpoint, path, token_, cancel_);
}

CheckOutcome VultrScanner::scan_instances() const {
    // Each instance whose status is exactly "stopped" is kept, at a flat 5.0.
    auto reply = list<VultrInstanceList>("/v2/instances");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    for (const auto& i : reply->instances)
        if (i.status == "stopped")
            out.push_back(finding(i.id, i.region, "VPS Instance", fmt::format("Stopped: {}", i.label), 5.0));
    return out;
}

CheckOutcome VultrScanner::scan_blocks() const {
    auto reply = list<VultrBlockList>("/v2/blocks");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    for (const auto& b : reply->blocks)
        if (b.attached_to_instance.empty())
            out.push_back(finding(b.id, "Global", "Block Storage", fmt::format("Unattached: {} ({}GB)", b.label, b.size_gb),
                                  static_cast<double>(b.size_gb) * 0.1));
    return out;
}

CheckOutcome VultrScanner::scan_snapshots() const {
    auto reply = list<VultrSnapshotList>("/v2/snapshots");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    for (const auto& s : reply->snapshots)
        if (s.status == "complete")
            out.push_back(finding(s.id, "Global", "Snapshot",
                                  fmt::format("Old Snapshot: {} ({}GB)", s.description, s.size >> 30),
                                  static_cast<double>(s.size) / kGibibyte * 0.05));
    return out;
}

CheckOutcome VultrScanner::scan_ips() const {
    auto reply = list<VultrReservedIpList>("/v2/reserved-ips");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    for (const auto& ip : reply->reserved_ips)
        if (ip.instance_id.empty()) out.push_back(finding(ip.id, "Global", "Reserved IP", "Unassigned IP", 3.0));
    return out;
}

CheckOutcome VultrScanner::scan_load_balancers() const {
    auto reply = list<VultrLoadBalancerList>("/v2/load-balancers");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    for (const auto& lb : reply->load_balancers)
        if (lb.instances.empty())
            out.push_back(finding(lb.id, lb.region, "Load Balancer", fmt::format("No attached instances: {}", lb.label),
                                  10.0));
    return out;
}

CheckOutcome VultrScanner::scan_object_storage() const {
    auto reply = list<VultrObjectStorageList>("/v2/object-storage");
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    for (const auto& o : reply->object_storages)
        out.push_back(finding(o.id, "Global", "Object Storage", fmt::format("Subscription: {}", o.label), 5.0, "REVIEW"));
    return out;
}

namespace {

// Each check runs through account.check with its own id and progress text. No cancel flag is
// passed to the scanner.
void scan_account(scan::StoredAccountScan& account) {
    // The stored credential text is the token, unchanged.
    const VultrScanner scanner(account.account().credentials);
    account.check("vultr_vps_idle", "Vultr {}: Scanning Instances...", [&] { return scanner.scan_instances(); });
    account.check("vultr_blk_unused", "Vultr {}: Checking Block Storage...", [&] { return scanner.scan_blocks(); });
    account.check("vultr_snap_old", "Vultr {}: Checking Snapshots...", [&] { return scanner.scan_snapshots(); });
    account.check("vultr_ip_unused", "Vultr {}: Checking Reserved IPs...", [&] { return scanner.scan_ips(); });
    account.check("vultr_lb_idle", "Vultr {}: Checking Load Balancers...", [&] { return scanner.scan_load_balancers(); });
    account.check("vultr_obj_unused", "Vultr {}: Analyzing Object Storage...",
                  [&] { return scanner.scan_object_storage(); });
}

ConnectionCheckOutcome check_connection(const ConnectionCheckInput& input) {
    bool parsed = false;
    // JSON credentials with an "api_key" member supply the token. Text that does not parse is used
    // trimmed as the token itself.
    std::string token = providers::edge::credential_member(input.credentials, "api_key", &parsed);
    if (!parsed) token = text::trim(input.credentials);
    const VultrScanner scanner(std::move(token), input.cancel);
    // A refused token is a failed listing, so it fails the test.
    if (auto probe = scanner.scan_instances(); !probe)
        return ConnectionCheckOutcome::failure(fmt::format("Vultr Auth Failed: {}", probe.error()));
    return ConnectionCheckOutcome::success("Vultr Connection Successful!");
}

}  // namespace

void register_vultr() {
    // Live metrics read the token from "api_key" and use the instance and block scans.
    providers::register_live_metrics(
        "vultr", providers::edge::token_live_operations<VultrScanner>("api_key", &VultrScanner::scan_instances, &VultrScanner::scan_blocks));
    scan::register_provider_scan("vultr", scan_account);
    register_connection_check("vultr", check_connection);
}

}  // namespace ovt::vultr
