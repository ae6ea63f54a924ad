/*
 * Describes Civo as a CandidateProfile for the candidate-path frame and adds the credential
 * parsing and registration around it. from_credentials turns the account text into a scanner.
 * register_civo wires the four scans under their rule ids and progress texts, and feeds only the
 * instance and volume scans to live metrics.
 */
#include "providers/civo.hpp"

#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"

namespace ovt::civo {

namespace {

using providers::CandidateProfile;

// The profile is a function-local static, built once and kept for the whole program, which matters
// because CandidateScanner keeps only a reference to it.
const CandidateProfile& profile() {
    // The three auth paths are tried in order, and the first 2xx JSON reply proves the token.
    // Stopped words are matched as substrings, so "stopped", "poweroff" and "shutdown" all count,
    // and each such instance costs a flat 9.0. Volumes also count as attached through a non-empty
    // "attachments" array, and backup filtering is off. IPs are kept whatever their access, and
    // snapshots are not limited to backups.
    static const CandidateProfile p{
        .provider = "Civo",
        .texts = {"Civo", "Civo"},
        .auth_paths = {"/instances?per_page=1", "/instances", "/kubernetes/clusters?per_page=1"},
        .instances = {{{"/instances?per_page=200", "/instances"}, {"instances", "result", "data"}, {"instances", "items"}},
                      {"status", "state", "power_state"},
                      {"id", "instance_id"},
                      {"hostname", "name"},
                      {"region", "zone"},
                      {"size", "instance_type"},
                      {"stop", "off", "shut", "inactive"},
                      "Stopped Civo instance: {} ({})",
                      9.0},
        .volumes = {{{"/volumes?per_page=200", "/volumes", "/storage/volumes?per_page=200"},
                     {"volumes", "result", "data"},
                     {"volumes", "items"}},
                    {"instance_id", "server_id", "attached_to"},
                    {"id", "volume_id"},
                    {"name"},
                    {"region", "zone"},
                    {"size_gb", "size", "capacity"},
                    true,
                    false,
                    "Unattached Civo volume: {} ({} GB)"},
        .ips = {{{"/reserved_ips?per_page=200", "/ips?per_page=200", "/network/ips?per_page=200"},
                 {"ips", "reserved_ips", "result", "data"},
                 {"ips", "reserved_ips", "items"}},
                {"instance_id", "server_id", "attached_to"},
                {"ip", "address", "id"},
                {"region", "zone"},
                false,
                "Unassigned Civo reserved/public IP"},
        .snapshots = {{{"/snapshots?per_page=200", "/volume_snapshots?per_page=200", "/backups?per_page=200"},
                       {"snapshots", "result", "data"},
                       {"snapshots", "items"}},
                      {"id", "snapshot_id"},
                      {"created_at", "created", "creation_date", "timestamp"},
                      {"name"},
                      {"region", "zone"},
                      {"size_gb", "size", "capacity"},
                      false,
                      "Old Civo snapshot: {} ({} GB)"},
    };
    return p;
}

// Credentials that CredentialFields cannot parse are handed whole to bare_token, with no endpoint.
// Otherwise the "token" and "endpoint" members are read.
CivoScanner from_credentials(std::string_view credentials, bool scan, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return CivoScanner(providers::bare_token(credentials, scan), "", cancel);
    return CivoScanner(fields.text("token"), fields.text("endpoint"), cancel);
}

}  // namespace

// account_endpoint completes the endpoint before the frame stores it. If that fails, the failure
// surfaces on the first request rather than here.
CivoScanner::CivoScanner(std::string_view token, std::string_view endpoint, const std::atomic<bool>* cancel)
    : CandidateScanner(profile(), providers::account_endpoint(endpoint, "civo", "/v2", "/v", "/v2"),
                       providers::bearer_token(token, "Civo API token is required"), cancel) {}

void register_civo() {
    providers::register_scanner<CivoScanner>("civo", "Civo", "Civo Connection Successful!",
        {
            {"civo_instance_idle", "Civo {}: Scanning Instances...", &CivoScanner::scan_instances},
            {"civo_volume_orphan", "Civo {}: Scanning Volumes...", &CivoScanner::scan_volumes},
            {"civo_ip_unused", "Civo {}: Checking Public IPs...", &CivoScanner::scan_ips},
            {"civo_snapshot_old", "Civo {}: Scanning Snapshots...", &CivoScanner::scan_snapshots},
        },
        from_credentials);
    // Live metrics build their scanner through the same from_credentials but run only the instance
    // and volume scans.
    providers::register_live_metrics("civo", providers::live_operations<CivoScanner>(
        from_credentials, &CivoScanner::scan_instances, &CivoScanner::scan_volumes));
}

}  // namespace ovt::civo
