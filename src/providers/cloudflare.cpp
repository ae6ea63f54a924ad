/*
 * Scans one Cloudflare account for waste through bearer-token GETs against the edge base URL for
 * "cloudflare". It reads zones with their DNS records, R2 buckets, tunnels, Worker scripts with
 * their routes, schedules and deployments, and Pages projects. List endpoints go through
 * fetch_paginated, which walks pages until total_pages or kMaxPages. Each scan_* method returns
 * findings or the failure of the listing it depends on, while some failed per-item lookups only
 * drop that item. scan_account runs the five checks in a fixed order, the connection check probes
 * with scan_dns, and live metrics use only DNS and R2.
 */
#include "providers/cloudflare.hpp"

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <fmt/format.h>

#include "net/url.hpp"
#include "providers/edge_common.hpp"
#include "providers/registry.hpp"
#include "proxy/connection_test.hpp"
#include "util/text.hpp"

namespace ovt::cloudflare {

namespace {

constexpr std::string_view kEndpoint = "cloudflare";
// Age thresholds are in whole days: Workers and Pages count as stale from 30 days, R2 buckets from
// 90. Because age_days truncates, an age of 29.9 days still counts as 29.
constexpr std::int64_t kStaleDays = 30;
constexpr std::int64_t kOldBucketDays = 90;

// Every finding gets provider "Cloudflare" and region "Global". The action defaults to "DELETE",
// and the R2 check passes "REVIEW".
models::WastedResource finding(std::string id, std::string type, std::string details, double cost,
                               std::string action = "DELETE") {
    return {std::move(id), "Cloudflare", "Global", std::move(type), std::move(details), cost, std::move(action)};
}

// Wall-clock seconds since the Unix epoch; every age below is measured against this.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Ids and names placed in a path are encoded as one segment, so a slash inside them cannot add a
// path level.
std::string seg(std::string_view value) { return net::url::encode_path_segment(value); }

// Walks the whole JSON tree depth-first and keeps the newest time among all strings that
// parse_timestamp accepts. Numbers, booleans and unparsable strings are ignored, and latest stays
// empty if nothing parses.
void collect_timestamps(const nlohmann::json& value, std::optional<std::int64_t>& latest) {
    if (value.is_string()) {
        if (auto t = providers::edge::parse_timestamp(value.get_ref<const std::string&>()); t && (!latest || *t > *latest))
            latest = t;
    } else if (value.is_array() || value.is_object()) {
        for (const auto& item : value) collect_timestamps(item, latest);
    }
}

// For example, 12 gives "12 days", and an empty value gives `none` unchanged.
std::string days_text(std::optional<std::int64_t> days, std::string_view none) {
    return days ? fmt::format("{} days", *days) : std::string(none);
}

}  // namespace

CloudflareScanner::CloudflareScanner(std::string token, std::string account_id, const std::atomic<bool>* cancel)
    : token_(std::move(token)), account_id_(std::move(account_id)), client_(providers::edge::make_client()),
      cancel_(cancel) {}

// A failed base lookup is passed through unchanged. Otherwise the path is appended, e.g.
// "/client/v4/zones" after the base.
Result<std::string> CloudflareScanner::url(std::string_view path) const {
    auto base = providers::edge::base_url(kEndpoint);
    if (!base) return base;
    return *base + std::string(path);
}

// Transport failures and non-2xx statuses both become errors; only a 2xx reply is parsed as JSON.
Result<nlohmann::json> CloudflareScanner::fetch_json(const std::string& address) const {
    auto reply = providers::edge::bearer_get(client_, address, token_, cancel_);
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(providers::edge::status_error(*reply));
    return reply->json();
}

template <class T>
Result<std::vector<T>> CloudflareScanner::fetch_paginated(const std::string& base) const {
    // The paging query is joined with "&" when the base already has a query and with "?"
    // otherwise, so ".../zones" becomes ".../zones?page=1&per_page=100".
    const char* separator = base.find('?') == std::string::npos ? "?" : "&";
    std::vector<T> items;
    for (std::uint32_t page = 1;; ++page) {
        // If any page fails, the whole listing fails, so items from earlier pages are never
        // returned on their own.
        auto reply = providers::edge::get_record<CfResponse<std::vector<T>>>(
            client_, fmt::format("{}{}page={}&per_page=100", base, separator, page), token_, cancel_);
        if (!reply) return fail(reply.error());
        if (reply->result) items.insert(items.end(), reply->result->begin(), reply->result->end());
        // Without result_info or total_pages, the reply counts as a single page. With total_pages
        // 3, pages 1, 2 and 3 are fetched, and kMaxPages ends the loop even if the server reports
        // more.
        const std::uint32_t total =
            reply->result_info && reply->result_info->total_pages ? *reply->result_info->total_pages : 1;
        if (page >= total || page >= kMaxPages) return items;
    }
}

bool CloudflareScanner::is_private_or_local_ip(std::string_view text) {
    const std::string s(text);
    std::array<unsigned char, 16> b{};
    // inet_pton writes 4 bytes for IPv4 or 16 for IPv6 into the same zeroed buffer.
    if (inet_pton(AF_INET, s.c_str(), b.data()) == 1) {
        if (b[0] == 10 || b[0] == 127) return true;
        if (b[0] == 169 && b[1] == 254) return true;
        if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return true;
        if (b[0] == 192 && b[1] == 168) return true;
        if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return true;
        return b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
    }
    if (inet_pton(AF_INET6, s.c_str(), b.data()) == 1) {
        if (b[0] == 0xfc || b[0] == 0xfd) return true;
        // The first 15 bytes must all be zero before the last byte decides, so only "::" and "::1"
        // pass here.
        for (std::size_t i = 0; i < 15; ++i)
            if (b[i] != 0) return false;
        return b[15] == 0 || b[15] == 1;
    }
    return false;
}

// Whole days between the parsed time and now, truncated. An unparsable text gives no age, and a
// time in the future gives zero or a negative count.
std::optional<std::int64_t> CloudflareScanner::age_days(std::string_view text) {
    const auto t = providers::edge::parse_timestamp(text);
    if (!t) return std::nullopt;
    return (now_seconds() - *t) / 86400;
}

// A missing or unparsable time never counts as old, so such items yield no finding.
bool CloudflareScanner::is_older_than(const std::optional<std::string>& text, std::int64_t days) {
    if (!text) return false;
    const auto age = age_days(*text);
    return age && *age >= days;
}

std::optional<std::int64_t> CloudflareScanner::latest_timestamp_in_value(const nlohmann::json& value) {
    std::optional<std::int64_t> latest;
    collect_timestamps(value, latest);
    return latest;
}

// There are three outcomes. An error comes back when the address or the fetch fails. An empty
// optional means the reply has no "result" or no timestamp anywhere in it, which is read as never
// deployed. Otherwise the result is the age in days of the newest timestamp under "result",
// whichever field it sits in.
Result<std::optional<std::int64_t>> CloudflareScanner::latest_deployment_age(const std::string& path) const {
    auto address = url(path);
    if (!address) return fail(address.error());
    auto reply = fetch_json(*address);
    if (!reply) return fail(reply.error());
    const auto result = reply->find("result");
    if (result == reply->end()) return std::optional<std::int64_t>{};
    const auto latest = latest_timestamp_in_value(*result);
    if (!latest) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{(now_seconds() - *latest) / 86400};
}

CheckOutcome CloudflareScanner::scan_dns() const {
    auto zones_url = url("/client/v4/zones");
    if (!zones_url) return fail(zones_url.error());
    auto zones = fetch_paginated<Zone>(*zones_url);
    if (!zones) return fail(zones.error());
    std::vector<models::WastedResource> out;
    for (const auto& zone : *zones) {
        auto records = fetch_paginated<DnsRecord>(fmt::format("{}/{}/dns_records", *zones_url, seg(zone.id)));
        if (!records) continue;  // that zone's records are unknown: no finding from it
        for (const auto& r : *records) {
            // Only A and AAAA records carry an IP. Proxied records are skipped, and a missing
            // proxied flag counts as not proxied.
            if (!r.type || (*r.type != "A" && *r.type != "AAAA")) continue;
            if (r.proxied.value_or(false)) continue;
            const std::string content = r.content.value_or("");
            if (!is_private_or_local_ip(content)) continue;
            // These findings cost 0.0 because they report exposure rather than spend.
            out.push_back(finding(r.id, "DNS Record",
                                  fmt::format("Exposed private/local IP ({}) - {} (zone: {})", content,
                                              r.name.value_or(""), zone.name),
                                  0.0));
        }
    }
    return out;
}

CheckOutcome CloudflareScanner::scan_r2() const {
    auto address = url(fmt::format("/client/v4/accounts/{}/r2/buckets", seg(account_id_)));
    if (!address) return fail(address.error());
    // This is a single request with no paging. A reply without "result" gives no findings rather
    // than an error.
    auto reply = providers::edge::get_record<CfResponse<R2Buckets>>(client_, *address, token_, cancel_);
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    if (!reply->result) return out;
    for (const auto& b : reply->result->buckets) {
        // Only buckets whose creation date parses and is at least 90 days old are reported, so
        // creation_date is known to be set when the details are built.
        if (!is_older_than(b.creation_date, kOldBucketDays)) continue;
        out.push_back(finding(b.name, "R2 Bucket",
                              fmt::format("Old R2 bucket without lifecycle usage signal ({})",
                                          days_text(age_days(*b.creation_date), "unknown age")),
                              1.0, "REVIEW"));
    }
    return out;
}

CheckOutcome CloudflareScanner::scan_tunnels() const {
    auto address = url(fmt::format("/client/v4/accounts/{}/tunnels", seg(account_id_)));
    if (!address) return fail(address.error());
    auto reply = providers::edge::get_record<CfResponse<std::vector<Tunnel>>>(client_, *address, token_, cancel_);
    if (!reply) return fail(reply.error());
    std::vector<models::WastedResource> out;
    if (!reply->result) return out;
    for (const auto& t : *reply->result) {
        if (!t.status) continue;
        // The status is compared lowercased, so "Inactive" and "DOWN" both match. A tunnel without
        // a status is skipped.
        const std::string status = text::ascii_lower(*t.status);
        if (status != "inactive" && status != "down") continue;
        out.push_back(finding(t.id, "Argo Tunnel", fmt::format("Inactive Tunnel: {}", t.name.value_or("")), 0.0));
    }
    return out;
}

// Counts, for each script name, the Worker routes across all zones that name it. Routes whose
// script is empty or blank are not counted.
Result<std::map<std::string, std::uint64_t>> CloudflareScanner::list_worker_route_usage() const {
    auto zones_url = url("/client/v4/zones");
    if (!zones_url) return fail(zones_url.error());
    auto zones = fetch_paginated<Zone>(*zones_url);
    if (!zones) return fail(zones.error());
    std::map<std::string, std::uint64_t> usage;
    for (const auto& zone : *zones) {
        // A zone whose routes cannot be read would make its Workers look unused.
        auto routes = fetch_paginated<WorkerRoute>(fmt::format("{}/{}/workers/routes", *zones_url, seg(zone.id)));
        if (!routes) return fail(routes.error());
        for (const auto& r : *routes)
            if (r.script && !text::trim(*r.script).empty()) ++usage[*r.script];
    }
    return usage;
}

CheckOutcome CloudflareScanner::scan_workers() const {
    // Without the routes no Worker can be called unused.
    auto usage = list_worker_route_usage();
    if (!usage) return fail(usage.error());
    const std::string scripts_path = fmt::format("/client/v4/accounts/{}/workers/scripts", seg(account_id_));
    auto scripts_url = url(scripts_path);
    if (!scripts_url) return fail(scripts_url.error());
    auto scripts = fetch_paginated<WorkerScript>(*scripts_url);
    if (!scripts) return fail(scripts.error());
    std::vector<models::WastedResource> out;
    for (const auto& s : *scripts) {
        // A script absent from the route map has zero routes. The map is keyed by the routes'
        // script name and looked up by the script's id.
        const auto routes = usage->contains(s.id) ? usage->at(s.id) : 0;
        const std::string script_path = fmt::format("{}/{}", scripts_path, seg(s.id));
        auto schedules_url = url(script_path + "/schedules");
        if (!schedules_url) return fail(schedules_url.error());
        auto schedules_reply = fetch_json(*schedules_url);
        // Both lookups run for every script before the filter below. If the schedules address
        // cannot be built, the whole check ends with that error.
        auto deployed = latest_deployment_age(script_path + "/deployments?per_page=20");
        // A lookup that failed says nothing about use: no finding.
        if (!schedules_reply || !deployed) continue;
        // The schedules count is the size of a "result" array, or of result.schedules when result
        // is an object; any other shape counts as zero.
        std::size_t schedules = 0;
        if (const auto r = schedules_reply->find("result"); r != schedules_reply->end()) {
            if (r->is_array()) schedules = r->size();
            else if (r->is_object() && r->contains("schedules") && (*r)["schedules"].is_array())
                schedules = (*r)["schedules"].size();
        }
        // No deployment at all counts as stale, and so does a latest deployment 30 or more days
        // old.
        const bool stale_deploy = !*deployed || **deployed >= kStaleDays;
        // A script is reported only if it was modified at least 30 days ago and has no routes, no
        // schedules and a stale deployment. For example, one modified 45 days ago, with neither
        // routes nor schedules and last deployed 31 days ago, gives a finding.
        if (!is_older_than(s.modified_on, kStaleDays) || routes != 0 || !stale_deploy || schedules != 0) continue;
        out.push_back(finding(s.id, "Worker Script",
                              fmt::format("No routes/schedules; stale worker (modified {}, latest deploy {})",
                                          days_text(age_days(*s.modified_on), "unknown"), days_text(*deployed, "none")),
                              0.5));
    }
    return out;
}

CheckOutcome CloudflareScanner::scan_pages() const {
    const std::string projects_path = fmt::format("/client/v4/accounts/{}/pages/projects", seg(account_id_));
    auto projects_url = url(projects_path);
    if (!projects_url) return fail(projects_url.error());
    // Projects are listed with paging, and each project's deployments are then fetched with a
    // separate request.
    auto projects = fetch_paginated<PageProject>(*projects_url);
    if (!projects) return fail(projects.error());
    std::vector<models::WastedResource> out;
    for (const auto& p : *projects) {
        const std::size_t domains = p.domains ? p.domains->size() : 0;
        const auto created = p.created_on ? age_days(*p.created_on) : std::nullopt;
        auto deployed =
            latest_deployment_age(fmt::format("{}/{}/deployments?per_page=20", projects_path, seg(p.name)));
        if (!deployed) continue;  // unknown deployments: no finding
        const bool stale_deploy = !*deployed || **deployed >= kStaleDays;
        // A project is reported only if it has no custom domains, a stale or absent deployment and
        // a creation date at least 30 days old. A project without created_on is never reported.
        if (domains != 0 || !stale_deploy || !created || *created < kStaleDays) continue;
        out.push_back(finding(p.name, "Pages Project",
                              fmt::format("No custom domains; stale project (created {}, latest deploy {})",
                                          days_text(created, "unknown"), days_text(*deployed, "none")),
                              0.0));
    }
    return out;
}

namespace {

void scan_account(scan::StoredAccountScan& account) {
    bool parsed = false;
    const std::string& credentials = account.account().credentials;
    std::string token = providers::edge::credential_member(credentials, "token", &parsed);
    if (!parsed) return;  // credentials that are not JSON end the account
    const CloudflareScanner scanner(std::move(token), providers::edge::credential_member(credentials, "account_id"));
    // The five checks run in this order, each under its rule id and progress text, and all share
    // the one scanner built above.
    account.check("cloudflare_dns_exposed", "Cloudflare {}: Checking DNS...", [&] { return scanner.scan_dns(); });
    account.check("cloudflare_r2_unused", "Cloudflare {}: Checking R2 Buckets...", [&] { return scanner.scan_r2(); });
    account.check("cloudflare_tunnel_unused", "Cloudflare {}: Checking Tunnels...",
                  [&] { return scanner.scan_tunnels(); });
    account.check("cloudflare_worker_unused", "Cloudflare {}: Checking Workers...",
                  [&] { return scanner.scan_workers(); });
    account.check("cloudflare_pages_unused", "Cloudflare {}: Checking Pages...", [&] { return scanner.scan_pages(); });
}

ConnectionCheckOutcome check_connection(const ConnectionCheckInput& input) {
    bool parsed = false;
    std::string token = providers::edge::credential_member(input.credentials, "token", &parsed);
    if (!parsed) return ConnectionCheckOutcome::failure("Invalid Cloudflare Credentials");
    const CloudflareScanner scanner(std::move(token), providers::edge::credential_member(input.credentials, "account_id"),
                                    input.cancel);
    // The DNS scan doubles as the probe. It fails only when the base URL or the zone listing
    // fails, since per-zone record failures are skipped, so a token that lists zones but cannot
    // read records still passes.
    if (auto probe = scanner.scan_dns(); !probe)
        return ConnectionCheckOutcome::failure(fmt::format("Cloudflare Auth Failed: {}", probe.error()));
    return ConnectionCheckOutcome::success("Cloudflare Connection Successful!");
}

// Credentials that are not JSON give no live rows.
std::vector<models::WastedResource> live_metrics(const providers::LiveInput& input) {
    bool parsed = false;
    std::string token = providers::edge::credential_member(input.credentials, "token", &parsed);
    if (!parsed) return {};
    std::string account_id = providers::edge::credential_member(input.credentials, "account_id");
    // The builder ignores the text and scan flag it is given and reuses the token and account id
    // parsed above.
    auto make = [&](std::string_view, bool, const std::atomic<bool>* cancel) {
        return CloudflareScanner(token, account_id, cancel);
    };
    return providers::live_operations<CloudflareScanner>(make, &CloudflareScanner::scan_dns,
                                                         &CloudflareScanner::scan_r2)(input);
}

}  // namespace

void register_cloudflare() {
    // All three hooks are registered under the same "cloudflare" id.
    providers::register_live_metrics("cloudflare", live_metrics);
    scan::register_provider_scan("cloudflare", scan_account);
    register_connection_check("cloudflare", check_connection);
}

}  // namespace ovt::cloudflare
