/*
 * Scans Equinix Metal through its REST API, authenticating with an X-Auth-Token header. The
 * constructor fixes the base endpoint once. request_json guards each call with the token, endpoint
 * and https checks, and request_any_json tries alternate paths for the same list. Each scan goes
 * through project_items, which lists the projects (or takes the configured one) and gathers one
 * list's items across all of them, so one unreadable project fails the whole check. The scans turn
 * the filtered items into findings with a cost figure, and register_equinix exposes the four scans
 * plus a two-scan live metric.
 */
#include "providers/equinix.hpp"

#include <fmt/format.h>

#include "net/url.hpp"
#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"

namespace ovt::equinix {

namespace {

using providers::Json;

const providers::ApiTexts kTexts{"Equinix Metal", "Equinix"};

// Tries the metro before the facility, and code members before the plain names. An item with none
// of them gets an empty region.
std::string region_of(const Json& item) {
    return providers::str_path_field(item, {"metro.code", "metro", "facility.code", "facility"});
}

std::string label_or_id(std::string label, const std::string& id) { return label.empty() ? id : label; }

// Text that is not JSON is read as a bare token, with the default endpoint and no project. JSON
// credentials supply the token, endpoint and project_id members.
EquinixScanner from_credentials(std::string_view credentials, bool scan, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return EquinixScanner(providers::bare_token(credentials, scan), "", "", cancel);
    return EquinixScanner(fields.text("token"), fields.text("endpoint"), fields.text("project_id"), cancel);
}

}  // namespace

EquinixScanner::EquinixScanner(std::string_view token, std::string_view endpoint, std::string_view project_id,
                               const std::atomic<bool>* cancel)
    : token_(text::trim(token)), project_id_(text::trim(project_id)), client_(providers::scanner_client()), cancel_(cancel) {
    // A blank endpoint uses the default base. If that base cannot be had, the failure is stored in
    // endpoint_error_ and reported by every later request instead of at construction.
    if (text::trim_view(endpoint).empty()) {
        auto base = providers::default_base("equinix", "/metal/v1");
        if (base)
            endpoint_ = std::move(*base);
        else
            endpoint_error_ = base.error();
    } else {
        endpoint_ = complete_endpoint(endpoint);
    }
}

std::string EquinixScanner::complete_endpoint(std::string_view typed) {
    // Steps of the common rule without a marker: scheme, trailing slashes.
    std::string t = providers::complete_endpoint(typed, "", "");
    // Applied after the common steps: ".../metal/v1/extra" and ".../v1" stay as they are,
    // ".../metal" becomes ".../metal/v1", and a bare host gains "/metal/v1".
    if (text::contains(t, "/metal/v1") || t.ends_with("/v1")) return t;
    if (t.ends_with("/metal")) return t + "/v1";
    return t + "/metal/v1";
}

std::vector<std::string> EquinixScanner::parse_project_ids(const Json& reply) {
    std::vector<std::string> ids;
    // Entries without any of the id members are skipped, so a reply with items but no ids yields
    // an empty list.
    for (const Json& item : providers::extract_items(reply, {"projects", "data", "result"}, {"projects", "items"}))
        if (std::string id = providers::str_path_field(item, {"id", "project_id", "uuid"}); !id.empty())
            ids.push_back(std::move(id));
    return ids;
}

Result<Json> EquinixScanner::request_json(std::string path) const {
    // Checks run in this order before any network use: missing token, stored endpoint error, then
    // the https requirement on the full URL.
    if (token_.empty()) return fail("Equinix Metal API token is required");
    if (!endpoint_error_.empty()) return fail(endpoint_error_);
    // Paths work with or without the leading slash: "projects" and "/projects" give the same URL.
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    const std::string url = endpoint_ + path;
    if (auto secure = providers::require_secure_url(url, kTexts.label); !secure) return fail(secure.error());
    net::Request request = client_.get(url);
    // The token travels as a header marked sensitive, never in the URL.
    request.sensitive_header("X-Auth-Token", token_).header("Accept", "application/json").cancel_flag(cancel_);
    return providers::send_json(request, path, kTexts, cancel_);
}

Result<Json> EquinixScanner::request_any_json(const std::vector<std::string>& paths) const {
    return providers::first_success(paths, kTexts.label, [this](const std::string& path) { return request_json(path); });
}

Result<std::vector<std::string>> EquinixScanner::list_project_ids() const {
    // A configured project is returned without any request, so this path does not prove the token.
    // That is why check_auth reads the project separately.
    if (!project_id_.empty()) return std::vector<std::string>{project_id_};
    auto reply = request_any_json({"/projects?per_page=200", "/projects"});
    if (!reply) return fail(reply.error());
    auto ids = parse_project_ids(*reply);
    // An empty listing is a failure, so a token that sees no projects fails every scan instead of
    // reporting nothing.
    if (ids.empty()) return fail("No Equinix Metal projects found for this token");
    return ids;
}

Status EquinixScanner::check_auth() const {
    // A configured project is read, so that the token itself is proven.
    if (!project_id_.empty()) {
        auto reply = request_json("/projects/" + net::url::encode_path_segment(project_id_));
        if (!reply) return fail(reply.error());
        return {};
    }
    auto ids = list_project_ids();
    if (!ids) return fail(ids.error());
    return {};
}

Result<providers::JsonList> EquinixScanner::project_items(const std::vector<std::string_view>& paths,
                                                          const providers::KeyList& outer,
                                                          const providers::KeyList& inner) const {
    // The project list is fetched again on each call, so every scan makes its own listing request
    // before its item requests.
    auto projects = list_project_ids();
    if (!projects) return fail(projects.error());
    providers::JsonList out;
    for (const std::string& project : *projects) {
        std::vector<std::string> filled;
        for (std::string_view p : paths)
            filled.push_back(fmt::format(fmt::runtime(p), net::url::encode_path_segment(project)));
        // A project that cannot be read fails the check rather than passing as clean.
        auto reply = request_any_json(filled);
        if (!reply) return fail(reply.error());
        for (Json& item : providers::extract_items(*reply, outer, inner)) out.push_back(std::move(item));
    }
    return out;
}

Result<providers::Findings> EquinixScanner::scan_instances() const {
    auto items = project_items({"/projects/{}/devices?per_page=200", "/projects/{}/devices"},
                               {"devices", "data", "result"}, {"devices", "items"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        const std::string state = text::ascii_lower(providers::str_path_field(item, {"state", "status"}));
        // Devices without a state are skipped rather than counted as idle.
        if (state.empty()) continue;
        // "inactive" contains "active", hence the explicit exclusion. So "inactive" is reported,
        // "active" and "running" are skipped, and any other state, such as "powered_off", is
        // reported.
        if (!text::contains(state, "inactive") && (text::contains(state, "active") || text::contains(state, "running")))
            continue;
        std::string id = providers::str_path_field(item, {"id", "short_id"});
        if (id.empty()) continue;
        std::string plan = providers::str_path_field(item, {"plan.slug", "plan.name", "plan"});
        std::string details = fmt::format("Inactive device: {} ({})",
                                          label_or_id(providers::str_path_field(item, {"hostname", "name"}), id),
                                          plan.empty() ? "unknown" : plan);
        out.push_back(providers::finding(std::move(id), "Equinix Metal", region_of(item), "Device", std::move(details), 45.0));
    }
    return out;
}

Result<providers::Findings> EquinixScanner::scan_volumes() const {
    auto items = project_items(
        {"/projects/{}/storage?per_page=200", "/projects/{}/volumes?per_page=200", "/projects/{}/storage"},
        {"volumes", "storage", "data", "result"}, {"volumes", "storage", "items"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        // A volume counts as attached when it has a non-empty attachments array or any attachment
        // id member. Only volumes with neither are reported.
        if (providers::is_nonempty_array(providers::value_by_path(item, "attachments")) ||
            !providers::str_path_field(item, {"attached_to", "device.id", "device_id", "instance_id"}).empty())
            continue;
        std::string id = providers::str_path_field(item, {"id", "volume_id"});
        if (id.empty()) continue;
        // A missing or unreadable size falls back to 100 GB, which gives a cost of 100 times 0.1 =
        // 10.0.
        const double size = providers::parse_path_f64(item, {"size", "size_gib", "capacity"}).value_or(100.0);
        std::string details = fmt::format("Unattached volume: {} ({} GB)",
                                          label_or_id(providers::str_path_field(item, {"name", "description"}), id),
                                          providers::size_text(size));
        out.push_back(providers::finding(std::move(id), "Equinix Metal", region_of(item), "Volume", std::move(details),
                                         size * 0.1));
    }
    return out;
}

Result<providers::Findings> EquinixScanner::scan_ips() const {
    auto items = project_items(
        {"/projects/{}/reserved-ips?per_page=200", "/projects/{}/ips?per_page=200", "/projects/{}/reserved-ips"},
        {"reserved_ips", "ips", "data", "result"}, {"reserved_ips", "ips", "items"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        // An IP block is in use when it has a non-empty assignments array or any assignment id
        // member; only blocks with neither are reported.
        if (providers::is_nonempty_array(providers::value_by_path(item, "assignments")) ||
            !providers::str_path_field(item, {"assigned_to", "instance_id", "device_id"}).empty())
            continue;
        // The CIDR block is preferred as the finding id, then the address, then the API id.
        std::string id = providers::str_path_field(item, {"cidr", "address", "id"});
        if (id.empty()) continue;
        out.push_back(providers::finding(std::move(id), "Equinix Metal", region_of(item), "Reserved IP",
                                         "Unassigned reserved IP block", 2.0));
    }
    return out;
}

Result<providers::Findings> EquinixScanner::scan_snapshots() const {
    auto items = project_items({"/projects/{}/volume-snapshots?per_page=200", "/projects/{}/snapshots?per_page=200",
                                "/projects/{}/volume-snapshots"},
                               {"snapshots", "volume_snapshots", "data", "result"},
                               {"snapshots", "volume_snapshots", "items"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        std::string id = providers::str_path_field(item, {"id", "snapshot_id"});
        if (id.empty()) continue;
        const auto created =
            providers::parse_time(providers::str_path_field(item, {"created_at", "created", "creation_date", "timestamp"}));
        // Snapshots without a readable creation time are skipped, as are those for which
        // older_than_30_days does not hold.
        if (!created || !providers::older_than_30_days(*created)) continue;
        // The fallback of 50 GB gives a cost of 50 times 0.03 = 1.5.
        const double size = providers::parse_path_f64(item, {"size", "size_gib", "capacity"}).value_or(50.0);
        std::string details = fmt::format("Old snapshot: {} ({} GB)",
                                          label_or_id(providers::str_path_field(item, {"name", "description"}), id),
                                          providers::size_text(size));
        out.push_back(providers::finding(std::move(id), "Equinix Metal", region_of(item), "Snapshot", std::move(details),
                                         size * 0.03));
    }
    return out;
}

void register_equinix() {
    // Each check id pairs with a progress text holding a "{}" placeholder. from_credentials builds
    // the scanner for both the scans and the connection check.
    providers::register_scanner<EquinixScanner>("equinix", "Equinix Metal", "Equinix Metal Connection Successful!",
        {
            {"equinix_instance_idle", "Equinix {}: Scanning Devices...", &EquinixScanner::scan_instances},
            {"equinix_volume_orphan", "Equinix {}: Scanning Volumes...", &EquinixScanner::scan_volumes},
            {"equinix_ip_unused", "Equinix {}: Checking Reserved IPs...", &EquinixScanner::scan_ips},
            {"equinix_snapshot_old", "Equinix {}: Scanning Snapshots...", &EquinixScanner::scan_snapshots},
        },
        from_credentials);
    // Live metrics run only the device and volume scans, in that order.
    providers::register_live_metrics("equinix", providers::live_operations<EquinixScanner>(
        from_credentials, &EquinixScanner::scan_instances, &EquinixScanner::scan_volumes));
}

}  // namespace ovt::equinix
