/*
 * Scans Huawei Cloud with two signing schemes. API calls to ECS, EVS, VPC, RDS and ELB go through
 * request, which signs with SDK-HMAC-SHA256, fails on non-2xx replies and parses strict JSON. OBS
 * storage calls go through obs_request_text, signed with an HMAC-SHA1 OBS header and returned as
 * raw text with their status. Addresses come from the shared Asia-provider helpers keyed by
 * service and region, and each must pass the secure check before anything is signed. OBS buckets
 * are listed from the regional address first, then the global one, and each bucket is probed on
 * its regional host, then its global host.
 */
#include "providers/huawei.hpp"

#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "json/reader.hpp"
#include "net/url.hpp"
#include "platform/clock.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::huawei {

namespace {

using providers::Json;
namespace asia = providers::asia;

// The provider name stamped on every finding.
constexpr std::string_view kProvider = "Huawei";
// The label used in the secure-address check and the connection-test texts.
constexpr std::string_view kLabel = "Huawei Cloud";

// Returns none when the credential text does not parse; a missing region becomes "cn-north-4", and
// the other three members are read as CredentialFields::text gives them.
std::optional<HuaweiScanner> from_credentials(std::string_view credentials, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return std::nullopt;
    return std::make_optional<HuaweiScanner>(fields.text("access_key"), fields.text("secret_key"),
                                             fields.text_or("region", "cn-north-4"), fields.text("project_id"), cancel);
}

// Maps a method name back to its enum by comparing it with net::method_name of six verbs; text
// that matches none of those names yields none.
std::optional<net::Method> method_of(std::string_view text) {
    for (net::Method m : {net::Method::Get, net::Method::Post, net::Method::Put, net::Method::Patch, net::Method::Head,
                          net::Method::Delete})
        if (net::method_name(m) == text) return m;
    return std::nullopt;
}

}  // namespace

HuaweiScanner::HuaweiScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                             std::string_view project_id, const std::atomic<bool>* cancel)
    : access_key_(access_key),
      secret_key_(secret_key),
      region_(region),
      project_id_(project_id),
      client_(providers::scanner_client()),
      cancel_(cancel) {}

// Builds the SDK-HMAC-SHA256 Authorization value: the canonical request is the method, the path
// with a trailing slash forced, the query as given, the host and x-sdk-date headers, and the
// SHA-256 of an empty body; its hash and the timestamp form the string signed with the secret key.
std::string HuaweiScanner::sdk_authorization(std::string_view method, std::string_view path, std::string_view query,
                                             std::string_view host, std::string_view timestamp) const {
    // e.g. "/v1/p/publicips" is signed as "/v1/p/publicips/", while the URL sent keeps the path
    // unchanged.
    const std::string uri = path.ends_with('/') ? std::string(path) : std::string(path) + "/";
    const std::string canonical = fmt::format("{}\n{}\n{}\nhost:{}\nx-sdk-date:{}\n\nhost;x-sdk-date\n{}", method, uri,
                                              query, host, timestamp, crypto::hex(crypto::sha256("")));
    const std::string to_sign =
        fmt::format("SDK-HMAC-SHA256\n{}\n{}", timestamp, crypto::hex(crypto::sha256(canonical)));
    return fmt::format("SDK-HMAC-SHA256 Access={}, SignedHeaders=host;x-sdk-date, Signature={}", access_key_,
                       crypto::hex(crypto::hmac_sha256(secret_key_, to_sign)));
}

Result<Json> HuaweiScanner::request(std::string_view service, std::string_view method, std::string_view path,
                                    std::string_view query) const {
    // An unknown verb fails before any address is resolved or any request is sent.
    const auto verb = method_of(method);
    if (!verb) return fail(fmt::format("invalid HTTP method: {}", method));
    // The base is resolved from the "huawei" endpoint entry with the service and region filled in.
    auto base = asia::service_base("huawei", {{"service", service}, {"region", region_}});
    if (!base) return fail(base.error());
    if (auto secure = asia::require_secure(*base, kLabel); !secure) return fail(secure.error());
    // The signed host is the authority of the same base the URL is built from, so the header and
    // the address agree.
    const std::string host = asia::authority(*base);
    std::string url = *base + std::string(path);
    if (!query.empty()) url += "?" + std::string(query);
    // send_signed calls this builder to make the request, so the UTC timestamp in basic ISO form
    // is taken at build time; the same value is sent as X-Sdk-Date and signed.
    auto reply = asia::send_signed(
        [&] {
            const std::string timestamp = timefmt::format_utc(platform::now_unix(), "%Y%m%dT%H%M%SZ");
            net::Request request = client_.request(*verb, url);
            request.sensitive_header("Authorization", sdk_authorization(method, path, query, host, timestamp))
                .header("X-Sdk-Date", timestamp)
                .header("X-Project-Id", project_id_);
            return request;
        },
        cancel_);
    if (!reply) return fail(reply.error());
    // A non-2xx status becomes an error naming the method and path, with the status and body
    // passed to failure_text.
    if (!reply->ok())
        return fail(asia::failure_text(fmt::format("Huawei Cloud API {} {}", method, path), reply->status, reply->body));
    // A malformed body is an error even after a 2xx status.
    auto doc = json::parse_strict(reply->body);
    if (!doc) return fail(fmt::format("Invalid Huawei Cloud JSON response: {}", doc.error()));
    return doc;
}

// HMAC-SHA1 over the method, empty Content-MD5 and Content-Type lines, the date and the canonical
// resource, base64 encoded; e.g. ListBuckets signs "GET\n\n\n{date}\n/".
std::string HuaweiScanner::obs_authorization(std::string_view method, std::string_view date,
                                             std::string_view resource) const {
    const std::string signature =
        crypto::base64_encode(crypto::hmac_sha1(secret_key_, fmt::format("{}\n\n\n{}\n{}", method, date, resource)));
    return fmt::format("OBS {}:{}", access_key_, signature);
}

// One signed GET to base plus path, signed for resource; unlike request, a non-2xx reply is not an
// error but is returned with its status for the caller to judge.
Result<asia::TextReply> HuaweiScanner::obs_request_text(const std::string& base, std::string_view path,
                                                        std::string_view resource) const {
    if (auto secure = asia::require_secure(base, kLabel); !secure) return fail(secure.error());
    auto reply = asia::send_signed(
        [&] {
            // The Date header and the signed date are the same RFC 1123 time, taken when the
            // request is built.
            const std::string date = timefmt::rfc1123(platform::now_unix());
            net::Request request = client_.get(base + std::string(path));
            request.sensitive_header("Authorization", obs_authorization("GET", date, resource)).header("Date", date);
            return request;
        },
        cancel_);
    if (!reply) return fail(reply.error());
    return asia::TextReply{reply->status, std::move(reply->body)};
}

// Bucket hosts in probe order: the regional OBS address labelled with the bucket when the region
// is not blank, then the global one; any address that fails to resolve or label fails the whole
// list.
Result<std::vector<std::string>> HuaweiScanner::obs_bucket_hosts(std::string_view bucket, std::string_view region) {
    std::vector<std::string> hosts;
    if (!text::trim_view(region).empty()) {
        auto regional = asia::service_base("huawei_obs", {{"region", region}});
        if (!regional) return fail(regional.error());
        auto host = asia::labelled_base(bucket, *regional);
        if (!host) return fail(host.error());
        hosts.push_back(std::move(*host));
    }
    auto global = asia::service_base("huawei_obs_global", {});
    if (!global) return fail(global.error());
    auto host = asia::labelled_base(bucket, *global);
    if (!host) return fail(host.error());
    hosts.push_back(std::move(*host));
    return hosts;
}

// Only SHUTOFF servers are asked for, so each returned server becomes a finding, named by its
// name, at a cost of 0.0.
Result<providers::Findings> HuaweiScanner::scan_ecs() const {
    auto reply = request("ecs", "GET", fmt::format("/v1/{}/cloudservers/detail", net::url::encode_path_segment(project_id_)),
                         "status=SHUTOFF");
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& server : asia::array_at(*reply, {"servers"}))
        out.push_back(asia::make_finding(asia::text_or(server, "id"), kProvider, region_, "ECS Instance",
                                         asia::text_or(server, "name"), 0.0));
    return out;
}

// Only volumes with status "available" are asked for; each returned one is reported at 10.0.
Result<providers::Findings> HuaweiScanner::scan_evs() const {
    auto reply = request("evs", "GET", fmt::format("/v2/{}/cloudvolumes/detail", net::url::encode_path_segment(project_id_)),
                         "status=available");
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& volume : asia::array_at(*reply, {"volumes"}))
        out.push_back(asia::make_finding(asia::text_or(volume, "id"), kProvider, region_, "EVS Disk",
                                         asia::text_or(volume, "name"), 10.0));
    return out;
}

Result<providers::Findings> HuaweiScanner::scan_eips() const {
    auto reply = request("vpc", "GET", fmt::format("/v1/{}/publicips", net::url::encode_path_segment(project_id_)), "");
    if (!reply) return fail(reply.error());
    providers::Findings out;
    // Only public IPs whose status is exactly "DOWN" are reported, with details "Unbound" at 20.0.
    for (const Json& ip : asia::array_at(*reply, {"publicips"}))
        if (asia::text_or(ip, "status") == "DOWN")
            out.push_back(asia::make_finding(asia::text_or(ip, "id"), kProvider, region_, "EIP", "Unbound", 20.0));
    return out;
}

Result<providers::Findings> HuaweiScanner::scan_rds() const {
    auto reply = request("rds", "GET", fmt::format("/v3/{}/instances", net::url::encode_path_segment(project_id_)), "");
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& db : asia::array_at(*reply, {"instances"})) {
        const std::string status = text::to_lower(asia::text_or(db, "status"));
        // Idle when the lowercased status contains any of the five words as a substring, e.g.
        // "shutdown" or "abnormal_state".
        bool idle = false;
        for (std::string_view word : {"shutdown", "stopped", "paused", "frozen", "abnormal"})
            idle = idle || text::contains(status, word);
        if (!idle) continue;
        out.push_back(asia::make_finding(asia::text_or(db, "id"), kProvider, region_, "RDS Instance",
                                         fmt::format("Potentially idle RDS: {} (status: {})",
                                                     asia::text_or(db, "name", "Unnamed"), status),
                                         30.0));
    }
    return out;
}

Result<providers::Findings> HuaweiScanner::scan_load_balancers() const {
    // Encoded once and reused for the load balancer list and each per-balancer listener and pool
    // query.
    const std::string project = net::url::encode_path_segment(project_id_);
    auto reply = request("elb", "GET", fmt::format("/v2/{}/elb/loadbalancers", project), "");
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& lb : asia::array_at(*reply, {"loadbalancers"})) {
        const std::string id = asia::text_or(lb, "id");
        const std::string status = text::to_lower(asia::text_or(lb, "operating_status"));
        const std::string query = "loadbalancer_id=" + net::url::encode_query_value(id);
        // Both lists are asked; one that cannot be read leaves the load balancer unjudged.
        auto listeners = request("elb", "GET", fmt::format("/v2/{}/elb/listeners", project), query);
        auto pools = request("elb", "GET", fmt::format("/v2/{}/elb/pools", project), query);
        // Status alone marks it idle when it contains "offline" or "disabled"; the counts mark it
        // idle only when both lists were read and either is empty.
        const bool status_idle = text::contains(status, "offline") || text::contains(status, "disabled");
        // An unreadable list shows as 0 in the details but does not count toward idleness.
        const std::size_t listener_count = listeners ? asia::array_size_at(*listeners, {"listeners"}) : 0;
        const std::size_t pool_count = pools ? asia::array_size_at(*pools, {"pools"}) : 0;
        const bool counts_idle = listeners && pools && (listener_count == 0 || pool_count == 0);
        if (!status_idle && !counts_idle) continue;
        out.push_back(asia::make_finding(id, kProvider, region_, "Load Balancer",
                                         fmt::format("Idle ELB: {} (listeners={}, pools={}, status={})",
                                                     asia::text_or(lb, "name", "Unnamed"), listener_count, pool_count,
                                                     status),
                                         45.0));
    }
    return out;
}

// Delegates to the shared listing check; none means the body could not be judged.
std::optional<bool> HuaweiScanner::obs_is_empty_bucket(std::string_view body) { return asia::listing_is_empty(body); }

// Delegates to the shared check, which gets both the status and the body of the lifecycle reply.
bool HuaweiScanner::obs_lifecycle_missing(int status, std::string_view body) {
    return asia::lifecycle_missing(status, body);
}

// Lists buckets from the regional OBS address when a region is set, then the global one, returning
// the first list read.
Result<std::vector<asia::ListedBucket>> HuaweiScanner::list_obs_buckets() const {
    std::vector<std::string> bases;
    if (!text::trim_view(region_).empty()) {
        auto regional = asia::service_base("huawei_obs", {{"region", region_}});
        if (!regional) return fail(regional.error());
        bases.push_back(std::move(*regional));
    }
    auto global = asia::service_base("huawei_obs_global", {});
    if (!global) return fail(global.error());
    bases.push_back(std::move(*global));

    // The last error seen; a later address either replaces it or, by answering without a bucket
    // list, clears it.
    std::string last_failure;
    for (const std::string& base : bases) {
        auto reply = obs_request_text(base, "/", "/");
        if (!reply) {
            last_failure = reply.error();
            continue;
        }
        if (!reply->ok()) {
            last_failure = asia::failure_text("Huawei Cloud OBS ListBuckets", reply->status, reply->body);
            continue;
        }
        auto buckets = asia::read_bucket_list(reply->body, asia::BucketListForm::WithoutOwner);
        if (!buckets) {
            last_failure = fmt::format("Invalid Huawei Cloud OBS bucket list: {}", buckets.error());
            continue;
        }
        // read_bucket_list gives an optional list inside the result; a present list, even an empty
        // one, is returned at once.
        if (*buckets) return std::move(**buckets);
        // A reply without a bucket list may be a region that holds none; the
        // global address is asked next.
        last_failure.clear();
    }
    // No address listed buckets: a refusal is the error, an empty listing none.
    if (!last_failure.empty()) return fail(last_failure);
    return std::vector<asia::ListedBucket>{};
}

// For each named bucket, probes its hosts in order until both the emptiness and lifecycle answers
// are known; an empty bucket is reported at 1.0, otherwise a missing lifecycle at 5.0 with
// "ARCHIVE", never both for one bucket.
Result<providers::Findings> HuaweiScanner::scan_obs() const {
    auto buckets = list_obs_buckets();
    if (!buckets) return fail(buckets.error());
    providers::Findings out;
    for (const asia::ListedBucket& bucket : *buckets) {
        if (text::trim_view(bucket.name).empty()) continue;
        // The bucket's region comes from bucket_region, given the scanner's region as the other
        // input; it picks the hosts and labels the finding.
        const std::string region = asia::bucket_region(bucket, region_);
        auto hosts = obs_bucket_hosts(bucket.name, region);
        // A bucket whose hosts cannot be resolved is skipped without failing the scan.
        if (!hosts) continue;
        std::optional<bool> empty;
        std::optional<bool> missing;
        for (const std::string& host : *hosts) {
            if (!empty) {
                // Lists at most one key; only a 2xx reply sets the answer, so a failure leaves it
                // unknown for the next host.
                auto listing = obs_request_text(host, "/?max-keys=1", fmt::format("/{}/", bucket.name));
                if (listing && listing->ok()) empty = obs_is_empty_bucket(listing->body);
            }
            if (!missing) {
                // A 2xx lifecycle reply means a policy exists; a reply the shared check reads as
                // no lifecycle means missing; anything else stays unknown.
                auto lifecycle = obs_request_text(host, "/?lifecycle", fmt::format("/{}/?lifecycle", bucket.name));
                if (lifecycle && lifecycle->ok())
                    missing = false;
                else if (lifecycle && obs_lifecycle_missing(lifecycle->status, lifecycle->body))
                    missing = true;
            }
            if (empty && missing) break;
        }
        // Unknown answers count as false, so a bucket that no host could judge produces no
        // finding.
        if (empty.value_or(false))
            out.push_back(asia::make_finding(bucket.name, kProvider, region, "OBS Bucket", "Empty OBS bucket (0 objects).",
                                             1.0));
        else if (missing.value_or(false))
            out.push_back(asia::make_finding(bucket.name, kProvider, region, "OBS Bucket",
                                             "No lifecycle policy configured. Suggest archiving cold data.", 5.0,
                                             "ARCHIVE"));
    }
    return out;
}

void register_huawei() {
    // Each table entry carries a rule id, a progress message, a short key, an API action name and
    // the scan; the texts give the label, the answer to unreadable credentials and the success
    // message, and the EIP, ECS and EVS scans are passed again after them.
    asia::register_cloud<HuaweiScanner>(
        "huawei", from_credentials,
        {
            {"hw_ecs_idle", "Huawei {}: Scanning ECS...", "ecs_idle", "ecs:ListServersDetails",
             &HuaweiScanner::scan_ecs},
            {"hw_evs_orphan", "Huawei {}: Scanning EVS Disks...", "evs_orphan", "evs:ListVolumes",
             &HuaweiScanner::scan_evs},
            {"hw_eip_unused", "Huawei {}: Checking EIPs...", "eip_unused", "vpc:ListPublicips",
             &HuaweiScanner::scan_eips},
            {"hw_rds_idle", "Huawei {}: Checking RDS...", "rds_idle", "rds:ListInstances",
             &HuaweiScanner::scan_rds},
            {"hw_elb_idle", "Huawei {}: Checking Load Balancers...", "elb_idle", "elb:ListLoadBalancers",
             &HuaweiScanner::scan_load_balancers},
            {"hw_obs_unused", "Huawei {}: Checking OBS Lifecycle...", "obs_unused", "obs:ListBuckets+GetBucketLifecycle",
             &HuaweiScanner::scan_obs},
        },
        {kLabel, "Invalid Huawei Credentials", "Huawei Cloud Connection Successful!"},
        &HuaweiScanner::scan_eips, &HuaweiScanner::scan_ecs, &HuaweiScanner::scan_evs);
}

}  // namespace ovt::huawei
