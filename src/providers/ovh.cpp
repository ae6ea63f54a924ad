#include "providers/ovh.hpp"

#include <charconv>

#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"
#include "providers/registration.hpp"
#include "providers/rest2_common.hpp"
#include "util/text.hpp"

namespace ovt::ovh {

namespace {

using providers::Json;

constexpr std::string_view kLabel = "OVHcloud";

Result<std::string> region_or_address(std::string_view typed) {
    const std::string t = text::trim(typed);
    const std::string lower = text::ascii_lower(t);
    if (t.empty() || lower == "eu" || lower == "ovh-eu") return providers::default_base("ovh", "/1.0");
    if (lower == "ca" || lower == "ovh-ca") return providers::default_base("ovh_ca", "/1.0");
    if (lower == "us" || lower == "ovh-us") return providers::default_base("ovh_us", "/1.0");
    std::string address = providers::complete_endpoint(t, "", "");
    if (!address.ends_with("/1.0")) address += "/1.0";
    return address;
}

double size_gb(const Json& item, double fallback) {
    const auto size = providers::parse_f64(item, {"size", "sizeGb"});
    return size && *size > 0 ? *size : fallback;
}

std::string label_or_id(const Json& item, const std::string& id) {
    std::string name = providers::str_field(item, {"name"});
    return name.empty() ? id : name;
}

std::optional<OvhScanner> from_credentials(std::string_view credentials, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return std::nullopt;
    return std::make_optional<OvhScanner>(fields.text("application_key"), fields.text("application_secret"),
                                          fields.text("consumer_key"), fields.text_or("endpoint", "eu"),
                                          fields.text("project_id"), cancel);
}

}  // namespace

OvhScanner::OvhScanner(std::string_view application_key, std::string_view application_secret,
                       std::string_view consumer_key, std::string_view endpoint, std::string_view project_id,
                       const std::atomic<bool>* cancel)
    : application_key_(application_key),
      application_secret_(application_secret),
      consumer_key_(consumer_key),
      project_id_(project_id),
      client_(providers::scanner_client()),
      cancel_(cancel) {
    auto address = region_or_address(endpoint);
    if (address)
        endpoint_ = std::move(*address);
    else
        endpoint_error_ = address.error();
}

std::string OvhScanner::build_signature(std::string_view application_secret, std::string_view consumer_key,
                                        std::string_view method, std::string_view url, std::string_view body,
                                        std::int64_t timestamp) {
    const std::string input =
        fmt::format("{}+{}+{}+{}+{}+{}", application_secret, consumer_key, method, url, body, timestamp);
    return "$1$" + crypto::hex(crypto::sha1(input));
}

Result<std::int64_t> OvhScanner::read_timestamp(std::string_view body) {
    const std::string_view t = text::trim_view(body);
    auto invalid = [&](std::string_view reason) {
        return fail(fmt::format("Invalid OVH time response: {} ({})", body, reason));
    };
    if (t.empty()) return invalid("cannot parse integer from empty string");
    std::string_view digits = t;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return invalid("invalid digit found in string");
    for (char c : digits)
        if (c < '0' || c > '9') return invalid("invalid digit found in string");
    // from_chars takes a leading "-" but not "+".
    const std::string number = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range)
        return invalid(negative ? "number too small to fit in target type" : "number too large to fit in target type");
    if (ec != std::errc() || end != number.data() + number.size()) return invalid("invalid digit found in string");
    return value;
}

Result<std::int64_t> OvhScanner::get_server_timestamp() const {
    if (!endpoint_error_.empty()) return fail(endpoint_error_);
    auto reply = net::send_with_retry(client_.get(endpoint_ + "/auth/time").cancel_flag(cancel_), cancel_);
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(fmt::format("OVH time API failed ({}): {}", reply->status, reply->body));
    return read_timestamp(reply->body);
}

Result<Json> OvhScanner::signed_json_request(net::Method method, const std::string& path,
                                             const std::optional<Json>& body) const {
    if (!endpoint_error_.empty()) return fail(endpoint_error_);
    const std::string method_text(net::method_name(method));
    const std::string url = endpoint_ + path;
    if (auto secure = providers::require_secure_url(url, kLabel); !secure) return fail(secure.error());
    const std::string body_text = body ? json::dump_compact(*body) : std::string();

    // Each attempt is signed over a fresh server time.
    auto reply = net::retry_call<net::Response>(
        [&]() -> Result<net::Response> {
            auto timestamp = get_server_timestamp();
            if (!timestamp) return fail(timestamp.error());
            const std::string stamp = std::to_string(*timestamp);
            net::Request request = client_.request(method, url);
            request.header("X-Ovh-Application", application_key_)
                .sensitive_header("X-Ovh-Consumer", consumer_key_)
                .header("X-Ovh-Timestamp", stamp)
                .sensitive_header("X-Ovh-Signature", build_signature(application_secret_, consumer_key_, method_text,
                                                                     url, body_text, *timestamp))
                .cancel_flag(cancel_);
            if (body_text.empty())
                request.header("Content-Type", "application/json");
            else
                request.body(body_text, "application/json");
            return request.send();
        },
        &net::classify_http, cancel_);
    if (!reply) return fail(reply.error());
    if (!reply->ok())
        return fail(fmt::format("OVH API {} {} failed ({}): {}", method_text, path, reply->status,
                                providers::body_head(reply->body)));
    if (text::trim_view(reply->body).empty()) return Json();
    auto doc = json::parse_strict(reply->body);
    if (!doc) return fail(fmt::format("Invalid OVH JSON response: {}", doc.error()));
    return doc;
}

Result<std::vector<std::string>> OvhScanner::list_projects() const {
    auto reply = signed_json_request(net::Method::Get, "/cloud/project");
    if (!reply) return fail(reply.error());
    std::vector<std::string> ids;
    for (const Json& item : providers::array_or_items(std::move(*reply))) {
        if (item.is_string()) {
            if (!text::trim_view(item.get_ref<const std::string&>()).empty()) ids.push_back(item.get<std::string>());
        } else if (std::string id = providers::str_field(item, {"project_id", "serviceName", "id"}); !id.empty()) {
            ids.push_back(std::move(id));
        }
    }
    return ids;
}

Result<std::string> OvhScanner::resolve_project_id() const {
    if (!text::trim_view(project_id_).empty()) return project_id_;
    auto projects = list_projects();
    if (!projects) return fail(projects.error());
    if (projects->empty()) return fail("No OVH Public Cloud project found. Please set project_id.");
    return projects->front();
}

Result<std::string> OvhScanner::check_connection() const {
    auto projects = list_projects();
    if (!projects) return fail(projects.error());
    if (projects->empty()) return fail("Authenticated, but no OVH Public Cloud project is visible");
    const std::string wanted = text::trim(project_id_);
    if (wanted.empty()) return projects->front();
    for (const std::string& id : *projects)
        if (id == wanted) return project_id_;
    return fail(fmt::format("Configured project_id '{}' not found in account", project_id_));
}

Result<providers::JsonList> OvhScanner::project_list(std::string_view resource) const {
    auto project = resolve_project_id();
    if (!project) return fail(project.error());
    auto reply = signed_json_request(
        net::Method::Get, fmt::format("/cloud/project/{}/{}", net::url::encode_path_segment(*project), resource));
    if (!reply) return fail(reply.error());
    return providers::array_or_items(std::move(*reply));
}

Result<providers::Findings> OvhScanner::scan_instances() const {
    auto items = project_list("instance");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        const std::string status = text::ascii_lower(providers::str_field(item, {"status", "state"}));
        if (!text::contains(status, "stop") && !text::contains(status, "shelv") && !text::contains(status, "pause") &&
            !text::contains(status, "error"))
            continue;
        std::string id = providers::str_field(item, {"id", "instanceId"});
        if (id.empty()) continue;
        std::string flavor = providers::str_field(item, {"flavorId", "flavor"});
        std::string details = fmt::format("Idle OVH instance: {} ({}, flavor {})", label_or_id(item, id), status,
                                          flavor.empty() ? "n/a" : flavor);
        out.push_back(providers::finding(std::move(id), "OVHcloud", providers::str_field(item, {"region"}), "Instance",
                                         std::move(details), 10.0));
    }
    return out;
}

Result<providers::Findings> OvhScanner::scan_volumes() const {
    auto items = project_list("volume");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        if (providers::is_nonempty_array(providers::member(item, "attachedTo"))) continue;
        std::string id = providers::str_field(item, {"id", "volumeId"});
        if (id.empty()) continue;
        const double size = size_gb(item, 50.0);
        std::string details =
            fmt::format("Unattached OVH volume: {} ({} GB)", label_or_id(item, id), providers::size_text(size));
        out.push_back(providers::finding(std::move(id), "OVHcloud", providers::str_field(item, {"region"}), "Volume",
                                         std::move(details), size * 0.08));
    }
    return out;
}

Result<providers::Findings> OvhScanner::scan_ips() const {
    auto items = project_list("ip");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        const Json* routed = providers::member(item, "routedTo");
        if (routed && ((routed->is_string() && !routed->get_ref<const std::string&>().empty()) ||
                       providers::is_nonempty_array(routed)))
            continue;
        std::string address = providers::str_field(item, {"ip", "id"});
        if (address.empty()) continue;
        out.push_back(providers::finding(std::move(address), "OVHcloud", providers::str_field(item, {"region"}),
                                         "Public IP", "Unrouted OVH Public IP", 2.0));
    }
    return out;
}

Result<providers::Findings> OvhScanner::scan_snapshots() const {
    auto items = project_list("snapshot");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        std::string id = providers::str_field(item, {"id", "snapshotId"});
        if (id.empty()) continue;
        const auto created =
            providers::parse_time(providers::str_field(item, {"creationDate", "createdAt", "created_at", "creation_date"}));
        if (!created || !providers::older_than_30_days(*created)) continue;
        const double size = size_gb(item, 10.0);
        out.push_back(providers::finding(std::move(id), "OVHcloud", providers::str_field(item, {"region"}), "Snapshot",
                                         fmt::format("Old OVH snapshot ({} GB)", providers::size_text(size)),
                                         size * 0.03));
    }
    return out;
}

void register_ovh() {
    providers::register_provider({
        "ovh",
        [](scan::StoredAccountScan& account) {
            // Credentials that are not JSON end the account without a check.
            const auto s = from_credentials(account.account().credentials, nullptr);
            if (!s) return;
            providers::run_checks(account, {
                {"ovh_instance_idle", "OVHcloud {}: Scanning Instances...", [&] { return s->scan_instances(); }},
                {"ovh_volume_orphan", "OVHcloud {}: Scanning Volumes...", [&] { return s->scan_volumes(); }},
                {"ovh_ip_unused", "OVHcloud {}: Checking Public IPs...", [&] { return s->scan_ips(); }},
                {"ovh_snapshot_old", "OVHcloud {}: Scanning Snapshots...", [&] { return s->scan_snapshots(); }},
            });
        },
        [](const ConnectionCheckInput& input) {
            const auto s = from_credentials(input.credentials, input.cancel);
            if (!s) return ConnectionCheckOutcome::failure("Invalid OVHcloud Credentials");
            auto project = s->check_connection();
            if (!project) return providers::auth_outcome(kLabel, fail(project.error()), "");
            return ConnectionCheckOutcome::success(fmt::format("OVHcloud Connection Successful! (project: {})", *project));
        },
    });
    providers::register_live_metrics("ovh", providers::live_operations_of_json<OvhScanner>(
        from_credentials, &OvhScanner::scan_instances, &OvhScanner::scan_volumes));
}

}  // namespace ovt::ovh
