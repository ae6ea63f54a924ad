/*
 * Rackspace scanners on the shared compute frame, built from stored credentials and registered
 * under "rackspace" with four scan steps, the connection check and live metrics. The profile
 * carries the provider texts, the authentication paths and the finding templates.
 */
#include "providers/rackspace.hpp"

#include "providers/live_ops.hpp"
#include "providers/registration.hpp"

namespace ovt::rackspace {

namespace {

const providers::ComputeProfile& profile() {
    // Built once on first call and shared by reference by every scanner.
    static const providers::ComputeProfile p{
        .frame = {.provider = "Rackspace",
                  .texts = {"Rackspace", "Rackspace"},
                  .auth_paths = {"/servers/detail?limit=1", "/servers?limit=1", "/servers/detail", "/servers"}},
        .stopped = "Stopped Rackspace instance: {} ({})",
        .unattached = "Unattached Rackspace volume: {} ({} GB)",
        .unassigned = "Unassigned Rackspace floating IP",
        .old_snapshot = "Old Rackspace snapshot: {} ({:.1f} GB)",
    };
    return p;
}

RackspaceScanner from_credentials(std::string_view credentials, bool scan, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    // Text that is not JSON is the token itself, trimmed only for the scan, with a blank endpoint
    // and project. In JSON, a missing or non-string key gives an empty text.
    if (!fields.parsed()) return RackspaceScanner(providers::bare_token(credentials, scan), "", "", cancel);
    return RackspaceScanner(fields.text("token"), fields.text("endpoint"), fields.text("project_id"), cancel);
}

}  // namespace

RackspaceScanner::RackspaceScanner(std::string_view token, std::string_view endpoint, std::string_view project_id,
       const std::atomic<bool>* cancel)
    : ComputeScanner(profile(), providers::account_endpoint(endpoint, "rackspace", "/v2", "/v2", "/v2"), token, project_id, cancel) {}

void register_rackspace() {
    providers::register_scanner<RackspaceScanner>("rackspace", "Rackspace", "Rackspace Connection Successful!",
        {
            {"rackspace_instance_idle", "Rackspace {}: Scanning Instances...", &RackspaceScanner::scan_instances},
            {"rackspace_volume_orphan", "Rackspace {}: Scanning Volumes...", &RackspaceScanner::scan_volumes},
            {"rackspace_ip_unused", "Rackspace {}: Checking Public IPs...", &RackspaceScanner::scan_ips},
            {"rackspace_snapshot_old", "Rackspace {}: Scanning Snapshots...", &RackspaceScanner::scan_snapshots},
        },
        from_credentials);
    providers::register_live_metrics("rackspace", providers::live_operations<RackspaceScanner>(
        from_credentials, &RackspaceScanner::scan_instances, &RackspaceScanner::scan_volumes));
}

}  // namespace ovt::rackspace
