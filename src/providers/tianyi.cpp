/*
 * Finds stopped hosts, free disks, unbound EIPs, idle load balancers and unused OOS buckets in a
 * Tianyi Cloud account. Each of the four OpenAPI checks describes a Family and runs through
 * run_family, which takes the first non-empty answer that request_openapi_candidates gets from the
 * family's paths. Each path is sent by request_openapi_path to the addresses from
 * build_openapi_urls under a single Ctyun-Eop signature. The entries are then found with
 * pick_array and str_field and passed to the family's judge. Failures gathered by keep_failure
 * favour a 401 or 403, and the OOS check signs each GET with sign_s3 before asia2::bucket_findings
 * judges each bucket.
 */
#include "providers/tianyi.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "json/reader.hpp"
#include "platform/clock.hpp"
#include "platform/uuid.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::tianyi {

namespace {

using providers::Json;

constexpr std::string_view kProvider = "Tianyi";
constexpr std::string_view kDefaultRegion = "cn-east-1";

// Returns nullopt when read_key_credentials yields nothing, so both callers can tell unreadable
// credentials from a failed scan; kDefaultRegion is handed to the reader.
std::optional<TianyiScanner> from_credentials(std::string_view credentials, const std::atomic<bool>* cancel) {
    auto keys = asia2::read_key_credentials(credentials, kDefaultRegion);
    if (!keys) return std::nullopt;
    return std::make_optional<TianyiScanner>(keys->access_key, keys->secret_key, keys->region, cancel);
}

// Only an object with no members counts; an empty array or a null is not an empty object, so
// request_openapi_candidates returns it as an answer.
bool is_empty_object(const Json& value) { return value.is_object() && value.empty(); }

// A refused key says more than an address or path that does not exist: the
// first refusal is kept as the failure, else the last failure.
bool is_refusal(std::string_view error) {
    // Only the wording " failed (401)" or " failed (403)" counts as a refusal; an error worded any
    // other way is treated as an ordinary failure.
    return text::contains(error, " failed (401)") || text::contains(error, " failed (403)");
}

void keep_failure(std::optional<std::string>& kept, std::string error) {
    // Example: errors "A failed (404)", "B failed (403)" and "C failed (500)" in turn leave the
    // 403 text kept, because once a refusal is held nothing replaces it; without any refusal, the
    // newest error overwrites.
    if (!kept || !is_refusal(*kept)) kept = std::move(error);
}

// Sub-resources of the S3 signature version 2 that stay in the canonical resource.
bool is_sub_resource(std::string_view name) {
    // sign_s3 compares only the first query name against this list, exactly and case-sensitively.
    static constexpr std::string_view kNames[] = {
        "acl",     "cors",      "delete",  "lifecycle",  "location",   "logging", "notification",
        "partNumber", "policy", "requestPayment", "tagging", "torrent", "uploadId", "uploads",
        "versionId", "versioning", "versions", "website"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// One member of the check family: where its list is, how its entries read,
// and which of them are findings.
struct Family {
    // The API paths, tried in order until one gives a non-empty answer.
    std::vector<std::string_view> paths;
    // Dotted paths to the entry list inside the reply, such as "result.instances".
    providers::KeyList arrays;
    // Keys tried in order; the first string value found is upper-cased before judging.
    providers::KeyList status_keys;
    providers::KeyList id_keys;
    providers::KeyList label_keys;
    // The label used when no label key holds a string.
    std::string_view label_default;
    std::string_view resource_type;
    // Returns a finding for an idle entry or nullopt; it gets the raw item as well, for attachment
    // and size fields.
    std::function<std::optional<models::WastedResource>(const Json& item, const std::string& status,
                                                        const std::string& id, const std::string& label)>
        judge;
};

// A substring test on the upper-cased status, so "STOP" also matches "STOPPED" and "STOPPING".
bool has(std::string_view status, std::string_view word) { return text::contains(status, word); }

Result<providers::Findings> run_family(const TianyiScanner& s, const Family& family) {
    // The check fails only when no path answered; an account with nothing in it comes back as an
    // empty object.
    auto reply = s.request_openapi_candidates("GET", family.paths);
    if (!reply) return fail(reply.error());
    providers::Findings out;
    // If no dotted path reaches an array, which includes the empty-object answer, the result is no
    // findings rather than a failure.
    const Json* list = TianyiScanner::pick_array(*reply, family.arrays);
    if (!list) return out;
    for (const Json& item : *list) {
        // An entry without a status is never judged idle.
        const std::string status = text::to_upper(TianyiScanner::str_field(item, family.status_keys).value_or(""));
        if (status.empty()) continue;
        // Only string ids are read, so a numeric id falls through to the next key or to "unknown".
        const std::string id = TianyiScanner::str_field(item, family.id_keys).value_or("unknown");
        const std::string label =
            TianyiScanner::str_field(item, family.label_keys).value_or(std::string(family.label_default));
        if (auto found = family.judge(item, status, id, label)) {
            // The region is set here for every finding, after the judge has built it.
            found->region = s.region();
            out.push_back(std::move(*found));
        }
    }
    return out;
}

// Wraps asia2::finding with the provider fixed to Tianyi; run_family adds the region afterwards.
models::WastedResource make(std::string id, std::string_view type, std::string details, double cost) {
    return asia2::finding(std::move(id), kProvider, "", type, std::move(details), cost);
}

// True when no key holds a string or the first string found is empty; a non-string attachment
// value such as an object is skipped, so it counts as unattached.
bool unattached(const Json& item, providers::Keys keys) {
    const auto attached = TianyiScanner::str_field(item, keys);
    return !attached || attached->empty();
}

}  // namespace

TianyiScanner::TianyiScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                             const std::atomic<bool>* cancel)
    : access_key_(access_key),
      secret_key_(secret_key),
      region_(region),
      client_(providers::scanner_client()),
      cancel_(cancel) {}

// There are always three entries, in the fixed order regional, tianyi, tianyi_api. A failed
// address lookup becomes an error entry in its place, so request_openapi_path records the error
// and moves on.
std::vector<Result<std::string>> TianyiScanner::build_openapi_urls(std::string_view path) const {
    std::vector<Result<std::string>> out;
    for (std::string_view name : {"tianyi_regional", "tianyi", "tianyi_api"}) {
        auto base = asia2::endpoint_address(name, {{"region", region_}});
        out.push_back(base ? Result<std::string>(*base + std::string(path)) : fail(base.error()));
    }
    return out;
}

std::string TianyiScanner::sign_openapi(std::string_view method, std::string_view path, std::int64_t timestamp,
                                        std::string_view request_id) const {
    // Example: method "get", path "/v4/ecs/instances" and timestamp 1000 give
    // "GET\n/v4/ecs/instances\n1000\n" followed by the request id. The result is keyed with the
    // secret key, while the access key travels in its own header.
    const std::string to_sign = fmt::format("{}\n{}\n{}\n{}", text::ascii_upper(method), path, timestamp, request_id);
    return crypto::base64_encode(crypto::hmac_sha256(secret_key_, to_sign));
}

Result<Json> TianyiScanner::request_openapi_path(std::string_view method, std::string_view path) const {
    // Any method other than GET fails before anything is signed or sent.
    if (text::ascii_upper(method) != "GET") return fail(fmt::format("unsupported method: {}", method));
    // One signature per path, sent to every candidate address.
    const std::int64_t timestamp = platform::now_unix();
    const std::string request_id = platform::new_uuid_v4();
    const std::string signature = sign_openapi(method, path, timestamp, request_id);
    std::optional<std::string> last_error;
    // A URL error, an insecure address or a failed reply is recorded, and the next candidate is
    // tried; the first reply that json_reply accepts is returned at once.
    for (const auto& url : build_openapi_urls(path)) {
        if (!url) {
            keep_failure(last_error, url.error());
            continue;
        }
        if (auto secure = asia2::require_secure(*url, kProvider); !secure) {
            keep_failure(last_error, secure.error());
            continue;
        }
        auto reply = asia2::send_signed(
            [&] {
                // The builder captures the single id, timestamp and signature, so the request
                // built for each address carries the same three values.
                net::Request request = client_.get(*url);
                request.header("Ctyun-Eop-Request-Id", request_id)
                    .header("Ctyun-Eop-Timestamp", std::to_string(timestamp))
                    .header("Ctyun-Eop-Access-Key", access_key_)
                    .sensitive_header("Ctyun-Eop-Signature", signature)
                    .header("Ctyun-Eop-Region", region_);
                return request;
            },
            cancel_);
        auto doc = asia2::json_reply(kProvider, path, reply);
        if (doc) return doc;
        keep_failure(last_error, doc.error());
    }
    return fail(last_error.value_or("Tianyi API request failed"));
}

Result<Json> TianyiScanner::request_openapi_candidates(std::string_view method,
                                                       const std::vector<std::string_view>& paths) const {
    std::optional<std::string> last_error;
    // Set by any successful reply, even an empty object, so an empty account is not reported as a
    // failure.
    bool answered = false;
    for (std::string_view path : paths) {
        auto reply = request_openapi_path(method, path);
        if (!reply) {
            keep_failure(last_error, reply.error());
            continue;
        }
        answered = true;
        // Example: if path A gives {} and path B gives a populated object, B is returned. If A
        // gives {} and B fails with a 500, answered is already true, so {} is returned and B's
        // error is dropped.
        if (!is_empty_object(*reply)) return reply;
    }
    // An empty answer is an empty account; no answer at all is a failure.
    if (!answered && last_error) return fail(*last_error);
    // This is also the result for an empty paths list, since nothing was answered and no error was
    // kept.
    return Json::object();
}

const Json* TianyiScanner::pick_array(const Json& value, providers::Keys candidates) {
    for (std::string_view candidate : candidates) {
        const Json* at = &value;
        // Example: "result.instances" looks up "result" and then "instances"; a missing member or
        // a non-object along the way drops that candidate for the next one.
        for (const std::string& segment : text::split(candidate, '.')) {
            at = at->is_object() ? providers::member(*at, segment) : nullptr;
            if (!at) break;
        }
        // A path that ends at a non-array is skipped as well; the result is nullptr when no
        // candidate reaches an array.
        if (at && at->is_array()) return at;
    }
    return nullptr;
}

std::optional<std::string> TianyiScanner::str_field(const Json& value, providers::Keys keys) {
    for (std::string_view key : keys)
        if (const Json* v = providers::member(value, key); v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

std::optional<std::int64_t> TianyiScanner::i64_field(const Json& value, providers::Keys keys) {
    for (std::string_view key : keys)
        if (auto n = asia2::count_of(value, key)) return n;
    return std::nullopt;
}

std::string TianyiScanner::sign_s3(std::string_view method, std::string_view bucket, std::string_view resource_path,
                                   std::string_view date) const {
    std::string_view path = resource_path;
    std::string_view query;
    // Splits at the first '?': what comes before is the path, and what comes after is the query.
    if (const auto q = resource_path.find('?'); q != std::string_view::npos) {
        path = resource_path.substr(0, q);
        query = resource_path.substr(q + 1);
    }
    // Example: bucket "logs" with path "/" gives "/logs/". An empty bucket name, as in the
    // service-level listing, signs the path alone, "/".
    std::string resource = bucket.empty() ? std::string(path) : fmt::format("/{}{}", bucket, path);
    // The query is kept only when its first name, the part before '=' or '&', is a sub-resource.
    // So "lifecycle" signs "/logs/?lifecycle", while "max-keys=1" is dropped and "/logs/" is
    // signed.
    if (!query.empty() && is_sub_resource(query.substr(0, query.find_first_of("=&")))) resource += fmt::format("?{}", query);
    // The two blank lines stand for Content-MD5 and Content-Type, which these GETs never send.
    const std::string to_sign = fmt::format("{}\n\n\n{}\n{}", method, date, resource);
    return fmt::format("AWS {}:{}", access_key_, crypto::base64_encode(crypto::hmac_sha1(secret_key_, to_sign)));
}

Result<asia2::TextReply> TianyiScanner::oos_get_text(std::string_view address, std::string_view bucket,
                                                     std::string_view path) const {
    // The path is appended as given, query included, so the URL sent and the resource signed come
    // from the same text.
    const std::string url = fmt::format("{}{}", address, path);
    if (auto secure = asia2::require_secure(url, kProvider); !secure) return fail(secure.error());
    auto reply = asia2::send_signed(
        [&] {
            // The date is taken inside the builder, so each request built gets a fresh Date header
            // with a signature that matches it.
            const std::string date = timefmt::rfc1123(platform::now_unix());
            net::Request request = client_.get(url);
            request.sensitive_header("Authorization", sign_s3("GET", bucket, path, date)).header("Date", date);
            return request;
        },
        cancel_);
    // Only a transport failure is an error; any HTTP status, including 403 or 404, comes back as a
    // TextReply for the caller to judge.
    if (!reply) return fail(reply.error());
    return asia2::TextReply{reply->status, std::move(reply->body)};
}

std::vector<std::string> TianyiScanner::extract_oos_bucket_names(std::string_view xml) {
    std::vector<std::string> names;
    constexpr std::string_view kOpen = "<Bucket>";
    // Each "<Bucket>" starts a piece that runs to the next "<Bucket>" or to the end. A name is
    // read only when "</Bucket>" closes that piece, and a piece without it is skipped.
    auto at = xml.find(kOpen);
    while (at != std::string_view::npos) {
        const std::string_view rest = xml.substr(at + kOpen.size());
        const auto next = rest.find(kOpen);
        const std::string_view piece = rest.substr(0, next);
        if (const auto close = piece.find("</Bucket>"); close != std::string_view::npos)
            if (auto name = extract_xml_tag(piece.substr(0, close), "Name")) names.push_back(std::move(*name));
        // next is relative to rest, so the absolute position is at plus the tag length plus next;
        // npos ends the loop.
        at = next == std::string_view::npos ? next : at + kOpen.size() + next;
    }
    return names;
}

Result<providers::Findings> TianyiScanner::scan_host() const {
    return run_family(*this, {{"/v4/ecs/instances", "/v4/compute/instances"},
                              {"result.instances", "returnObj.instances", "data.instances", "instances"},
                              {"status", "instanceStatus", "state"},
                              {"instanceId", "id", "uuid"},
                              {"instanceName", "name", "displayName"},
                              "Unnamed",
                              "Cloud Host",
                              [](const Json&, const std::string& status, const std::string& id,
                                 const std::string& name) -> std::optional<models::WastedResource> {
                                  // Statuses arrive upper-cased, so "stopped", "SHUTOFF" and
                                  // "offline" all qualify; every stopped host is priced at a flat
                                  // 40.0.
                                  if (!has(status, "STOP") && !has(status, "SHUTOFF") && !has(status, "OFFLINE"))
                                      return std::nullopt;
                                  return make(id, "Cloud Host", fmt::format("Stopped host: {}", name), 40.0);
                              }});
}

Result<providers::Findings> TianyiScanner::scan_disk() const {
    return run_family(*this, {{"/v4/ebs/volumes", "/v4/disk/volumes"},
                              {"result.volumes", "returnObj.volumes", "data.volumes", "volumes"},
                              {"status", "volumeStatus", "state"},
                              {"volumeId", "diskId", "id"},
                              {"volumeName", "name", "displayName"},
                              "Unnamed",
                              "Hard Disk",
                              [](const Json& item, const std::string& status, const std::string& id,
                                 const std::string& name) -> std::optional<models::WastedResource> {
                                  // A disk is free when its status says available or detached, or
                                  // when no attachment key names an instance and the status does
                                  // not mention ATTACH. Example: status "IN-USE" with no
                                  // instanceId counts as free.
                                  const bool free = has(status, "AVAILABLE") || has(status, "DETACH") ||
                                                    (unattached(item, {"instanceId", "serverId", "attachTo"}) &&
                                                     !has(status, "ATTACH"));
                                  if (!free) return std::nullopt;
                                  const std::int64_t size =
                                      i64_field(item, {"size", "volumeSize", "capacity"}).value_or(0);
                                  // Example: 100 GB costs 30.0, while 5 GB gives 1.5 and is raised
                                  // to the 2.0 floor. A missing size shows as 0 GB and also costs
                                  // 2.0.
                                  return make(id, "Hard Disk", fmt::format("Unattached disk: {} ({} GB)", name, size),
                                              std::max(static_cast<double>(size) * 0.3, 2.0));
                              }});
}

Result<providers::Findings> TianyiScanner::scan_eip() const {
    return run_family(*this, {{"/v4/eip/addresses", "/v4/network/eips"},
                              {"result.eips", "returnObj.eips", "data.eips", "eips"},
                              {"status", "bindStatus", "state"},
                              {"allocationId", "id", "eipId"},
                              {"eip", "ipAddress", "address"},
                              "unknown",
                              "EIP",
                              [](const Json& item, const std::string& status, const std::string& id,
                                 const std::string& address) -> std::optional<models::WastedResource> {
                                  // "UNBIND" contains "BIND", so it has to be caught by the first
                                  // test before the BIND exclusion in the fallback branch would
                                  // rule it out.
                                  const bool free =
                                      has(status, "UNBIND") || has(status, "AVAILABLE") ||
                                      (unattached(item, {"instanceId", "bindInstanceId", "associateId"}) &&
                                       !has(status, "BIND") && !has(status, "INUSE"));
                                  if (!free) return std::nullopt;
                                  return make(id, "EIP", fmt::format("Unbound EIP: {}", address), 20.0);
                              }});
}

Result<providers::Findings> TianyiScanner::scan_lb() const {
    return run_family(*this, {{"/v4/elb/loadbalancers", "/v4/lb/loadbalancers"},
                              {"result.loadBalancers", "returnObj.loadBalancers", "data.loadBalancers", "loadBalancers"},
                              {"status", "state", "lifecycleState"},
                              {"loadBalancerId", "id", "elbId"},
                              {"loadBalancerName", "name", "displayName"},
                              "Unnamed",
                              "Load Balancer",
                              [](const Json& item, const std::string& status, const std::string& id,
                                 const std::string& name) -> std::optional<models::WastedResource> {
                                  // Only running or active balancers are judged; any other status
                                  // never becomes a finding.
                                  if (!has(status, "ACTIVE") && !has(status, "RUNNING")) return std::nullopt;
                                  // Counts the reply does not carry are not read as zero.
                                  const auto listeners = i64_field(item, {"listenerCount", "listeners", "listenerNum"});
                                  const auto backends = i64_field(item, {"backendCount", "backendNum", "serverCount"});
                                  // nullopt != 0 is true, so a finding needs at least one count
                                  // that is present and equal to zero. Example: listenerCount 0
                                  // flags the balancer, while listenerCount 2 with no backend
                                  // count does not.
                                  if (listeners != 0 && backends != 0) return std::nullopt;
                                  return make(id, "Load Balancer", fmt::format("Idle load balancer: {}", name), 30.0);
                              }});
}

Result<providers::Findings> TianyiScanner::scan_oos() const {
    auto service = asia2::endpoint_address("tianyi_oos", {{"region", region_}});
    if (!service) return fail(service.error());
    // This is the service-level listing: the empty bucket name makes the signed resource just "/".
    auto listed = oos_get_text(*service, "", "/");
    if (!listed) return fail(listed.error());
    // A bucket list outside 2xx fails the whole check, reporting the status and the start of the
    // body.
    if (!listed->ok())
        return fail(fmt::format("Tianyi OOS bucket list failed ({}): {}", listed->status,
                                providers::body_head(listed->body)));
    std::vector<asia2::Bucket> buckets;
    for (std::string& name : extract_oos_bucket_names(listed->body)) buckets.push_back({std::move(name), {}});

    // Every failure, whether of the host label or of the transport, collapses to nullopt, so the
    // probes cannot tell it apart from an unusable reply.
    auto bucket_get = [&](const asia2::Bucket& bucket, std::string_view path) -> std::optional<asia2::TextReply> {
        auto host = asia2::with_host_label(*service, bucket.name);
        if (!host) return std::nullopt;
        auto reply = oos_get_text(*host, bucket.name, path);
        if (!reply) return std::nullopt;
        return std::move(*reply);
    };
    asia2::BucketPlan plan{
        kProvider,
        "OOS Bucket",
        region_,
        false,
        [&](const asia2::Bucket& bucket) -> std::optional<bool> {
            // "max-keys=1" is not a sub-resource, so the signed resource is the bucket root. No
            // reply, or one outside 2xx, gives unknown rather than empty.
            const auto reply = bucket_get(bucket, "/?max-keys=1");
            if (!reply || !reply->ok()) return std::nullopt;
            return oos_is_empty_bucket(reply->body);
        },
        [&](const asia2::Bucket& bucket) { return bucket_get(bucket, "/?lifecycle"); },
    };
    return asia2::bucket_findings(buckets, plan);
}

void register_tianyi() {
    providers::register_provider({
        "tianyi",
        [](scan::StoredAccountScan& account) {
            // Credentials that are not JSON end the account without a check.
            const auto s = from_credentials(account.account().credentials, nullptr);
            if (!s) return;
            // All five checks share the one scanner, which has no cancel flag here.
            providers::run_checks(account, {
                {"tianyi_host_idle", "Tianyi {}: Scanning Cloud Hosts...", [&] { return s->scan_host(); }},
                {"tianyi_disk_orphan", "Tianyi {}: Scanning Hard Disks...", [&] { return s->scan_disk(); }},
                {"tianyi_eip_unused", "Tianyi {}: Checking EIPs...", [&] { return s->scan_eip(); }},
                {"tianyi_lb_idle", "Tianyi {}: Checking Load Balancers...", [&] { return s->scan_lb(); }},
                {"tianyi_oos_unused", "Tianyi {}: Scanning OOS Buckets...", [&] { return s->scan_oos(); }},
            });
        },
        [](const ConnectionCheckInput& input) {
            const auto s = from_credentials(input.credentials, input.cancel);
            if (!s) return ConnectionCheckOutcome::failure("Invalid Tianyi Credentials");
            // The connection probe is a full host scan, and any failure, refusals included, goes
            // to auth_outcome as the status.
            auto probe = s->scan_host();
            return providers::auth_outcome("Tianyi Cloud", probe ? Status{} : fail(probe.error()),
                                           "Tianyi Cloud Connection Successful!");
        },
    });
    // Live metrics draw only on the host and disk scans.
    asia2::register_key_live_metrics<TianyiScanner>("tianyi", kDefaultRegion, &TianyiScanner::scan_host, &TianyiScanner::scan_disk);
}

}  // namespace ovt::tianyi
