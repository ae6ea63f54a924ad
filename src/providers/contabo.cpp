/*
 * Builds Contabo scanners on the candidate-path frame and supplies the bearer token each request
 * needs. A scanner is made from stored credentials, which are either bare token text or named
 * fields. Its request hook calls authenticate, which returns the stored token or runs a password
 * grant. The grant posts a form to the resolved identity address and reads the token with
 * extract_token. Registration ties four check ids to the frame's scan methods and offers instances
 * and volumes as live metrics.
 */
#include "providers/contabo.hpp"

#include "json/reader.hpp"
#include "net/endpoints.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"
#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"

namespace ovt::contabo {

namespace {

using providers::CandidateProfile;

// The table CandidateScanner works from: for instances, volumes, public IPs and snapshots it gives
// alternative strings for request paths, reply keys and field names, plus the finding texts and
// fixed numbers.
const CandidateProfile& profile() {
    // A function-local static is built once, on the first call, and lives until exit, so the
    // returned reference stays valid for every scanner.
    static const CandidateProfile p{
        .provider = "Contabo",
        .texts = {"Contabo", "Contabo"},
        .auth_paths = {"/compute/instances?limit=1", "/instances?limit=1", "/servers?limit=1"},
        .instances = {{{"/compute/instances?limit=200", "/instances?limit=200", "/servers?limit=200"},
                       {"instances", "servers", "results"},
                       {"instances", "servers", "items"}},
                      {"status", "state", "power_state"},
                      {"id", "instance_id", "server_id"},
                      {"name", "display_name", "hostname"},
                      {"region", "location", "zone"},
                      {"flavor", "plan", "type"},
                      {"stop", "off", "shut", "inactive"},
                      "Stopped Contabo instance: {} ({})",
                      10.0},
        .volumes = {{{"/compute/volumes?limit=200", "/volumes?limit=200", "/storage/volumes?limit=200"},
                     {"volumes", "results"},
                     {"volumes", "items"}},
                    {"instance_id", "server_id", "attached_to", "resource_id"},
                    {"id", "volume_id"},
                    {"name", "display_name"},
                    {"region", "location", "zone"},
                    {"size", "size_gb", "sizeGB", "capacity"},
                    true,
                    false,
                    "Unattached Contabo volume: {} ({} GB)"},
        .ips = {{{"/network/ips?limit=200", "/ips?limit=200", "/public-ips?limit=200"},
                 {"ips", "floatingips", "results"},
                 {"ips", "floatingips", "items"}},
                {"instance_id", "server_id", "attached_to", "resource_id"},
                {"address", "ip", "id"},
                {"region", "location", "zone"},
                false,
                "Unassigned Contabo public IP"},
        .snapshots = {{{"/compute/snapshots?limit=200", "/snapshots?limit=200", "/backups?limit=200"},
                       {"snapshots", "backups", "results"},
                       {"snapshots", "backups", "items"}},
                      {"id", "snapshot_id", "backup_id"},
                      {"created_at", "created", "creation_date", "timestamp"},
                      {"name", "display_name"},
                      {"region", "location", "zone"},
                      {"size", "size_gb", "sizeGB", "capacity"},
                      false,
                      "Old Contabo snapshot: {} ({} GB)"},
    };
    return p;
}

// Credentials that CredentialFields cannot parse are read as a bare token with an empty user name
// and password, so no grant can follow; parsed ones supply six named texts, any of which may be
// empty.
ContaboScanner from_credentials(std::string_view credentials, bool scan, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return ContaboScanner(providers::bare_token(credentials, scan), "", "", "", "", "", cancel);
    return ContaboScanner(fields.text("token"), fields.text("client_id"), fields.text("client_secret"),
                          fields.text("username"), fields.text("password"), fields.text("endpoint"), cancel);
}

}  // namespace

// The request hook captures this and reads secrets_, client_ and cancel_, which are set only after
// the base is built, so it must not run while the object is being constructed.
ContaboScanner::ContaboScanner(std::string_view token, std::string_view client_id, std::string_view client_secret,
                               std::string_view username, std::string_view password, std::string_view endpoint,
                               const std::atomic<bool>* cancel)
    : CandidateScanner(profile(), providers::account_endpoint(endpoint, "contabo", "/v1", "/v", "/v1"),
                       [this](net::Request& request) -> Status {
                           // A failed lookup fails the request with the grant's error text, and no
                           // header is set.
                           auto token = authenticate();
                           if (!token) return fail(token.error());
                           request.bearer_auth(*token);
                           return {};
                       },
                       cancel),
      secrets_{text::trim(token), text::trim(client_id), text::trim(client_secret), text::trim(username),
               text::trim(password)},
      client_(providers::scanner_client()),
      cancel_(cancel) {}

// The reply's own fields are tried before those under "data", so {"data":{"token":"t"}} yields "t"
// only when the top level has no non-empty access_token or token.
std::optional<std::string> ContaboScanner::extract_token(const providers::Json& reply) {
    for (const providers::Json* holder : {&reply, providers::member(reply, "data")}) {
        if (!holder) continue;
        std::string token = providers::str_field(*holder, {"access_token", "token"});
        if (!token.empty()) return token;
    }
    return std::nullopt;
}

Result<std::string> ContaboScanner::authenticate() const {
    // Nothing is cached: while the stored token is empty, every call, and so every request, runs a
    // new grant.
    return secrets_.token.empty() ? grant(secrets_, client_, cancel_) : Result<std::string>(secrets_.token);
}

// One password grant at the identity service's token address; the reasons a
// grant fails are not reported one by one.
Result<std::string> ContaboScanner::grant(const Secrets& secrets, const net::HttpClient& client,
                                          const std::atomic<bool>* cancel) {
    // This is checked before any network use, so missing credentials fail at once with this
    // message.
    if (secrets.username.empty() || secrets.password.empty())
        return fail("Contabo credentials required: token or username/password");
    auto address = net::endpoints::resolve("contabo_auth");
    if (!address) return fail(address.error());
    // The address must pass require_secure_url before the password is sent.
    if (auto secure = providers::require_secure_url(*address, "Contabo"); !secure) return fail(secure.error());
    net::url::QueryPairs fields{{"username", secrets.username}, {"password", secrets.password}, {"grant_type", "password"}};
    // Client id and secret are optional and are added to the form only when non-empty.
    if (!secrets.client_id.empty()) fields.emplace_back("client_id", secrets.client_id);
    if (!secrets.client_secret.empty()) fields.emplace_back("client_secret", secrets.client_secret);
    // send_with_retry may repeat the post; both the request and the retry loop get the cancel
    // flag.
    auto reply = net::send_with_retry(client.post(*address).form(fields).cancel_flag(cancel), cancel);
    // A transport error, a non-2xx status, a body that is not strict JSON and a reply without a
    // token all lead to the same failure below.
    if (reply && reply->ok()) {
        if (auto doc = json::parse_strict(reply->body))
            if (auto token = extract_token(*doc)) return *token;
    }
    return fail("Contabo authentication failed");
}

// Each entry pairs a check id and its progress text with a frame scan method; from_credentials
// turns the stored credentials into the scanner.
void register_contabo() {
    providers::register_scanner<ContaboScanner>("contabo", "Contabo", "Contabo Connection Successful!",
        {
            {"contabo_instance_idle", "Contabo {}: Scanning Instances...", &ContaboScanner::scan_instances},
            {"contabo_volume_orphan", "Contabo {}: Scanning Volumes...", &ContaboScanner::scan_volumes},
            {"contabo_ip_unused", "Contabo {}: Checking Public IPs...", &ContaboScanner::scan_ips},
            {"contabo_snapshot_old", "Contabo {}: Scanning Snapshots...", &ContaboScanner::scan_snapshots},
        },
        from_credentials);
    // Live metrics build their scanner the same way and reuse the instance and volume scans.
    providers::register_live_metrics("contabo", providers::live_operations<ContaboScanner>(
        from_credentials, &ContaboScanner::scan_instances, &ContaboScanner::scan_volumes));
}

}  // namespace ovt::contabo
