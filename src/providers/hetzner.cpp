/*
 * Lists Hetzner Cloud collections with a bearer token and turns idle items into findings. Every
 * scan goes through list_collection, which asks request_page for page 1 and then follows
 * meta.pagination.next_page while it moves forward and stays within kMaxPages. request_page
 * resolves the base address, requires a secure URL and sends through the shared JSON sender. Each
 * scan filters the items, picks an id, a region path and a cost, and uses fixed figures when the
 * reply lacks them. register_hetzner wires the four scans, the connection check and live metrics
 * for servers and volumes.
 */
#include "providers/hetzner.hpp"

#include <fmt/format.h>

#include "net/endpoints.hpp"
#include "providers/live_ops.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"

namespace ovt::hetzner {

namespace {

using providers::Json;

// The label pair given to the shared JSON sender; the label also names the provider when the built
// URL is refused as insecure.
const providers::ApiTexts kTexts{"Hetzner", "Hetzner API"};
// Upper bound on the page number followed; a next_page above it ends the listing, so at most 200
// pages of 50 items are read.
constexpr std::int64_t kMaxPages = 200;

// The integer "id" as decimal text; when json_i64 yields nothing the result is empty, which every
// caller treats as having no id.
std::string id_text(const Json& item) {
    auto id = providers::json_i64(providers::member(item, "id"));
    return id ? std::to_string(*id) : std::string();
}

// The text at a dotted path when it is a string (even an empty one), else "global".
std::string region_at(const Json& item, std::string_view path) {
    const Json* value = providers::value_by_path(item, path);
    return value && value->is_string() ? value->get<std::string>() : std::string("global");
}

// A JSON number above zero, else the fallback; zero, negative, missing or non-numeric values all
// fall back, e.g. a size of 0 with fallback 10 gives 10.
double positive_number(const Json* value, double fallback) {
    if (!value || !value->is_number()) return fallback;
    const double v = value->get<double>();
    return v > 0 ? v : fallback;
}

// The text is never parsed: trimmed for the scan, as stored for the connection test.
HetznerScanner from_credentials(std::string_view credentials, bool scan, const std::atomic<bool>* cancel) {
    // The credential text is the bare token; in the connection test it is kept untrimmed, so any
    // surrounding whitespace reaches the bearer header.
    return HetznerScanner(scan ? text::trim(credentials) : std::string(credentials), cancel);
}

}  // namespace

// The HTTP client comes from the shared scanner factory; the token and cancel pointer are reused
// by every page request.
HetznerScanner::HetznerScanner(std::string_view token, const std::atomic<bool>* cancel)
    : token_(token), client_(providers::scanner_client()), cancel_(cancel) {}

// A missing level at any depth yields nothing, which list_collection reads as the last page.
std::optional<std::int64_t> HetznerScanner::extract_next_page(const Json& reply) {
    const Json* meta = providers::member(reply, "meta");
    const Json* pagination = meta ? providers::member(*meta, "pagination") : nullptr;
    return providers::json_i64(pagination ? providers::member(*pagination, "next_page") : nullptr);
}

// Walks the price entries in order and returns the first gross text that parses as a number;
// entries without one are skipped, and no prices array yields nothing, so scan_servers then
// charges 8.0.
std::optional<double> HetznerScanner::parse_server_monthly_cost(const Json& server) {
    const Json* type = providers::member(server, "server_type");
    const Json* prices = type ? providers::member(*type, "prices") : nullptr;
    if (!prices || !prices->is_array()) return std::nullopt;
    for (const Json& entry : *prices) {
        const Json* monthly = providers::member(entry, "price_monthly");
        const Json* gross = monthly ? providers::member(*monthly, "gross") : nullptr;
        if (gross && gross->is_string())
            if (auto v = providers::read_number_text(gross->get_ref<const std::string&>())) return v;
    }
    return std::nullopt;
}

// Builds "{base}/v1/{collection}?page=N&per_page=50"; a collection that already carries a query
// joins with "&", e.g. ".../v1/images?type=snapshot&page=2&per_page=50".
Result<Json> HetznerScanner::request_page(std::string_view collection, std::int64_t page) const {
    auto base = net::endpoints::resolve("hetzner");
    if (!base) return fail(base.error());
    const std::string url = fmt::format("{}/v1/{}{}page={}&per_page=50", *base, collection,
                                        collection.find('?') == std::string_view::npos ? "?" : "&", page);
    // The URL must be secure before the token is attached to any request.
    if (auto secure = providers::require_secure_url(url, kTexts.label); !secure) return fail(secure.error());
    net::Request request = client_.get(url);
    request.bearer_auth(token_).cancel_flag(cancel_);
    return providers::send_json(request, collection, kTexts, cancel_);
}

Result<providers::JsonList> HetznerScanner::list_collection(std::string_view collection,
                                                           std::string_view item_key) const {
    providers::JsonList out;
    // Pages are appended in order; a page whose item_key is missing or not an array adds nothing
    // but may still point to a next page.
    for (std::int64_t page = 1;;) {
        auto reply = request_page(collection, page);
        if (!reply) return fail(reply.error());
        if (const Json* list = providers::member(*reply, item_key); list && list->is_array())
            for (const Json& item : *list) out.push_back(item);
        const auto next = extract_next_page(*reply);
        // Stops when there is no next page, when it does not move past the current one, or when it
        // exceeds kMaxPages; e.g. page 3 naming 3 as its next page ends the listing instead of
        // looping.
        if (!next || *next <= page || *next > kMaxPages) break;
        page = *next;
    }
    return out;
}

// Authenticates by reading every server page; any request or pagination failure is the auth error,
// and the listed servers are discarded.
Status HetznerScanner::check_auth() const {
    auto servers = list_collection("servers", "servers");
    if (!servers) return fail(servers.error());
    return {};
}

Result<providers::Findings> HetznerScanner::scan_servers() const {
    auto items = list_collection("servers", "servers");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        const std::string status = text::ascii_lower(providers::str_field(item, {"status"}));
        // Only servers whose lowercased status is exactly "stopped" or "off" are reported.
        if (status != "stopped" && status != "off") continue;
        const std::string name = providers::str_field(item, {"name"});
        std::string id = id_text(item);
        // Falls back to the name when there is no numeric id; a server with neither is skipped.
        if (id.empty()) id = name;
        if (id.empty()) continue;
        const Json* type = providers::member(item, "server_type");
        const Json* type_name = type ? providers::member(*type, "name") : nullptr;
        const std::string type_text = type_name && type_name->is_string() ? type_name->get<std::string>() : "unknown";
        std::string details = fmt::format("Stopped Hetzner server: {} ({})", name.empty() ? id : name, type_text);
        // Region is the datacenter location name when it is a string, else "global"; cost is the
        // first readable monthly gross price, else 8.0.
        out.push_back(providers::finding(std::move(id), "Hetzner", region_at(item, "datacenter.location.name"), "Server",
                                         std::move(details),
                                         parse_server_monthly_cost(item).value_or(8.0)));
    }
    return out;
}

Result<providers::Findings> HetznerScanner::scan_volumes() const {
    auto items = list_collection("volumes", "volumes");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        // A volume counts as attached when "server" is an integer or "servers" is a non-empty
        // array; only volumes with neither are reported.
        if (providers::json_i64(providers::member(item, "server")) ||
            providers::is_nonempty_array(providers::member(item, "servers")))
            continue;
        std::string id = id_text(item);
        if (id.empty()) continue;
        const std::string name = providers::str_field(item, {"name"});
        // Size in GB, 10 when absent or not positive; the cost is 0.05 per GB, e.g. 40 GB gives
        // 2.0.
        const double size = positive_number(providers::member(item, "size"), 10.0);
        std::string details =
            fmt::format("Unattached Hetzner volume: {} ({} GB)", name.empty() ? id : name, providers::size_text(size));
        out.push_back(providers::finding(std::move(id), "Hetzner", region_at(item, "location.name"), "Volume",
                                         std::move(details), size * 0.05));
    }
    return out;
}

Result<providers::Findings> HetznerScanner::scan_ips() const {
    auto items = list_collection("floating_ips", "floating_ips");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        // An integer "server" means the IP is assigned; any other value marks it unassigned,
        // reported under its address at a fixed 1.5.
        if (providers::json_i64(providers::member(item, "server"))) continue;
        std::string ip = providers::str_field(item, {"ip"});
        if (ip.empty()) continue;
        out.push_back(providers::finding(std::move(ip), "Hetzner", region_at(item, "home_location.name"),
                                         "Floating IP", "Unassigned Hetzner Floating IP", 1.5));
    }
    return out;
}

Result<providers::Findings> HetznerScanner::scan_snapshots() const {
    // The type is already asked for in the query; the check below still drops any listed image
    // whose type is not "snapshot".
    auto items = list_collection("images?type=snapshot", "images");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        if (text::ascii_lower(providers::str_field(item, {"type"})) != "snapshot") continue;
        const auto created = providers::parse_time(providers::str_field(item, {"created"}));
        // Skips images whose created time is missing or unreadable, and those not older than 30
        // days.
        if (!created || !providers::older_than_30_days(*created)) continue;
        std::string id = id_text(item);
        if (id.empty()) continue;
        std::string label = providers::str_field(item, {"description", "name"});
        // Image size in GB, 20 when absent or not positive; cost is 0.01 per GB, e.g. 20 GB gives
        // 0.2, and every snapshot is filed under "global".
        const double size = positive_number(providers::member(item, "image_size"), 20.0);
        std::string details =
            fmt::format("Old Hetzner snapshot: {} ({:.1f} GB)", label.empty() ? "unnamed" : label, size);
        out.push_back(providers::finding(std::move(id), "Hetzner", "global", "Snapshot", std::move(details), size * 0.01));
    }
    return out;
}

void register_hetzner() {
    // Each entry pairs a rule id with its progress message and scan; the connection check uses
    // check_auth via the scanner built by from_credentials.
    providers::register_scanner<HetznerScanner>("hetzner", "Hetzner", "Hetzner Connection Successful!",
        {
            {"hetzner_server_idle", "Hetzner {}: Scanning Servers...", &HetznerScanner::scan_servers},
            {"hetzner_volume_orphan", "Hetzner {}: Scanning Volumes...", &HetznerScanner::scan_volumes},
            {"hetzner_ip_unused", "Hetzner {}: Checking Floating IPs...", &HetznerScanner::scan_ips},
            {"hetzner_snapshot_old", "Hetzner {}: Scanning Snapshots...", &HetznerScanner::scan_snapshots},
        },
        from_credentials);
    // Live metrics use only the server and volume scans, with scanners built from credentials by
    // the same function as the scans.
    providers::register_live_metrics("hetzner", providers::live_operations<HetznerScanner>(
        from_credentials, &HetznerScanner::scan_servers, &HetznerScanner::scan_volumes));
}

}  // namespace ovt::hetzner
