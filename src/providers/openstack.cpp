/*
 * Configures the shared compute scanner for OpenStack: a profile of labels, message templates and
 * credential-check paths, a parser that turns an account's credential text into a scanner, and
 * registration of four checks plus live metrics built from that same parser.
 */
#include "providers/openstack.hpp"

#include "providers/live_ops.hpp"
#include "providers/registration.hpp"

namespace ovt::openstack {

namespace {

// A function-local static, because ComputeScanner keeps a reference to its profile and every
// scanner needs it to stay alive.
const providers::ComputeProfile& profile() {
    static const providers::ComputeProfile p{
        .frame = {.provider = "OpenStack",
                  .texts = {"OpenStack", "OpenStack"},
                  .auth_paths = {"/servers/detail?limit=1", "/servers?limit=1", "/servers/detail", "/servers"}},
        .stopped = "Stopped OpenStack instance: {} ({})",
        .unattached = "Unattached OpenStack volume: {} ({} GB)",
        .unassigned = "Unassigned OpenStack floating IP",
        .old_snapshot = "Old OpenStack snapshot: {} ({:.1f} GB)",
    };
    return p;
}

OpenstackScanner from_credentials(std::string_view credentials, bool scan, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    // Text that does not parse as fields is taken whole as a token through bare_token, with a
    // blank endpoint and project, so the scanner refuses its requests.
    if (!fields.parsed()) return OpenstackScanner(providers::bare_token(credentials, scan), "", "", cancel);
    return OpenstackScanner(fields.text("token"), fields.text("endpoint"), fields.text("project_id"), cancel);
}

}  // namespace

OpenstackScanner::OpenstackScanner(std::string_view token, std::string_view endpoint, std::string_view project_id,
       const std::atomic<bool>* cancel)
    : ComputeScanner(profile(), providers::compute_endpoint(endpoint, ""), token, project_id, cancel) {}

void register_openstack() {
    providers::register_scanner<OpenstackScanner>("openstack", "OpenStack", "OpenStack Connection Successful!",
        {
            {"openstack_instance_idle", "OpenStack {}: Scanning Instances...", &OpenstackScanner::scan_instances},
            {"openstack_volume_orphan", "OpenStack {}: Scanning Volumes...", &OpenstackScanner::scan_volumes},
            {"openstack_ip_unused", "OpenStack {}: Checking Public IPs...", &OpenstackScanner::scan_ips},
            {"openstack_snapshot_old", "OpenStack {}: Scanning Snapshots...", &OpenstackScanner::scan_snapshots},
        },
        from_credentials);
    // The live metrics run the instance check and then the volume check on a scanner built by the
    // same from_credentials.
    providers::register_live_metrics("openstack", providers::live_operations<OpenstackScanner>(
        from_credentials, &OpenstackScanner::scan_instances, &OpenstackScanner::scan_volumes));
}

}  // namespace ovt::openstack
