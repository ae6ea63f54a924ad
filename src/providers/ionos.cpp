/*
 * Scans an IONOS Cloud account over its REST API for stopped servers, unattached volumes, unused
 * IP blocks and snapshots older than 30 days. Every call goes through request_json, which joins
 * the completed endpoint with a path and sends the bearer token with the shared cancel flag. The
 * server and volume scans list data centres through datacenter_ids and then query each one. IP
 * blocks and snapshots are read account-wide. Any failed request ends its scan with that error,
 * with no partial findings.
 */
#include "providers/ionos.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "net/url.hpp"
#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"

namespace ovt::ionos {

namespace {

using providers::Json;

const providers::ApiTexts kTexts{"IONOS", "IONOS"};

// A missing "properties" member yields a static null Json, so callers read fields from it without
// checks and get empty values.
const Json& properties(const Json& item) {
    static const Json none;
    const Json* p = providers::member(item, "properties");
    return p ? *p : none;
}

std::string id_of(const Json& item) { return providers::str_field(item, {"id"}); }

std::string seg(const std::string& id) { return net::url::encode_path_segment(id); }

// Truncates toward zero and clamps at about ±9.2e18 to stay inside int64, so 3.7 gives 3 and an
// absent value gives 0.
std::int64_t whole_cores(std::optional<double> cores) {
    if (!cores) return 0;
    const double t = std::trunc(*cores);
    if (t >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (t <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

// An absent, zero or negative size takes the fallback, so a size of 0 with fallback 10.0 gives
// 10.0.
double size_or(std::optional<double> size, double fallback) { return size && *size > 0 ? *size : fallback; }

std::string label_of(const Json& props, const std::string& id) {
    std::string name = providers::str_field(props, {"name"});
    return name.empty() ? id : name;
}

// Text that does not parse as credential fields is used as a bare token with no endpoint.
// Otherwise "token" and "endpoint" are read from the fields.
IonosScanner from_credentials(std::string_view credentials, bool scan, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return IonosScanner(providers::bare_token(credentials, scan), "", cancel);
    return IonosScanner(fields.text("token"), fields.text("endpoint"), cancel);
}

}  // namespace

// An endpoint that cannot be completed is kept in endpoint_error_ rather than failing
// construction, so check_auth and every scan report it later.
IonosScanner::IonosScanner(std::string_view token, std::string_view endpoint, const std::atomic<bool>* cancel)
    : token_(token), client_(providers::scanner_client()), cancel_(cancel) {
    auto completed = providers::account_endpoint(endpoint, "ionos", "/cloudapi/v6", "/cloudapi/v", "/cloudapi/v6");
    if (completed)
        endpoint_ = std::move(*completed);
    else
        endpoint_error_ = completed.error();
}

Result<Json> IonosScanner::request_json(const std::string& path) const {
    if (!endpoint_error_.empty()) return fail(endpoint_error_);
    const std::string url = endpoint_ + path;
    // A URL that require_secure_url refuses is never sent the token.
    if (auto secure = providers::require_secure_url(url, kTexts.label); !secure) return fail(secure.error());
    net::Request request = client_.get(url);
    request.bearer_auth(token_).header("Accept", "application/json").cancel_flag(cancel_);
    return providers::send_json(request, path, kTexts, cancel_);
}

Result<std::vector<std::string>> IonosScanner::datacenter_ids() const {
    auto reply = request_json("/datacenters?depth=1");
    if (!reply) return fail(reply.error());
    std::vector<std::string> ids;
    for (const Json& item : providers::items_member(*reply))
        if (std::string id = id_of(item); !id.empty()) ids.push_back(std::move(id));
    return ids;
}

Status IonosScanner::check_auth() const {
    auto ids = datacenter_ids();
    if (!ids) return fail(ids.error());
    // A valid token that sees no data centre still fails the check, because the server and volume
    // scans would have nothing to walk.
    if (ids->empty()) return fail("Authenticated, but no IONOS datacenter is visible");
    return {};
}

Result<providers::Findings> IonosScanner::scan_servers() const {
    auto dcs = datacenter_ids();
    if (!dcs) return fail(dcs.error());
    providers::Findings out;
    for (const std::string& dc : *dcs) {
        auto reply = request_json(fmt::format("/datacenters/{}/servers?depth=1", seg(dc)));
        if (!reply) return fail(reply.error());
        for (const Json& server : providers::items_member(*reply)) {
            const Json& props = properties(server);
            // The state from vmState, status or state is lower-cased and matched by substring.
            // "SHUTOFF" and "STOPPED" count as stopped, while "RUNNING" or an empty state is
            // skipped.
            std::string state = text::ascii_lower(providers::str_field(props, {"vmState", "status", "state"}));
            if (state.empty() || (!text::contains(state, "shut") && !text::contains(state, "off") &&
                                  !text::contains(state, "stop") && !text::contains(state, "inactive")))
                continue;
            std::string id = id_of(server);
            if (id.empty()) continue;
            const std::int64_t cores = whole_cores(providers::parse_f64(props, {"cores"}));
            const double ram = providers::parse_f64(props, {"ram"}).value_or(0.0);
            std::string details = fmt::format("Stopped IONOS instance: {} ({} cores / {} MB RAM)", label_of(props, id),
                                              cores, providers::size_text(ram));
            // Each stopped server is priced at a flat 12.0, whatever its cores or RAM; those
            // appear only in the text.
            out.push_back(providers::finding(std::move(id), "IONOS", dc, "Instance", std::move(details), 12.0));
        }
    }
    return out;
}

Result<providers::Findings> IonosScanner::scan_volumes() const {
    auto dcs = datacenter_ids();
    if (!dcs) return fail(dcs.error());
    providers::Findings out;
    for (const std::string& dc : *dcs) {
        auto servers = request_json(fmt::format("/datacenters/{}/servers?depth=1", seg(dc)));
        if (!servers) return fail(servers.error());
        // The attached set is rebuilt for each data centre, so only a server in the same data
        // centre can hide a volume.
        std::set<std::string> attached;
        for (const Json& server : providers::items_member(*servers)) {
            const std::string server_id = id_of(server);
            if (server_id.empty()) continue;
            // Without a server's volume list, no volume of the data centre can be called unattached.
            auto volumes = request_json(fmt::format("/datacenters/{}/servers/{}/volumes?depth=1", seg(dc), seg(server_id)));
            if (!volumes) return fail(volumes.error());
            for (const Json& v : providers::items_member(*volumes))
                if (std::string id = id_of(v); !id.empty()) attached.insert(std::move(id));
        }
        auto volumes = request_json(fmt::format("/datacenters/{}/volumes?depth=1", seg(dc)));
        if (!volumes) return fail(volumes.error());
        for (const Json& volume : providers::items_member(*volumes)) {
            std::string id = id_of(volume);
            if (id.empty() || attached.contains(id)) continue;
            const Json& props = properties(volume);
            // Volume cost is 0.06 per GB. 100 GB gives 6.0, and a missing size counts as 10 GB,
            // giving 0.6.
            const double size = size_or(providers::parse_f64(props, {"size"}), 10.0);
            std::string details =
                fmt::format("Unattached IONOS volume: {} ({} GB)", label_of(props, id), providers::size_text(size));
            out.push_back(providers::finding(std::move(id), "IONOS", dc, "Volume", std::move(details), size * 0.06));
        }
    }
    return out;
}

Result<providers::Findings> IonosScanner::scan_ipblocks() const {
    auto reply = request_json("/ipblocks?depth=1");
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& block : providers::items_member(*reply)) {
        std::string id = id_of(block);
        if (id.empty()) continue;
        const Json& props = properties(block);
        // A block with a non-empty "ips" array counts as used. A block whose "ips" is missing or
        // empty is reported.
        if (providers::is_nonempty_array(providers::member(props, "ips"))) continue;
        const std::string name = providers::str_field(props, {"name"});
        std::string details = fmt::format("Unused IONOS IP block{}", name.empty() ? std::string() : ": " + name);
        out.push_back(providers::finding(std::move(id), "IONOS", providers::str_field(props, {"location"}), "IP Block",
                                         std::move(details), 2.0));
    }
    return out;
}

Result<providers::Findings> IonosScanner::scan_snapshots() const {
    auto reply = request_json("/snapshots?depth=1");
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& snapshot : providers::items_member(*reply)) {
        std::string id = id_of(snapshot);
        if (id.empty()) continue;
        const Json* metadata = providers::member(snapshot, "metadata");
        // The creation time comes from metadata.createdDate. A snapshot without metadata, or with
        // a date that does not parse, is skipped rather than reported.
        const auto created = metadata ? providers::parse_time(providers::str_field(*metadata, {"createdDate"}))
                                      : std::optional<std::int64_t>();
        if (!created || !providers::older_than_30_days(*created)) continue;
        const Json& props = properties(snapshot);
        // A missing size counts as 20 GB, so such a snapshot costs 0.4 at 0.02 per GB.
        const double size = size_or(providers::parse_f64(props, {"size"}), 20.0);
        std::string details =
            fmt::format("Old IONOS snapshot: {} ({} GB)", label_of(props, id), providers::size_text(size));
        out.push_back(providers::finding(std::move(id), "IONOS", "global", "Snapshot", std::move(details), size * 0.02));
    }
    return out;
}

void register_ionos() {
    providers::register_scanner<IonosScanner>("ionos", "IONOS", "IONOS Connection Successful!",
        {
            {"ionos_instance_idle", "IONOS {}: Scanning Instances...", &IonosScanner::scan_servers},
            {"ionos_volume_orphan", "IONOS {}: Scanning Volumes...", &IonosScanner::scan_volumes},
            {"ionos_ipblock_unused", "IONOS {}: Checking IP Blocks...", &IonosScanner::scan_ipblocks},
            {"ionos_snapshot_old", "IONOS {}: Scanning Snapshots...", &IonosScanner::scan_snapshots},
        },
        from_credentials);
    // Live metrics run only the server and volume scans, with the same credential parser as the
    // full scan.
    providers::register_live_metrics("ionos", providers::live_operations<IonosScanner>(
        from_credentials, &IonosScanner::scan_servers, &IonosScanner::scan_volumes));
}

}  // namespace ovt::ionos
