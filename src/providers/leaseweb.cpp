/*
 * Scans a Leaseweb account for stopped instances, unattached volumes, unassigned public IPs and
 * snapshots older than 30 days. The reply shape is not fixed here. Each scan hands a
 * CandidateScanner three candidate paths, and extract_items then looks for the item array under
 * several likely keys. Fields are read the same way, through lists of alternative names such as
 * kRegionKeys. The trimmed token goes into the "x-lsw-auth" header through a callback the frame
 * holds.
 */
#include "providers/leaseweb.hpp"

#include <fmt/format.h>

#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "providers/rest2_common.hpp"
#include "util/text.hpp"

namespace ovt::leaseweb {

namespace {

using providers::Json;

// Alternative member names for an item's name, region and size, shared by every scan below.
const providers::KeyList kNameKeys{"name", "displayName"};
const providers::KeyList kRegionKeys{"region", "location", "zone", "datacenter"};
const providers::KeyList kSizeKeys{"sizeGb", "sizeGB", "size", "capacity"};

// Built once on first use. The three listing paths, each limited to one item, are handed to the
// frame as auth_paths.
const providers::CandidateProfile& profile() {
    static const providers::CandidateProfile p{
        .provider = "Leaseweb",
        .texts = {"Leaseweb", "Leaseweb"},
        .auth_paths = {"/virtualServers?limit=1", "/servers?limit=1", "/instances?limit=1"},
    };
    return p;
}

// Leaseweb does not document the unit of its sizes: large values are byte counts.
double size_gb(const Json& item) {
    // A result that is not positive falls back to 20 GB.
    return providers::positive_or(providers::guessed_gb(providers::parse_f64(item, kSizeKeys).value_or(0.0)), 20.0);
}

// Returns the member of the first key, in the given order, that holds an array; keys holding
// anything else are passed over. With keys {"volumes", "blockStorageVolumes"} and the reply
// {"volumes": null, "blockStorageVolumes": []}, the second is chosen.
const Json* first_array(const Json& value, providers::Keys keys) {
    for (std::string_view key : keys)
        if (const Json* m = providers::member(value, key); m && m->is_array()) return m;
    return nullptr;
}

// Unparsed text becomes a bare token with no endpoint. Parsed fields give "token" and "endpoint".
LeasewebScanner from_credentials(std::string_view credentials, bool scan, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return LeasewebScanner(providers::bare_token(credentials, scan), "", cancel);
    return LeasewebScanner(fields.text("token"), fields.text("endpoint"), cancel);
}

}  // namespace

// The endpoint result is passed to the frame whether or not it is an error. The token is trimmed
// once and captured, and if it is empty the callback returns an error instead of setting the
// header.
LeasewebScanner::LeasewebScanner(std::string_view token, std::string_view endpoint, const std::atomic<bool>* cancel)
    : frame_(profile(), providers::account_endpoint(endpoint, "leaseweb", "/hosting/v2", "/hosting/v", "/hosting/v2"),
             [token = text::trim(token)](net::Request& request) -> Status {
                 if (token.empty()) return fail("Leaseweb API token is required");
                 request.sensitive_header("x-lsw-auth", token);
                 return {};
             },
             cancel) {}

providers::JsonList LeasewebScanner::extract_items(const Json& reply, providers::Keys keys) {
    // Elements are copied out, because list() returns them after its reply has gone out of scope.
    auto elements = [](const Json& array) { return providers::JsonList(array.begin(), array.end()); };
    if (reply.is_array()) return elements(reply);
    if (const Json* list = first_array(reply, keys)) return elements(*list);
    if (const Json* data = providers::member(reply, "data")) {
        if (data->is_array()) return elements(*data);
        if (const Json* list = first_array(*data, keys)) return elements(*list);
    }
    if (const Json* items = providers::member(reply, "items"); items && items->is_array()) return elements(*items);
    // A reply that matches none of these shapes gives an empty list, so the scan reports nothing
    // instead of failing.
    return {};
}

Result<providers::JsonList> LeasewebScanner::list(const providers::PathList& paths, providers::Keys keys) const {
    auto reply = frame_.request_any_json(paths);
    if (!reply) return fail(reply.error());
    return extract_items(*reply, keys);
}

Result<providers::Findings> LeasewebScanner::scan_instances() const {
    auto items = list({"/virtualServers?limit=200", "/servers?limit=200", "/instances?limit=200"},
                      {"virtualServers", "servers", "instances"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        const std::string state = text::ascii_lower(providers::str_field(item, {"state", "status", "powerState"}));
        // "stop", "off" and "shut" match anywhere, so "powered_off" counts as stopped, but
        // "inactive" must match the whole state.
        const bool stopped = state.find("stop") != std::string::npos || state.find("off") != std::string::npos ||
                             state.find("shut") != std::string::npos || state == "inactive";
        if (!stopped) continue;
        std::string id = providers::str_field(item, {"id", "instanceId", "serverId"});
        if (id.empty()) continue;
        std::string plan = providers::str_field(item, {"flavor", "plan", "machineType"});
        std::string details = fmt::format("Stopped Leaseweb instance: {} ({})",
                                          providers::label_or_id(providers::str_field(item, kNameKeys), id),
                                          plan.empty() ? "unknown" : plan);
        out.push_back(providers::finding(std::move(id), "Leaseweb", providers::str_field(item, kRegionKeys), "Instance",
                                         std::move(details), 11.0));
    }
    return out;
}

Result<providers::Findings> LeasewebScanner::scan_volumes() const {
    auto items = list({"/volumes?limit=200", "/blockStorage/volumes?limit=200", "/storage/volumes?limit=200"},
                      {"volumes", "blockStorageVolumes"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        // Any one of three signs marks a volume as attached: a non-empty owner field, a non-empty
        // "attachments" array, or "attached" set to true. Only a volume with none of them is
        // reported.
        if (!providers::str_field(item, {"instanceId", "virtualServerId", "serverId", "attachedTo"}).empty()) continue;
        if (providers::is_nonempty_array(providers::member(item, "attachments"))) continue;
        if (providers::parse_bool(item, "attached").value_or(false)) continue;
        std::string id = providers::str_field(item, {"id", "volumeId"});
        if (id.empty()) continue;
        // Cost is 0.07 per GB, so the 20 GB fallback gives 1.4.
        const double size = size_gb(item);
        std::string details = fmt::format("Unattached Leaseweb volume: {} ({} GB)",
                                          providers::label_or_id(providers::str_field(item, kNameKeys), id),
                                          providers::size_text(size));
        out.push_back(providers::finding(std::move(id), "Leaseweb", providers::str_field(item, kRegionKeys), "Volume",
                                         std::move(details), size * 0.07));
    }
    return out;
}

Result<providers::Findings> LeasewebScanner::scan_ips() const {
    auto items = list({"/ipAddresses?limit=200", "/ips?limit=200", "/publicIps?limit=200"},
                      {"ipAddresses", "ips", "publicIps"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        // Any owner or resource reference marks the address as used before the flags are read.
        if (!providers::str_field(item, {"instanceId", "virtualServerId", "serverId", "assignedTo", "resourceId"}).empty())
            continue;
        // "inUse" decides whenever it gives a value; "assigned" only stands in for it.
        const auto in_use = providers::parse_bool(item, "inUse");
        if (in_use ? *in_use : providers::parse_bool(item, "assigned").value_or(false)) continue;
        // Without an address field, the id is reported in its place.
        std::string address = providers::str_field(item, {"address", "ip", "id"});
        if (address.empty()) continue;
        out.push_back(providers::finding(std::move(address), "Leaseweb", providers::str_field(item, kRegionKeys),
                                         "Public IP", "Unassigned Leaseweb public IP", 1.8));
    }
    return out;
}

Result<providers::Findings> LeasewebScanner::scan_snapshots() const {
    auto items = list({"/snapshots?limit=200", "/volumeSnapshots?limit=200", "/backupSnapshots?limit=200"},
                      {"snapshots", "volumeSnapshots", "backupSnapshots"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        std::string id = providers::str_field(item, {"id", "snapshotId"});
        if (id.empty()) continue;
        // The creation date is read from one of four names. It must parse and be over 30 days old,
        // or the snapshot is skipped.
        const auto created = providers::parse_time(providers::str_field(item, {"createdAt", "created", "creationDate", "date"}));
        if (!created || !providers::older_than_30_days(*created)) continue;
        const double size = size_gb(item);
        std::string details = fmt::format("Old Leaseweb snapshot: {} ({} GB)",
                                          providers::label_or_id(providers::str_field(item, kNameKeys), id),
                                          providers::size_text(size));
        out.push_back(providers::finding(std::move(id), "Leaseweb", providers::str_field(item, kRegionKeys), "Snapshot",
                                         std::move(details), size * 0.02));
    }
    return out;
}

void register_leaseweb() {
    providers::register_scanner<LeasewebScanner>("leaseweb", "Leaseweb", "Leaseweb Connection Successful!",
        {
            {"lw_instance_idle", "Leaseweb {}: Scanning Instances...", &LeasewebScanner::scan_instances},
            {"lw_volume_orphan", "Leaseweb {}: Scanning Volumes...", &LeasewebScanner::scan_volumes},
            {"lw_ip_unused", "Leaseweb {}: Checking Public IPs...", &LeasewebScanner::scan_ips},
            {"lw_snapshot_old", "Leaseweb {}: Scanning Snapshots...", &LeasewebScanner::scan_snapshots},
        },
        from_credentials);
    // Live metrics cover only instances and volumes, with the same credential parser as the full
    // scan.
    providers::register_live_metrics("leaseweb", providers::live_operations<LeasewebScanner>(
        from_credentials, &LeasewebScanner::scan_instances, &LeasewebScanner::scan_volumes));
}

}  // namespace ovt::leaseweb
