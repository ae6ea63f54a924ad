/*
 * Scans a Volcengine account for idle or unused resources. ECS, EBS, EIP, CLB and Redis each take
 * one signed GET of the open API. listing() resolves the "volcengine" endpoint, signs the request
 * with sign_for (or sign_vke_redis for Redis), checks the JSON reply and returns the array under
 * "Result". TOS buckets go instead through the S3-compatible interface with the aws client's
 * signed send. Each scan_ method turns the entries it keeps into findings with a fixed or
 * size-derived cost, and register_volcengine wires the six checks, an EIP-based connection test
 * and live metrics.
 */
#include "providers/volcengine.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "aws/client.hpp"
#include "aws/xml.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "net/endpoints.hpp"
#include "net/url.hpp"
#include "platform/clock.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::volcengine {

namespace {

using providers::Json;

constexpr std::string_view kProvider = "Volcengine";
constexpr std::string_view kDefaultRegion = "cn-beijing";

// Returns nullopt when read_key_credentials cannot read keys from the text. A region missing from
// the credentials falls back to kDefaultRegion.
std::optional<VolcengineScanner> from_credentials(std::string_view credentials, const std::atomic<bool>* cancel) {
    auto keys = asia2::read_key_credentials(credentials, kDefaultRegion);
    if (!keys) return std::nullopt;
    return std::make_optional<VolcengineScanner>(keys->access_key, keys->secret_key, keys->region, cancel);
}

// The query's parameters sorted by name, as signed; the URL keeps the caller's order.
std::string canonical_query(std::string_view query) {
    // Sorting compares only the text before the first '=', so values never change the order. For
    // "Action=A&Version=V&Status=S" the signed form is "Action=A&Status=S&Version=V". stable_sort
    // keeps repeated names in their original relative order.
    std::vector<std::string> params = text::split(query, '&');
    std::stable_sort(params.begin(), params.end(), [](const std::string& a, const std::string& b) {
        return std::string_view(a).substr(0, a.find('=')) < std::string_view(b).substr(0, b.find('='));
    });
    return text::join(params, "&");
}

// An unresolved endpoint yields an empty host, and sign_ecs then signs "host:" with nothing after
// it.
std::string open_api_host() {
    auto base = net::endpoints::resolve("volcengine");
    return base ? asia2::url_authority(*base) : std::string();
}

// The key counts only when it is present as a JSON string. A missing key or a number, null or
// object yields "unknown", so every finding gets some id text.
std::string text_or_unknown(const Json& item, std::string_view key) {
    std::string value = asia2::text_of(item, key);
    if (const Json* v = providers::member(item, key); v && v->is_string()) return value;
    return "unknown";
}

// A pugixml document of an S3 reply body.
std::unique_ptr<pugi::xml_document> xml_of(const std::string& body) {
    // Returns null both when parsing fails and when the body parses but has no root element.
    // Callers treat either case as "not XML".
    auto doc = std::make_unique<pugi::xml_document>();
    if (!doc->load_buffer(body.data(), body.size()) || !doc->document_element()) return nullptr;
    return doc;
}

}  // namespace

// Each scanner builds its own HTTP client from scanner_client(). The cancel flag is only borrowed,
// so the caller must keep it alive while the scanner is in use.
VolcengineScanner::VolcengineScanner(std::string_view access_key, std::string_view secret_key,
                                     std::string_view region, const std::atomic<bool>* cancel)
    : access_key_(access_key),
      secret_key_(secret_key),
      region_(region),
      client_(providers::scanner_client()),
      cancel_(cancel) {}

SignedHeaders VolcengineScanner::sign_for(std::string_view service, std::string_view method, std::string_view path,
                                          std::string_view query, std::string_view payload, std::string_view host,
                                          std::int64_t unix_time) const {
    // x_date has the form YYYYMMDDTHHMMSSZ in UTC, and short_date is its first eight characters,
    // the day part.
    const std::string x_date = timefmt::format_utc(unix_time, "%Y%m%dT%H%M%SZ");
    const std::string short_date = x_date.substr(0, 8);
    // The canonical request has these parts in order: method, path, sorted query, the two signed
    // headers (host and x-date, each followed by a newline), an empty line, the signed header
    // list, and the hex SHA-256 of the payload. An empty payload still contributes the hash of the
    // empty string.
    const std::string canonical =
        fmt::format("{}\n{}\n{}\nhost:{}\nx-date:{}\n\nhost;x-date\n{}", method, path, canonical_query(query), host,
                    x_date, crypto::hex(crypto::sha256(payload)));
    // The scope ties the signature to day, region and service. A scanner built for one region
    // therefore only produces signatures scoped to that region.
    const std::string scope = fmt::format("{}/{}/{}/request", short_date, region_, service);
    const std::string to_sign =
        fmt::format("HMAC-SHA256\n{}\n{}\n{}", x_date, scope, crypto::hex(crypto::sha256(canonical)));
    // The signing key is derived in a chain. It starts with HMAC(secret, short_date), then HMACs
    // with the region, the service and the literal "request", in that order. The secret is used as
    // the first key with no prefix.
    std::string key = crypto::hmac_sha256(secret_key_, short_date);
    for (std::string_view part : {std::string_view(region_), service, std::string_view("request")})
        key = crypto::hmac_sha256(key, part);
    // The first element of the pair goes into the Authorization header and the second into X-Date.
    // The server must see the same x_date that was signed.
    return {fmt::format("HMAC-SHA256 Credential={}/{}, SignedHeaders=host;x-date, Signature={}", access_key_, scope,
                        crypto::hex(crypto::hmac_sha256(key, to_sign))),
            x_date};
}

// Signs with no explicit host, using whatever open_api_host() resolves at call time.
SignedHeaders VolcengineScanner::sign_ecs(std::string_view service, std::string_view method, std::string_view path,
                                          std::string_view query, std::string_view payload,
                                          std::int64_t unix_time) const {
    return sign_for(service, method, path, query, payload, open_api_host(), unix_time);
}

// Always signs for the "redis" service with an empty payload. The caller supplies the host, so it
// can match the URL actually sent.
SignedHeaders VolcengineScanner::sign_vke_redis(std::string_view method, std::string_view path,
                                                std::string_view query, std::string_view host,
                                                std::int64_t unix_time) const {
    return sign_for("redis", method, path, query, "", host, unix_time);
}

// Fails when the endpoint cannot be resolved, when the URL is not secure, or when the reply is not
// acceptable JSON. An absent list under Result is an empty success, not an error.
Result<providers::JsonList> VolcengineScanner::listing(std::string_view service, const std::string& query,
                                                       std::string_view list_key) const {
    auto base = net::endpoints::resolve("volcengine");
    if (!base) return fail(base.error());
    const std::string url = fmt::format("{}/?{}", *base, query);
    // The check runs before any signing or sending, so a non-secure base URL never receives
    // credentials.
    if (auto secure = asia2::require_secure(url, kProvider); !secure) return fail(secure.error());
    // The host is taken from the same base as the URL. Signing, the Host header and the request
    // therefore agree.
    const std::string host = asia2::url_authority(*base);
    auto reply = asia2::send_signed(
        [&] {
            // The request is built inside the callback, so the signature and X-Date use the clock
            // at the moment send_signed calls it, not when listing() began. Redis goes through
            // sign_vke_redis and every other service through sign_for. Both sign the same empty
            // payload and host.
            const auto [authorization, x_date] = service == "redis"
                                                     ? sign_vke_redis("GET", "/", query, host, platform::now_unix())
                                                     : sign_for(service, "GET", "/", query, "", host, platform::now_unix());
            net::Request request = client_.get(url);
            // Only the Authorization value is marked sensitive. X-Date and Host are plain headers.
            request.sensitive_header("Authorization", authorization).header("X-Date", x_date).header("Host", host);
            return request;
        },
        cancel_);
    // The action label is the query up to its first '&', for example "Action=DescribeInstances".
    // It names the call in error messages.
    const std::string action = query.substr(0, query.find('&'));
    auto doc = asia2::json_reply(kProvider, fmt::format("{} {}", service, action), reply);
    if (!doc) return fail(doc.error());
    const Json* list = asia2::list_at(*doc, "Result", list_key);
    if (!list) return providers::JsonList{};
    return providers::JsonList(list->begin(), list->end());
}

Result<providers::Findings> VolcengineScanner::scan_instances() const {
    // The listing is filtered by the API to stopped instances. Each one costs a flat 50.0.
    auto items = listing("ecs", "Action=DescribeInstances&Version=2020-04-01&Status=Stopped", "Instances");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items)
        out.push_back(asia2::finding(text_or_unknown(item, "InstanceId"), kProvider, region_, "ECS Instance",
                                     fmt::format("Stopped Instance: {}", asia2::text_of(item, "InstanceName")), 50.0));
    return out;
}

Result<providers::Findings> VolcengineScanner::scan_ebs() const {
    // Only volumes in status Available are listed. The cost is 0.3 per GB, so a 100 GB volume
    // gives 30.0, and a volume with no readable Size shows 0 GB at cost 0.
    auto items = listing("ecs", "Action=DescribeVolumes&Version=2020-04-01&Status=Available", "Volumes");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        const std::int64_t size = asia2::count_of(item, "Size").value_or(0);
        out.push_back(asia2::finding(
            text_or_unknown(item, "VolumeId"), kProvider, region_, "EBS Volume",
            fmt::format("Unattached Volume: {} ({} GB)", asia2::text_of(item, "VolumeName"), size),
            static_cast<double>(size) * 0.3));
    }
    return out;
}

Result<providers::Findings> VolcengineScanner::scan_eips() const {
    // EIPs in status Available are reported as unbound at a flat 20.0. This listing is also the
    // probe of the connection test.
    auto items = listing("vpc", "Action=DescribeEipAddresses&Version=2020-04-01&Status=Available", "EipAddresses");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items)
        out.push_back(asia2::finding(text_or_unknown(item, "AllocationId"), kProvider, region_, "EIP",
                                     fmt::format("Unbound EIP: {}", asia2::text_of(item, "EipAddress")), 20.0));
    return out;
}

Result<providers::Findings> VolcengineScanner::scan_clb() const {
    // The load balancer listing is unfiltered. The status test below keeps only those whose Status
    // is "Inactive".
    auto items = listing("clb", "Action=DescribeLoadBalancers&Version=2020-04-01", "LoadBalancers");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        if (!asia2::status_is(item, {"Status"}, "Inactive")) continue;
        out.push_back(asia2::finding(text_or_unknown(item, "LoadBalancerId"), kProvider, region_, "CLB",
                                     fmt::format("Inactive Load Balancer: {}", asia2::text_of(item, "LoadBalancerName")),
                                     60.0));
    }
    return out;
}

Result<providers::Findings> VolcengineScanner::scan_redis() const {
    // Redis uses its own API version, and the region is passed as a URL-encoded RegionId parameter
    // in addition to the signing scope.
    auto items = listing("redis",
                         fmt::format("Action=DescribeDBInstances&Version=2020-12-07&RegionId={}",
                                     net::url::encode_query_value(region_)),
                         "DBInstances");
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        // A connection count the reply does not carry is not read as zero.
        if (!asia2::status_is(item, {"Status"}, "running") || asia2::count_of(item, "Connections") != 0) continue;
        out.push_back(asia2::finding(text_or_unknown(item, "InstanceId"), kProvider, region_, "Redis Instance",
                                     fmt::format("No active connections: {}", asia2::text_of(item, "InstanceName")),
                                     80.0));
    }
    return out;
}

Result<providers::Findings> VolcengineScanner::scan_tos() const {
    // The context is shared by every S3 call of this scan, holding the static keys with no session
    // token, a copy of the scanner's client settings and the cancel flag.
    auto context = std::make_shared<aws::ClientContext>();
    context->credentials = aws::Credentials{access_key_, secret_key_, {}, std::nullopt};
    context->http = std::make_shared<const net::HttpClient>(providers::scanner_client());
    context->cancel = cancel_;
    // Path-style S3 calls, signed with Signature Version 4 for the scanner's region.
    auto s3_get = [&](const std::string& url) -> aws::AwsResult<net::Response> {
        // Every S3 URL passes the secure-URL check first. A failure becomes a Construction error
        // and nothing is sent.
        if (auto secure = asia2::require_secure(url, kProvider); !secure)
            return aws::aws_fail(aws::ErrorKind::Construction, secure.error());
        return aws::send_signed(*context, aws::services::s3, region_, net::Method::Get, url, "", "");
    };

    std::string base;
    std::unique_ptr<pugi::xml_document> listed;
    std::string last_error = "no TOS endpoint answered";
    // Two endpoint names are tried in order. The first one that resolves, answers ListBuckets and
    // returns parseable XML becomes the base for all bucket calls. last_error keeps the reason
    // from the latest attempt that failed.
    for (std::string_view name : {"volcengine_tos_s3", "volcengine_tos"}) {
        auto address = asia2::endpoint_address(name, {{"region", region_}});
        if (!address) {
            last_error = address.error();
            continue;
        }
        auto reply = s3_get(*address + "/");
        if (!reply) {
            last_error = fmt::format("Volcengine TOS ListBuckets failed: {}", reply.error().detail());
            continue;
        }
        listed = xml_of(reply->body);
        if (!listed) {
            last_error = "Volcengine TOS ListBuckets answered a body that is not XML";
            continue;
        }
        base = std::move(*address);
        break;
    }
    // No endpoint could list the buckets: the check could not run.
    if (!listed) return fail(last_error);

    std::vector<asia2::Bucket> buckets;
    // Bucket entries without a Name element are skipped, not reported.
    for (const auto& b : aws::xml::children(aws::xml::child(listed->document_element(), "Buckets"), "Bucket"))
        if (auto name = aws::xml::opt_text(b, "Name")) buckets.push_back({std::move(*name), {}});

    auto bucket_url = [&](const asia2::Bucket& bucket, std::string_view query) {
        // The bucket name is encoded as a single path segment, giving path-style URLs such as
        // base/name?query.
        return fmt::format("{}/{}?{}", base, net::url::encode_path_segment(bucket.name), query);
    };
    asia2::BucketPlan plan{
        kProvider,
        "TOS Bucket",
        region_,
        false,
        [&](const asia2::Bucket& bucket) -> std::optional<bool> {
            // max-keys=1 asks for at most one object. That is enough to decide emptiness.
            auto reply = s3_get(bucket_url(bucket, "list-type=2&max-keys=1"));
            if (!reply) return std::nullopt;
            const auto doc = xml_of(reply->body);
            if (!doc) return std::nullopt;
            const pugi::xml_node root = doc->document_element();
            // A bucket counts as empty only if KeyCount is zero or absent and there is no Contents
            // element. Any listed object makes it non-empty. A failed call or a non-XML body gives
            // nullopt, meaning unknown.
            return aws::xml::opt_int(root, "KeyCount").value_or(0) == 0 &&
                   aws::xml::children(root, "Contents").empty();
        },
        [&](const asia2::Bucket& bucket) -> std::optional<asia2::TextReply> {
            auto reply = s3_get(bucket_url(bucket, "lifecycle"));
            if (!reply) {
                // A NoSuchLifecycleConfiguration error is mapped to a 404 reply, which stands for
                // no lifecycle policy. Any other error is unknown.
                if (reply.error().is_code("NoSuchLifecycleConfiguration")) return asia2::TextReply{404, {}};
                return std::nullopt;
            }
            const auto doc = xml_of(reply->body);
            if (!doc) return std::nullopt;
            // A configuration without rules is no lifecycle policy.
            if (aws::xml::children(doc->document_element(), "Rule").empty()) return asia2::TextReply{404, {}};
            // A configuration with at least one Rule passes on the real HTTP status of the reply.
            return asia2::TextReply{reply->status, {}};
        },
    };
    // The plan's callbacks capture base, context and s3_get by reference. They are only valid
    // during this call.
    return asia2::bucket_findings(buckets, plan);
}

// The scan entry runs its checks without a cancel flag. The connection test passes the caller's
// flag and succeeds exactly when the EIP listing succeeds.
void register_volcengine() {
    providers::register_provider({
        "volcengine",
        [](scan::StoredAccountScan& account) {
            // Credentials that are not JSON end the account without a check.
            const auto s = from_credentials(account.account().credentials, nullptr);
            if (!s) return;
            providers::run_checks(account, {
                {"volc_ecs_idle", "Volcengine {}: Scanning ECS...", [&] { return s->scan_instances(); }},
                {"volc_ebs_orphan", "Volcengine {}: Scanning EBS...", [&] { return s->scan_ebs(); }},
                {"volc_eip_unused", "Volcengine {}: Checking EIPs...", [&] { return s->scan_eips(); }},
                {"volc_clb_idle", "Volcengine {}: Checking CLB...", [&] { return s->scan_clb(); }},
                {"volc_redis_idle", "Volcengine {}: Checking Redis...", [&] { return s->scan_redis(); }},
                {"volc_tos_unused", "Volcengine {}: Checking TOS...", [&] { return s->scan_tos(); }},
            });
        },
        [](const ConnectionCheckInput& input) {
            // Unreadable credentials fail the test before any request is made.
            const auto s = from_credentials(input.credentials, input.cancel);
            if (!s) return ConnectionCheckOutcome::failure("Invalid Volcengine Credentials");
            auto probe = s->scan_eips();
            return providers::auth_outcome(kProvider, probe ? Status{} : fail(probe.error()),
                                           "Volcengine Connection Successful!");
        },
    });
    // Live metrics are built from the instance and volume scans only, with kDefaultRegion as the
    // fallback region.
    asia2::register_key_live_metrics<VolcengineScanner>("volcengine", kDefaultRegion, &VolcengineScanner::scan_instances, &VolcengineScanner::scan_ebs);
}

}  // namespace ovt::volcengine
