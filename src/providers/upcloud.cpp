/*
 * Scans UpCloud for stopped instances, unattached volumes, unassigned public IPs and old
 * snapshots. It describes each kind in one CandidateProfile and leaves the requests and judging to
 * CandidateScanner. Credentials come either as JSON fields or as a "user:password" token, and
 * every request is authorised with HTTP basic auth from the trimmed pair. register_upcloud wires
 * the four checks and the live metrics, both through the same from_credentials.
 */
#include "providers/upcloud.hpp"

#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"

namespace ovt::upcloud {

namespace {

using providers::CandidateProfile;

const CandidateProfile& profile() {
    // A function-local static, built on first use and shared by every scanner, since each
    // constructor passes profile().
    static const CandidateProfile p{
        .provider = "UpCloud",
        .texts = {"UpCloud", "UpCloud"},
        .auth_paths = {"/account", "/server?limit=1", "/server"},
        .instances = {{{"/server", "/servers"}, {"servers", "server"}, {"server", "servers"}},
                      {"state", "status"},
                      {"uuid", "id"},
                      {"hostname", "title", "name"},
                      {"zone", "location"},
                      {"plan", "server_plan"},
                      {"stop", "off", "halt", "inactive"},
                      "Stopped UpCloud instance: {} ({})",
                      10.0},
        .volumes = {{{"/storage", "/storages"}, {"storages", "storage"}, {"storage", "storages"}},
                    {"server", "server_uuid", "server_id"},
                    {"uuid", "id"},
                    {"title", "name"},
                    {"zone", "location"},
                    {"size", "size_gib", "storage_size"},
                    false,
                    true,
                    "Unattached UpCloud volume: {} ({} GB)"},
        .ips = {{{"/ip_address", "/ip_addresses", "/ip-addresses"},
                 {"ip_addresses", "ip_address", "ipAddresses"},
                 {"ip_address", "ip", "address"}},
                {"server", "server_uuid", "server_id", "resource"},
                {"address", "ip", "id"},
                {"zone", "location"},
                true,
                "Unassigned UpCloud public IP"},
        .snapshots = {{{"/storage", "/storages", "/backup", "/backups"},
                       {"storages", "storage", "backups", "backup"},
                       {"storage", "backup", "storages", "backups"}},
                      {"uuid", "id"},
                      {"created", "create_time", "timestamp", "time"},
                      {"title", "name"},
                      {"zone", "location"},
                      {"size", "size_gib", "storage_size"},
                      true,
                      "Old UpCloud snapshot: {} ({} GB)"},
    };
    return p;
}

UpcloudScanner from_credentials(std::string_view credentials, bool scan, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    // JSON credentials supply the username, password and endpoint by name, with no token parsing.
    if (fields.parsed())
        return UpcloudScanner(fields.text("username"), fields.text("password"), fields.text("endpoint"), cancel);
    // "user:password"; without a ":" all of it is the user name.
    const std::string text = providers::bare_token(credentials, scan);
    // Splits at the first colon only: "alice:pa:ss" gives the user "alice" and the password
    // "pa:ss".
    const auto colon = text.find(':');
    // Token credentials never carry an endpoint, so an empty one is passed in both token forms.
    if (colon == std::string::npos) return UpcloudScanner(text, "", "", cancel);
    return UpcloudScanner(std::string_view(text).substr(0, colon), std::string_view(text).substr(colon + 1), "", cancel);
}

}  // namespace

UpcloudScanner::UpcloudScanner(std::string_view username, std::string_view password, std::string_view endpoint,
                               const std::atomic<bool>* cancel)
    : CandidateScanner(profile(), providers::account_endpoint(endpoint, "upcloud", "/1.3", "/1.", "/1.3"),
             [username = text::trim(username), password = text::trim(password)](net::Request& request) -> Status {
                 // An empty name or password after trimming returns this error instead of setting
                 // the header; a bare user name with no ":" therefore always ends here.
                 if (username.empty() || password.empty()) return fail("UpCloud username and password are required");
                 request.basic_auth(username, password);
                 return {};
             },
             cancel) {}

void register_upcloud() {
    providers::register_scanner<UpcloudScanner>("upcloud", "UpCloud", "UpCloud Connection Successful!",
        {
            {"upc_instance_idle", "UpCloud {}: Scanning Instances...", &UpcloudScanner::scan_instances},
            {"upc_volume_orphan", "UpCloud {}: Scanning Volumes...", &UpcloudScanner::scan_volumes},
            {"upc_ip_unused", "UpCloud {}: Checking Public IPs...", &UpcloudScanner::scan_ips},
            {"upc_snapshot_old", "UpCloud {}: Scanning Snapshots...", &UpcloudScanner::scan_snapshots},
        },
        from_credentials);
    // Live metrics use only the instance and volume scans, built from the same credential parser
    // as the checks.
    providers::register_live_metrics("upcloud", providers::live_operations<UpcloudScanner>(
        from_credentials, &UpcloudScanner::scan_instances, &UpcloudScanner::scan_volumes));
}

}  // namespace ovt::upcloud
