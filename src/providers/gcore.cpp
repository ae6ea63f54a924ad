/*
 * Configures the shared candidate-path scanner for one provider. A single static profile lists the
 * request paths, reply keys and member names to try, together with the finding texts, for
 * instances, volumes, public IPs and snapshots. GcoreScanner adds only a constructor that
 * completes the endpoint and wraps the token. Registration wires four scan steps, a
 * connection-success text and live metrics to one credential parser, which accepts either a field
 * text or a bare token.
 */
#include "providers/gcore.hpp"

#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"

namespace ovt::gcore {

namespace {

using providers::CandidateProfile;

// Built once on first call and returned by reference, so every scanner shares the same profile
// object; each list holds alternatives for the shared frame to try, and the {} slots of the
// finding texts are filled by that frame.
const CandidateProfile& profile() {
    // Each resource block starts with candidate listing paths, all capped with limit=200, followed
    // by the reply array keys and the alternative member names; the auth paths are three small
    // reads used for the connection check.
    static const CandidateProfile p{
        .provider = "Gcore",
        .texts = {"Gcore", "Gcore"},
        .auth_paths = {"/instances?limit=1", "/servers?limit=1", "/projects"},
        .instances = {{{"/instances?limit=200", "/servers?limit=200"},
                       {"instances", "servers", "results"},
                       {"instances", "servers", "items"}},
                      {"status", "state", "power_state"},
                      {"id", "instance_id", "server_id"},
                      {"name", "display_name", "hostname"},
                      {"region", "location", "zone"},
                      {"flavor", "plan", "type"},
                      {"stop", "off", "shut", "inactive"},
                      "Stopped Gcore instance: {} ({})",
                      10.0},
        .volumes = {{{"/volumes?limit=200", "/block-storage/volumes?limit=200"}, {"volumes", "results"}, {"volumes", "items"}},
                    {"instance_id", "server_id", "attached_to", "resource_id"},
                    {"id", "volume_id"},
                    {"name", "display_name"},
                    {"region", "location", "zone"},
                    {"size", "size_gb", "sizeGB", "capacity"},
                    true,
                    false,
                    "Unattached Gcore volume: {} ({} GB)"},
        .ips = {{{"/floatingips?limit=200", "/ips?limit=200", "/public-ips?limit=200"},
                 {"floatingips", "ips", "results"},
                 {"floatingips", "ips", "items"}},
                {"instance_id", "server_id", "attached_to", "resource_id"},
                {"address", "ip", "id"},
                {"region", "location", "zone"},
                false,
                "Unassigned Gcore public IP"},
        .snapshots = {{{"/snapshots?limit=200", "/volume-snapshots?limit=200", "/backups?limit=200"},
                       {"snapshots", "backups", "results"},
                       {"snapshots", "backups", "items"}},
                      {"id", "snapshot_id", "backup_id"},
                      {"created_at", "created", "creation_date", "timestamp"},
                      {"name", "display_name"},
                      {"region", "location", "zone"},
                      {"size", "size_gb", "sizeGB", "capacity"},
                      false,
                      "Old Gcore snapshot: {} ({} GB)"},
    };
    return p;
}

// A credential text that does not parse as fields is taken whole as a bare token with an empty
// endpoint for account_endpoint to complete; the scan flag is passed on to bare_token, and parsed
// text supplies the "token" and "endpoint" members instead.
GcoreScanner from_credentials(std::string_view credentials, bool scan, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return GcoreScanner(providers::bare_token(credentials, scan), "", cancel);
    return GcoreScanner(fields.text("token"), fields.text("endpoint"), cancel);
}

}  // namespace

// account_endpoint receives the "gcore" key and the "/cloud/v1" and "/cloud/v" texts, and
// bearer_token receives the error text used when no token is given.
GcoreScanner::GcoreScanner(std::string_view token, std::string_view endpoint, const std::atomic<bool>* cancel)
    : CandidateScanner(profile(), providers::account_endpoint(endpoint, "gcore", "/cloud/v1", "/cloud/v", "/cloud/v1"),
                       providers::bearer_token(token, "Gcore API token is required"), cancel) {}

void register_gcore() {
    // Each tuple pairs a rule id, a progress text whose {} the frame fills, and the scan member to
    // run; every step is built through the same from_credentials.
    providers::register_scanner<GcoreScanner>("gcore", "Gcore", "Gcore Connection Successful!",
        {
            {"gcore_instance_idle", "Gcore {}: Scanning Instances...", &GcoreScanner::scan_instances},
            {"gcore_volume_orphan", "Gcore {}: Scanning Volumes...", &GcoreScanner::scan_volumes},
            {"gcore_ip_unused", "Gcore {}: Checking Public IPs...", &GcoreScanner::scan_ips},
            {"gcore_snapshot_old", "Gcore {}: Scanning Snapshots...", &GcoreScanner::scan_snapshots},
        },
        from_credentials);
    // Live metrics reuse the same credential parser but run only the instance and volume scans.
    providers::register_live_metrics("gcore", providers::live_operations<GcoreScanner>(
        from_credentials, &GcoreScanner::scan_instances, &GcoreScanner::scan_volumes));
}

}  // namespace ovt::gcore
