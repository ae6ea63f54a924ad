/*
 * Scans Exoscale through its CloudStack-style command API. Each call is a GET whose query names
 * the command and carries an HMAC-SHA1 signature of the sorted, lowercased parameters.
 * request_json builds and signs that query, and it turns an errorresponse member into a failure
 * even on a 2xx status. list requests every item of one command and unwraps the
 * "<command>response" object. The four scans filter those lists into findings with sizes converted
 * from bytes, and register_exoscale wires them to the scan, connection check and live metrics,
 * each built through from_credentials.
 */
#include "providers/exoscale.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "net/url.hpp"
#include "providers/registration.hpp"
#include "providers/rest2_common.hpp"
#include "util/text.hpp"

namespace ovt::exoscale {

namespace {

using providers::Json;

const providers::ApiTexts kTexts{"Exoscale", "Exoscale"};
const providers::KeyList kZoneKeys{"zonename", "zoneid"};

std::string encoded(std::string_view value) { return net::url::encode_query_value(value); }

// The command's reply object with an "errorresponse" member is a failure despite a 2xx status.
Status command_error(std::string_view command, const Json& reply) {
    const Json* error = providers::member(reply, "errorresponse");
    if (!error) return {};
    std::string text = providers::str_field(*error, {"errortext", "error"});
    // With no errortext or error member the text reads "unknown". The error code is added to the
    // message only when present.
    if (text.empty()) text = "unknown";
    const std::string code = providers::str_field(*error, {"errorcode"});
    if (code.empty()) return fail(fmt::format("Exoscale API {} error: {}", command, text));
    return fail(fmt::format("Exoscale API {} error (code {}): {}", command, code, text));
}

// CloudStack documents volume and snapshot sizes in bytes.
double bytes_size_gb(const Json& item, providers::Keys keys, double fallback) {
    // A missing or unparsable size reads as 0, which positive_or replaces with the fallback. For
    // example, a volume with no size becomes 10 GB.
    return providers::positive_or(providers::bytes_to_gb(providers::parse_f64(item, keys).value_or(0.0)), fallback);
}

}  // namespace

ExoscaleScanner::ExoscaleScanner(std::string_view api_key, std::string_view secret_key, std::string_view endpoint,
                                 const std::atomic<bool>* cancel)
    : api_key_(text::trim(api_key)),
      secret_key_(text::trim(secret_key)),
      client_(providers::scanner_client()),
      cancel_(cancel) {
    // A failure is kept in endpoint_error_ and reported by each request, not at construction.
    auto completed = providers::account_endpoint(endpoint, "exoscale", "/compute", "/compute", "/compute");
    if (completed)
        endpoint_ = std::move(*completed);
    else
        endpoint_error_ = completed.error();
}

std::string ExoscaleScanner::sign_query(const Params& params) const {
    // Sorting a copy leaves the sent query in its original order; only the signed text is sorted.
    // The stable sort on lowercased names keeps the given order for names that differ only in
    // case.
    Params sorted = params;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return text::ascii_lower(a.first) < text::ascii_lower(b.first);
    });
    std::string signed_text;
    for (const auto& [name, value] : sorted) {
        if (!signed_text.empty()) signed_text += '&';
        signed_text += name + "=" + encoded(value);
    }
    // The joined string, encoded values included, is lowercased as a whole before the HMAC-SHA1
    // with the secret. The signature parameter itself is never part of the signed text.
    return crypto::base64_encode(crypto::hmac_sha1(secret_key_, text::ascii_lower(signed_text)));
}

providers::JsonList ExoscaleScanner::command_items(const Json& reply, std::string_view response_key,
                                                   std::string_view list_key) {
    const Json* response = providers::member(reply, response_key);
    const Json* list = response ? providers::member(*response, list_key) : nullptr;
    // A missing response object, a missing list member or a list that is not an array all give an
    // empty list, not a failure.
    if (!list || !list->is_array()) return {};
    return providers::JsonList(list->begin(), list->end());
}

Result<Json> ExoscaleScanner::request_json(std::string_view command, const Params& args) const {
    if (api_key_.empty() || secret_key_.empty()) return fail("Exoscale API key and secret key are required");
    if (!endpoint_error_.empty()) return fail(endpoint_error_);
    if (auto secure = providers::require_secure_url(endpoint_, kTexts.label); !secure) return fail(secure.error());
    // The fixed parameters come first, then the caller's arguments, and all of them are signed.
    Params params{{"apikey", api_key_}, {"command", std::string(command)}, {"response", "json"}};
    for (const auto& [name, value] : args)
        if (std::string v = text::trim(value); !v.empty()) params.emplace_back(name, std::move(v));
    std::string query;
    for (const auto& [name, value] : params) query += (query.empty() ? "" : "&") + name + "=" + encoded(value);
    // The signature covers every parameter above and is appended last, URL-encoded like the other
    // values.
    query += "&signature=" + encoded(sign_query(params));
    // The address carries the key and signature: it stays out of error texts and logs.
    net::Request request = client_.get(endpoint_ + "?" + query);
    request.private_url().cancel_flag(cancel_);
    auto reply = providers::send_json(request, command, kTexts, cancel_);
    if (!reply) return reply;
    // A 2xx reply can still carry errorresponse. Turning it into a failure here means no caller
    // reads it as a listing.
    if (auto refused = command_error(command, *reply); !refused) return fail(refused.error());
    return reply;
}

Result<providers::JsonList> ExoscaleScanner::list(std::string_view command, std::string_view list_key) const {
    auto reply = request_json(command, {{"listall", "true"}});
    if (!reply) return fail(reply.error());
    // The wrapper is the lowercased command plus "response"; for example, "listVolumes" gives
    // "listvolumesresponse".
    return command_items(*reply, text::ascii_lower(command) + "response", list_key);
}

Status ExoscaleScanner::check_auth() const {
    // A one-item page keeps the check small, and any signed reply without errorresponse passes it.
    auto reply = request_json("listVirtualMachines", {{"listall", "true"}, {"pagesize", "1"}, {"page", "1"}});
    if (!reply) return fail(reply.error());
    return {};
}

Result<providers::Findings> ExoscaleScanner::scan_instances() const {
    auto items = list("listVirtualMachines", "virtualmachine");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        const std::string state = text::ascii_lower(providers::str_field(item, {"state", "status"}));
        // Only the exact states "stopped" and "stopping" are reported, after lowercasing;
        // "Running" or an empty state is skipped.
        if (state != "stopped" && state != "stopping") continue;
        std::string id = providers::str_field(item, {"id"});
        if (id.empty()) continue;
        const std::string offering = providers::str_field(item, {"serviceofferingname"});
        std::string details = fmt::format("Stopped Exoscale instance: {} ({})",
                                          providers::label_or_id(providers::str_field(item, {"displayname", "name"}), id),
                                          offering.empty() ? "unknown" : offering);
        out.push_back(providers::finding(std::move(id), "Exoscale", providers::str_field(item, kZoneKeys), "Instance",
                                         std::move(details), 10.0));
    }
    return out;
}

Result<providers::Findings> ExoscaleScanner::scan_volumes() const {
    auto items = list("listVolumes", "volume");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        // A volume with a virtual machine id is attached and skipped.
        if (!providers::str_field(item, {"virtualmachineid", "vmid"}).empty()) continue;
        std::string id = providers::str_field(item, {"id"});
        if (id.empty()) continue;
        // Tries size before physicalsize; with neither, the volume counts as 10 GB, giving a cost
        // of 0.8.
        const double size = bytes_size_gb(item, {"size", "physicalsize"}, 10.0);
        std::string details = fmt::format("Unattached Exoscale volume: {} ({} GB)",
                                          providers::label_or_id(providers::str_field(item, {"name"}), id),
                                          providers::size_text(size));
        out.push_back(providers::finding(std::move(id), "Exoscale", providers::str_field(item, kZoneKeys), "Volume",
                                         std::move(details), size * 0.08));
    }
    return out;
}

Result<providers::Findings> ExoscaleScanner::scan_ips() const {
    auto items = list("listPublicIpAddresses", "publicipaddress");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        // An address tied to a machine or a network, or used for static or source NAT, is in use.
        // A missing NAT flag counts as false.
        if (!providers::str_field(item, {"virtualmachineid"}).empty() ||
            !providers::str_field(item, {"associatednetworkid"}).empty() ||
            providers::parse_bool(item, "isstaticnat").value_or(false) ||
            providers::parse_bool(item, "issourcenat").value_or(false))
            continue;
        std::string address = providers::str_field(item, {"ipaddress", "id"});
        if (address.empty()) continue;
        out.push_back(providers::finding(std::move(address), "Exoscale", providers::str_field(item, kZoneKeys),
                                         "Public IP", "Unassigned Exoscale public IP", 2.0));
    }
    return out;
}

Result<providers::Findings> ExoscaleScanner::scan_snapshots() const {
    auto items = list("listSnapshots", "snapshot");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        std::string id = providers::str_field(item, {"id"});
        if (id.empty()) continue;
        const auto created = providers::parse_time(providers::str_field(item, {"created"}));
        // Snapshots with no readable "created" time are skipped, as are those for which
        // older_than_30_days does not hold.
        if (!created || !providers::older_than_30_days(*created)) continue;
        // Tries physicalsize before size, the reverse of volumes; the 20 GB fallback gives a cost
        // of 0.4.
        const double size = bytes_size_gb(item, {"physicalsize", "size"}, 20.0);
        std::string details = fmt::format("Old Exoscale snapshot: {} ({} GB)",
                                          providers::label_or_id(providers::str_field(item, {"name"}), id),
                                          providers::size_text(size));
        out.push_back(providers::finding(std::move(id), "Exoscale", providers::str_field(item, kZoneKeys), "Snapshot",
                                         std::move(details), size * 0.02));
    }
    return out;
}

std::optional<ExoscaleScanner> from_credentials(std::string_view credentials, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    // Only JSON credentials build a scanner; any other text gives none, which the callers treat as
    // a skipped run or a failed check.
    if (!fields.parsed()) return std::nullopt;
    return ExoscaleScanner(fields.text("api_key"), fields.text("secret_key"), fields.text("endpoint"), cancel);
}

void register_exoscale() {
    providers::register_provider({
        "exoscale",
        [](scan::StoredAccountScan& account) {
            // Credentials that are not JSON end the account without a check.
            const auto s = from_credentials(account.account().credentials, nullptr);
            if (!s) return;
            providers::run_checks(account, {
                {"exo_instance_idle", "Exoscale {}: Scanning Instances...", [&] { return s->scan_instances(); }},
                {"exo_volume_orphan", "Exoscale {}: Scanning Volumes...", [&] { return s->scan_volumes(); }},
                {"exo_ip_unused", "Exoscale {}: Checking Public IPs...", [&] { return s->scan_ips(); }},
                {"exo_snapshot_old", "Exoscale {}: Scanning Snapshots...", [&] { return s->scan_snapshots(); }},
            });
        },
        [](const ConnectionCheckInput& input) {
            // The connection check passes the caller's cancel flag, while the scan above passes
            // none.
            const auto s = from_credentials(input.credentials, input.cancel);
            if (!s) return ConnectionCheckOutcome::failure("Invalid Exoscale Credentials");
            return providers::auth_outcome("Exoscale", s->check_auth(), "Exoscale Connection Successful!");
        },
    });
    // Live metrics run only the instance and volume scans, through the same JSON-only credential
    // reader.
    providers::register_live_metrics("exoscale", providers::live_operations_of_json<ExoscaleScanner>(
        from_credentials, &ExoscaleScanner::scan_instances, &ExoscaleScanner::scan_volumes));
}

}  // namespace ovt::exoscale
