/*
 * Finds idle Scaleway resources by listing the Instance API one zone at a time. The constructor
 * fixes the zone list, and every call goes through request_json, which checks the address, sends
 * the token, retries and parses the reply strictly. zone_url builds a first-page address,
 * list_zone_resource takes the array under one key, and each_zone runs a per-item reader over
 * every zone. The four scans are such readers and add findings with fixed cost figures.
 * register_scaleway binds them and from_credentials to the "scaleway" id.
 */
#include "providers/scaleway.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"
#include "net/endpoints.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"
#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "providers/rest2_common.hpp"
#include "util/text.hpp"

namespace ovt::scaleway {

namespace {

using providers::Json;

// A server object with a non-empty "id" text.
bool attached(const Json& item) {
    // Attached only when "server" is an object with a non-empty "id" text; a missing member, a
    // null or an object without an id all count as unattached.
    const Json* server = providers::member(item, "server");
    return server && server->is_object() && !providers::str_field(*server, {"id"}).empty();
}

// "size" is a JSON number of bytes.
double size_gb(const Json& item, double fallback) {
    // A missing, non-numeric or non-positive size passes 0.0 to positive_or together with the
    // fallback, so the caller's default size takes over.
    const Json* size = providers::member(item, "size");
    const double bytes = size && size->is_number() ? size->get<double>() : 0.0;
    return providers::positive_or(bytes > 0 ? providers::bytes_to_gb(bytes) : 0.0, fallback);
}

// A text that is not JSON is handed whole to bare_token as the token, with an empty zones text, so
// the three default zones apply. In a JSON text, a missing "token" or "zones" member reads as "".
ScalewayScanner from_credentials(std::string_view credentials, bool scan, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return ScalewayScanner(providers::bare_token(credentials, scan), "", cancel);
    return ScalewayScanner(fields.text("token"), fields.text("zones"), cancel);
}

}  // namespace

ScalewayScanner::ScalewayScanner(std::string_view token, std::string_view zones, const std::atomic<bool>* cancel)
    : token_(token), client_(providers::scanner_client()), cancel_(cancel) {
    // Pieces are trimmed and blank ones dropped: " fr-par-1, ,nl-ams-1" gives two zones.
    for (const std::string& piece : text::split(zones, ','))
        if (std::string zone = text::trim(piece); !zone.empty()) zones_.push_back(std::move(zone));
    // Applied after splitting, so a zones text of only commas or blanks also gets the defaults;
    // zones_ is never empty afterwards.
    if (zones_.empty()) zones_ = {"fr-par-1", "nl-ams-1", "pl-waw-1"};
}

Result<Json> ScalewayScanner::request_json(const std::string& url) const {
    // The address is checked before the token is attached, so a non-https address (other than
    // loopback http) never sees the token.
    if (auto secure = providers::require_secure_url(url, "Scaleway"); !secure) return fail(secure.error());
    net::Request request = client_.get(url);
    // The same cancel flag goes on the request and to the retry loop, so a cancel stops both the
    // transfer and further attempts.
    request.sensitive_header("X-Auth-Token", token_).header("Accept", "application/json").cancel_flag(cancel_);
    auto reply = net::send_with_retry(request, cancel_);
    if (!reply) return fail(reply.error());
    // A non-2xx status is a failure carrying the status and at most 300 characters of the body.
    if (!reply->ok())
        return fail(fmt::format("Scaleway API failed ({}): {}", reply->status, providers::body_head(reply->body)));
    auto doc = json::parse_strict(reply->body);
    if (!doc) return fail(fmt::format("Invalid Scaleway JSON: {}", doc.error()));
    return doc;
}

// The base is resolved on every call and a broken endpoint set-up is returned as the error. The
// zone is path-encoded and kind is used as given: zone "fr-par-1", kind "volumes", per_page 100
// gives "{base}/instance/v1/zones/fr-par-1/volumes?page=1&per_page=100".
Result<std::string> ScalewayScanner::zone_url(std::string_view zone, std::string_view kind, int per_page) const {
    auto base = net::endpoints::resolve("scaleway");
    if (!base) return fail(base.error());
    return fmt::format("{}/instance/v1/zones/{}/{}?page=1&per_page={}", *base, net::url::encode_path_segment(zone), kind,
                       per_page);
}

Result<providers::JsonList> ScalewayScanner::list_zone_resource(std::string_view zone, std::string_view kind,
                                                                std::string_view key) const {
    // Only page 1 is asked for, so a zone holding more items than one page returns just the first
    // 100.
    auto url = zone_url(zone, kind, 100);
    if (!url) return fail(url.error());
    auto reply = request_json(*url);
    if (!reply) return fail(reply.error());
    const Json* list = providers::member(*reply, key);
    // A reply without an array under the key is an empty list, not a failure.
    if (!list || !list->is_array()) return providers::JsonList{};
    return providers::JsonList(list->begin(), list->end());
}

// The token is accepted when any one zone answers a one-server listing. Zones whose address cannot
// be built, or whose request fails, are passed over, and the call fails only when every zone does.
Status ScalewayScanner::check_auth() const {
    for (const std::string& zone : zones_) {
        auto url = zone_url(zone, "servers", 1);
        if (url && request_json(*url)) return {};
    }
    return fail("Scaleway token validation failed for configured zones");
}

// kind serves as both the path segment and the reply key, for example "volumes" in the address and
// "volumes" in the reply. The first zone that fails ends the scan, and findings gathered from
// earlier zones are dropped with it.
Result<providers::Findings> ScalewayScanner::each_zone(
    std::string_view kind,
    const std::function<void(const Json&, const std::string&, providers::Findings&)>& read) const {
    providers::Findings out;
    for (const std::string& zone : zones_) {
        auto items = list_zone_resource(zone, kind, kind);
        if (!items) return fail(items.error());
        for (const Json& item : *items) read(item, zone, out);
    }
    return out;
}

Result<providers::Findings> ScalewayScanner::scan_servers() const {
    return each_zone("servers", [](const Json& item, const std::string& zone, providers::Findings& out) {
        // The state is read from "state" or else "status" and lowercased, so "Stopped" matches;
        // every other state, or none at all, is skipped.
        const std::string state = text::ascii_lower(providers::str_field(item, {"state", "status"}));
        if (state != "stopped" && state != "stopping") return;
        std::string id = providers::str_field(item, {"id"});
        if (id.empty()) return;
        const std::string type = providers::str_field(item, {"commercial_type", "commercialType"});
        std::string details = fmt::format("Stopped Scaleway instance: {} ({})",
                                          providers::label_or_id(providers::str_field(item, {"name"}), id),
                                          type.empty() ? "unknown" : type);
        out.push_back(providers::finding(std::move(id), "Scaleway", zone, "Instance", std::move(details), 8.0));
    });
}

// A volume with no readable size counts as 10 GB: details "(10 GB)" and cost 10 × 0.08 = 0.8.
Result<providers::Findings> ScalewayScanner::scan_volumes() const {
    return each_zone("volumes", [](const Json& item, const std::string& zone, providers::Findings& out) {
        if (attached(item)) return;
        std::string id = providers::str_field(item, {"id"});
        if (id.empty()) return;
        const double size = size_gb(item, 10.0);
        std::string details = fmt::format("Unattached Scaleway volume: {} ({} GB)",
                                          providers::label_or_id(providers::str_field(item, {"name"}), id),
                                          providers::size_text(size));
        out.push_back(providers::finding(std::move(id), "Scaleway", zone, "Volume", std::move(details), size * 0.08));
    });
}

Result<providers::Findings> ScalewayScanner::scan_ips() const {
    return each_zone("ips", [](const Json& item, const std::string& zone, providers::Findings& out) {
        if (attached(item)) return;
        // The public address is the finding's id, with "id" used when "address" is missing; an
        // entry with neither is skipped.
        std::string address = providers::str_field(item, {"address", "id"});
        if (address.empty()) return;
        out.push_back(providers::finding(std::move(address), "Scaleway", zone, "Public IP",
                                         "Unassigned Scaleway Public IP", 1.5));
    });
}

Result<providers::Findings> ScalewayScanner::scan_snapshots() const {
    // A snapshot is kept only when its "creation_date" or "created_at" text parses with a zone and
    // lies strictly more than 30 days back. Without a size it counts as 20 GB: details "(20.0 GB)"
    // and cost 20 × 0.02 = 0.4.
    return each_zone("snapshots", [](const Json& item, const std::string& zone, providers::Findings& out) {
        std::string id = providers::str_field(item, {"id"});
        if (id.empty()) return;
        const auto created = providers::parse_time(providers::str_field(item, {"creation_date", "created_at"}));
        if (!created || !providers::older_than_30_days(*created)) return;
        const double size = size_gb(item, 20.0);
        std::string details = fmt::format("Old Scaleway snapshot: {} ({:.1f} GB)",
                                          providers::label_or_id(providers::str_field(item, {"name"}), id), size);
        out.push_back(providers::finding(std::move(id), "Scaleway", zone, "Snapshot", std::move(details), size * 0.02));
    });
}

// Registers the four scans with their ids and progress texts, all built through from_credentials.
void register_scaleway() {
    providers::register_scanner<ScalewayScanner>("scaleway", "Scaleway", "Scaleway Connection Successful!",
        {
            {"scw_server_idle", "Scaleway {}: Scanning Instances...", &ScalewayScanner::scan_servers},
            {"scw_volume_orphan", "Scaleway {}: Scanning Volumes...", &ScalewayScanner::scan_volumes},
            {"scw_ip_unused", "Scaleway {}: Checking Public IPs...", &ScalewayScanner::scan_ips},
            {"scw_snapshot_old", "Scaleway {}: Scanning Snapshots...", &ScalewayScanner::scan_snapshots},
        },
        from_credentials);
    // Live metrics use only the server and volume scans.
    providers::register_live_metrics("scaleway", providers::live_operations<ScalewayScanner>(
        from_credentials, &ScalewayScanner::scan_servers, &ScalewayScanner::scan_volumes));
}

}  // namespace ovt::scaleway
