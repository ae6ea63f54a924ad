/*
 * Implements the compute-style scanner shared by OpenStack and Rackspace. Each check hands
 * candidate paths to list, which expands them with scoped_paths, sends them through the
 * CandidateScanner frame and reduces the reply to items with extract_items. The check then filters
 * items by loosely matched status or type text and builds findings from the profile's templates.
 * The authenticator built at construction refuses a request when the token or endpoint is empty,
 * and otherwise sends the token both as X-Auth-Token and as a bearer token. Fields are read
 * through several alternative keys, so differing API layouts share one parser.
 */
#include "providers/openstack_common.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "net/url.hpp"
#include "providers/rest2_common.hpp"
#include "util/text.hpp"

namespace ovt::providers {

namespace {

std::string with_slash(const std::string& path) { return path.starts_with('/') ? path : "/" + path; }

// Substring match, not equality: "shutoff" matches "shut", and "SUSPENDED", once lowercased,
// matches "suspend".
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

Authenticate compute_auth(std::string_view label, std::string token, bool has_endpoint) {
    return [label = std::string(label), token = std::move(token), has_endpoint](net::Request& request) -> Status {
        // The token is checked before the endpoint, so with both missing only the token error is
        // reported; the check runs per request, before anything is sent.
        if (token.empty()) return fail(fmt::format("{} API token is required", label));
        if (!has_endpoint) return fail(fmt::format("{} API endpoint is required", label));
        request.sensitive_header("X-Auth-Token", token).bearer_auth(token);
        return {};
    };
}

// Image sizes: "OS-EXT-IMG-SIZE:size" and "size" are byte counts, "minDisk" is GB.
double image_gb(const Json& item) {
    // Falls back to 10 GB when neither a byte size nor minDisk is present; the result is at least
    // 1.0, so a small image still reports 1.0 GB.
    double gb = 10.0;
    if (auto bytes = parse_f64(item, {"OS-EXT-IMG-SIZE:size", "size"}))
        gb = bytes_to_gb(*bytes);
    else if (auto disk = parse_f64(item, {"minDisk"}))
        gb = *disk;
    return std::max(gb, 1.0);
}

}  // namespace

std::string compute_endpoint(std::string_view typed, std::string blank) {
    if (text::trim_view(typed).empty()) return blank;
    return complete_endpoint(typed, "/v2", "/v2");
}

ComputeScanner::ComputeScanner(const ComputeProfile& profile, Result<std::string> endpoint, std::string_view token,
                               std::string_view project_id, const std::atomic<bool>* cancel)
    : profile_(profile),
      project_id_(text::trim(project_id)),
      frame_(profile.frame, endpoint,
             compute_auth(profile.frame.texts.label, text::trim(token), !endpoint || !endpoint->empty()), cancel) {}

PathList ComputeScanner::scoped_paths(const PathList& paths) const {
    PathList out;
    for (const std::string& path : paths) {
        const std::string plain = with_slash(path);
        // Example: project "abc" with paths {"servers", "/images"} gives "/abc/servers",
        // "/servers", "/abc/images", "/images"; the project id is encoded as one path segment.
        if (!project_id_.empty()) out.push_back(fmt::format("/{}{}", net::url::encode_path_segment(project_id_), plain));
        out.push_back(plain);
    }
    return out;
}

Status ComputeScanner::check_auth() const {
    // Uses the profile's auth paths, scoped like any list, and discards the reply body, so only
    // success matters.
    auto reply = request_any_json(profile_.frame.auth_paths);
    if (!reply) return fail(reply.error());
    return {};
}

Result<JsonList> ComputeScanner::list(const PathList& paths, Keys outer, Keys inner) const {
    auto reply = request_any_json(paths);
    if (!reply) return fail(reply.error());
    return extract_items(*reply, outer, inner);
}

Result<Findings> ComputeScanner::scan_instances() const {
    auto items = list({"/servers/detail?limit=200", "/servers?limit=200", "/servers/detail", "/servers"},
                      {"servers", "data", "result"}, {"servers", "items"});
    if (!items) return fail(items.error());
    Findings out;
    for (const Json& item : *items) {
        // Status is read through several alternative keys and lowercased, so "SHUTOFF" becomes
        // "shutoff" and passes the stopped test.
        const std::string status =
            text::ascii_lower(str_path_field(item, {"status", "server.status", "state", "OS-EXT-STS:vm_state"}));
        if (!contains_any(status, {"shut", "stop", "off", "suspend", "inactive"})) continue;
        std::string id = str_path_field(item, {"id"});
        if (id.empty()) continue;
        const std::string flavor = str_path_field(item, {"flavor.id", "flavor.name", "flavorRef"});
        std::string details = fmt::format(fmt::runtime(profile_.stopped),
                                          label_or_id(str_path_field(item, {"name", "metadata.name"}), id),
                                          flavor.empty() ? "unknown" : flavor);
        // Each stopped instance gets the fixed value 18.0, whatever its flavor.
        out.push_back(finding(std::move(id), profile_.frame.provider,
                              str_path_field(item, {"OS-EXT-AZ:availability_zone", "availability_zone", "region"}),
                              "Instance", std::move(details), 18.0));
    }
    return out;
}

Result<Findings> ComputeScanner::scan_volumes() const {
    auto items = list({"/os-volumes/detail?limit=200", "/os-volumes?limit=200", "/volumes/detail?limit=200",
                       "/volumes?limit=200"},
                      {"volumes", "data", "result"}, {"volumes", "items"});
    if (!items) return fail(items.error());
    Findings out;
    for (const Json& item : *items) {
        const std::string status = text::ascii_lower(str_path_field(item, {"status", "state", "volume.status"}));
        if (!contains_any(status, {"available", "detached", "unused"})) continue;
        // A volume whose status reads available is still skipped when its attachments array has
        // entries.
        if (is_nonempty_array(member(item, "attachments"))) continue;
        std::string id = str_path_field(item, {"id", "volume_id"});
        if (id.empty()) continue;
        // A missing size reads as 0.0 before positive_or with fallback 50.0; a 100 GB volume gives
        // 100 × 0.08 = 8.0 as the finding's value.
        const double size = positive_or(parse_path_f64(item, {"size", "volume.size", "capacity"}).value_or(0.0), 50.0);
        std::string details = fmt::format(fmt::runtime(profile_.unattached),
                                          label_or_id(str_path_field(item, {"name", "display_name"}), id),
                                          size_text(size));
        out.push_back(finding(std::move(id), profile_.frame.provider,
                              str_path_field(item, {"availability_zone", "os-vol-host-attr:host", "region"}), "Volume",
                              std::move(details), size * 0.08));
    }
    return out;
}

Result<Findings> ComputeScanner::scan_ips() const {
    auto items = list({"/os-floating-ips", "/floatingips", "/os-floating-ips-bulk"},
                      {"floating_ips", "floatingips", "addresses", "data", "result"},
                      {"floating_ips", "floatingips", "items", "public"});
    if (!items) return fail(items.error());
    Findings out;
    for (const Json& item : *items) {
        // Any sign of an association, meaning an instance member or a non-empty instance, port,
        // fixed address or server field, marks the address as in use.
        if (member(item, "instance")) continue;
        if (!str_path_field(item, {"instance_id", "port_id", "fixed_ip", "fixed_ip_address", "server_id"}).empty())
            continue;
        std::string address = str_path_field(item, {"ip", "floating_ip_address", "address", "id"});
        if (address.empty()) continue;
        out.push_back(finding(std::move(address), profile_.frame.provider,
                              str_path_field(item, {"pool", "region", "availability_zone"}), "Public IP",
                              std::string(profile_.unassigned), 2.5));
    }
    return out;
}

Result<Findings> ComputeScanner::scan_snapshots() const {
    auto items = list({"/images/detail?limit=200&type=snapshot", "/images/detail?limit=200", "/images?limit=200"},
                      {"images", "data", "result"}, {"images", "items"});
    if (!items) return fail(items.error());
    Findings out;
    for (const Json& item : *items) {
        const std::string kind = text::ascii_lower(str_path_field(item, {"metadata.image_type", "image_type", "type"}));
        // An item with no type text is kept as a snapshot; only a stated type without "snapshot"
        // or "backup" is skipped.
        if (!kind.empty() && !contains_any(kind, {"snapshot", "backup"})) continue;
        std::string id = str_path_field(item, {"id"});
        if (id.empty()) continue;
        const auto created = parse_time(str_path_field(item, {"created", "created_at", "updated"}));
        // A missing or unreadable creation time drops the item instead of counting it as old.
        if (!created || !older_than_30_days(*created)) continue;
        const double size = image_gb(item);
        std::string details = fmt::format(fmt::runtime(profile_.old_snapshot),
                                          label_or_id(str_path_field(item, {"name"}), id), size);
        // A 20 GB snapshot gives 20 × 0.03 = 0.6 as the finding's value.
        out.push_back(finding(std::move(id), profile_.frame.provider,
                              str_path_field(item, {"region", "availability_zone"}), "Snapshot", std::move(details),
                              size * 0.03));
    }
    return out;
}

}  // namespace ovt::providers
