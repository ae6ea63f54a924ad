/*
 * Scans one Baidu AI Cloud region for stopped BCC instances, unattached CDS disks, unbound EIPs,
 * idle BLB load balancers and BOS buckets, and registers those checks, a connection probe and live
 * metrics under "baidu". Every call goes through signed_get, which assembles the URL, refuses a
 * non-secure one and signs with bce-auth-v1 at the moment the request is built. request adds
 * endpoint lookup and JSON decoding, listing picks the item list out of the reply, and each scan_*
 * filters items by status into findings. BOS differs: the bucket list is text, and each bucket is
 * probed on its own host.
 */
#include "providers/baidu.hpp"

#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "platform/clock.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::baidu {

namespace {

using providers::Json;

constexpr std::string_view kProvider = "Baidu";
constexpr std::string_view kLabel = "Baidu AI Cloud";
constexpr std::string_view kDefaultRegion = "bj";

// The keys come from read_key_credentials with kDefaultRegion as the fallback region; unreadable
// credentials give none.
std::optional<BaiduScanner> from_credentials(std::string_view credentials, const std::atomic<bool>* cancel) {
    auto keys = asia2::read_key_credentials(credentials, kDefaultRegion);
    if (!keys) return std::nullopt;
    return std::make_optional<BaiduScanner>(keys->access_key, keys->secret_key, keys->region, cancel);
}

// UTC with seconds and a trailing Z, e.g. Unix time 0 gives "1970-01-01T00:00:00Z"; the auth
// prefix and x-bce-date both use it, so they carry the same text.
std::string bce_time(std::int64_t unix_time) { return timefmt::format_utc(unix_time, "%Y-%m-%dT%H:%M:%SZ"); }

// The first key whose member is a JSON string.
std::string first_text(const Json& item, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (const Json* v = providers::member(item, key); v && v->is_string()) return v->get<std::string>();
    // With no string member under any key the result is empty; a non-string member is skipped,
    // e.g. {"instanceId": 5, "id": "i-1"} yields "i-1".
    return {};
}

// The first key count_of can read; none gives std::nullopt, which scan_blb keeps apart from a
// count of 0.
std::optional<std::int64_t> first_count(const Json& item, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (auto n = asia2::count_of(item, key)) return n;
    return std::nullopt;
}

}  // namespace

BaiduScanner::BaiduScanner(std::string_view access_key, std::string_view secret_key, std::string_view region,
                           const std::atomic<bool>* cancel)
    : access_key_(access_key),
      secret_key_(secret_key),
      region_(region),
      client_(providers::scanner_client()),
      cancel_(cancel) {}

// Two HMAC-SHA256 rounds: the secret key signs the prefix to give a hex signing key, which then
// signs the canonical request; the header value is the prefix, "/host/" and that hex digest,
// naming host as the one signed header.
std::string BaiduScanner::sign(std::string_view method, std::string_view path, std::string_view query,
                               std::string_view host, std::int64_t unix_time) const {
    const std::string prefix = fmt::format("bce-auth-v1/{}/{}/1800", access_key_, bce_time(unix_time));
    const std::string signing_key = crypto::hex(crypto::hmac_sha256(secret_key_, prefix));
    std::string canonical_query(query);
    // A non-empty query with no '=' gains one, e.g. "lifecycle" is signed as "lifecycle=", while
    // "maxKeys=1" is left as it is.
    if (!canonical_query.empty() && canonical_query.find('=') == std::string::npos) canonical_query += '=';
    // Method, path, query and the host line joined by newlines, e.g. "GET", "/v1/eip", an empty
    // line and "host:<host>" for an empty query; the host here is the same value sent as the Host
    // header.
    const std::string canonical = fmt::format("{}\n{}\n{}\nhost:{}", method, path, canonical_query, host);
    return fmt::format("{}/host/{}", prefix, crypto::hex(crypto::hmac_sha256(signing_key, canonical)));
}

Result<net::Response> BaiduScanner::signed_get(const std::string& address, std::string_view path,
                                               std::string_view query) const {
    // The query is appended after '?' only when present; an insecure URL fails below before any
    // request is built.
    std::string url = address + std::string(path);
    if (!query.empty()) url += fmt::format("?{}", query);
    if (auto secure = asia2::require_secure(url, kLabel); !secure) return fail(secure.error());
    const std::string host = asia2::url_authority(address);
    return asia2::send_signed(
        [&] {
            // One instant for the signature and the date header.
            const std::int64_t now = platform::now_unix();
            net::Request request = client_.get(url);
            request.sensitive_header("Authorization", sign("GET", path, query, host, now))
                .header("x-bce-date", bce_time(now))
                .header("Host", host);
            return request;
        },
        cancel_);
}

// The endpoint is looked up by service and region; the label given to json_reply is service and
// path joined, e.g. "bcc/v1/instance".
Result<Json> BaiduScanner::request(std::string_view service, std::string_view path, std::string_view query) const {
    auto address = asia2::endpoint_address("baidu", {{"service", service}, {"region", region_}});
    if (!address) return fail(address.error());
    return asia2::json_reply(kProvider, fmt::format("{}{}", service, path), signed_get(*address, path, query));
}

// Keeps status and body without judging the status, so a non-success reply still succeeds here and
// the caller decides.
Result<asia2::TextReply> BaiduScanner::bos_get_text(std::string_view address, std::string_view path,
                                                    std::string_view query) const {
    auto reply = signed_get(std::string(address), path, query);
    if (!reply) return fail(reply.error());
    return asia2::TextReply{reply->status, std::move(reply->body)};
}

Result<std::string> BaiduScanner::bos_endpoint() const { return asia2::endpoint_address("baidu_bos", {{"region", region_}}); }

// Keys are tried in order and the first list found wins; a reply with none of them gives an empty
// list, not a failure, so the scan reports nothing.
Result<providers::JsonList> BaiduScanner::listing(std::string_view service, std::string_view path,
                                                  std::initializer_list<std::string_view> list_keys) const {
    auto reply = request(service, path, "");
    if (!reply) return fail(reply.error());
    for (std::string_view key : list_keys)
        if (const Json* list = asia2::list_at(*reply, "", key)) return providers::JsonList(list->begin(), list->end());
    return providers::JsonList{};
}

// Every STOPPED instance is reported with a cost of 0.0; its id comes from instanceId, else id.
Result<providers::Findings> BaiduScanner::scan_bcc() const {
    auto items = listing("bcc", "/v1/instance", {"instances"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        if (!asia2::status_is(item, {"status"}, "STOPPED")) continue;
        out.push_back(asia2::finding(first_text(item, {"instanceId", "id"}), kProvider, region_, "BCC Instance",
                                     fmt::format("Stopped: {}", asia2::text_of(item, "name")), 0.0));
    }
    return out;
}

Result<providers::Findings> BaiduScanner::scan_cds() const {
    auto items = listing("cds", "/v1/volume", {"volumes"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        if (!asia2::status_is(item, {"status"}, "AVAILABLE")) continue;
        // Size comes from size, else sizeInGB, else 0; the cost is 0.4 per GB, e.g. 50 GB gives
        // 20.0.
        const std::int64_t size = first_count(item, {"size", "sizeInGB"}).value_or(0);
        out.push_back(asia2::finding(asia2::text_of(item, "id"), kProvider, region_, "CDS Disk",
                                     fmt::format("Unattached {}GB", size), static_cast<double>(size) * 0.4));
    }
    return out;
}

Result<providers::Findings> BaiduScanner::scan_eips() const {
    auto items = listing("eip", "/v1/eip", {"eipList"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        // Each EIP whose status reads "available" is flagged at a flat 25.0.
        if (!asia2::status_is(item, {"status"}, "available")) continue;
        std::string address = asia2::text_of(item, "eip");
        out.push_back(asia2::finding(address, kProvider, region_, "EIP", fmt::format("Unbound: {}", address), 25.0));
    }
    return out;
}

Result<providers::Findings> BaiduScanner::scan_blb() const {
    auto items = listing("blb", "/v2/loadBalancer", {"loadBalancerList", "blbList"});
    if (!items) return fail(items.error());
    providers::Findings out;
    for (const Json& item : *items) {
        if (!asia2::status_is(item, {"status"}, "active") && !asia2::status_is(item, {"status"}, "available")) continue;
        // A count the reply does not carry is not read as zero.
        const auto listeners = first_count(item, {"listenerCount"});
        const auto backends = first_count(item, {"backendCount"});
        // Flagged when either reported count is 0: listeners 0 with backends absent is flagged,
        // both absent is skipped, 2 and 3 is skipped.
        if (!(listeners == std::optional<std::int64_t>(0) || backends == std::optional<std::int64_t>(0))) continue;
        out.push_back(asia2::finding(first_text(item, {"loadBalancerId", "blbId"}), kProvider, region_, "BLB",
                                     fmt::format("Idle Load Balancer: {}", asia2::text_of(item, "name")), 18.0));
    }
    return out;
}

Result<providers::Findings> BaiduScanner::scan_bos() const {
    auto service = bos_endpoint();
    if (!service) return fail(service.error());
    auto listed = bos_get_text(*service, "/", "");
    if (!listed) return fail(listed.error());
    // A refusing bucket-list status fails the whole check, quoting the status and the head of the
    // body.
    if (!listed->ok()) return fail(fmt::format("Baidu BOS bucket list failed ({}): {}", listed->status,
                                               providers::body_head(listed->body)));
    auto buckets = asia2::read_bucket_list(listed->body);
    if (!buckets) return fail(fmt::format("Invalid Baidu BOS bucket list: {}", buckets.error()));

    // Addresses the bucket as a host label on the BOS endpoint; any failure, in the host or the
    // request, becomes std::nullopt.
    auto bucket_get = [&](const asia2::Bucket& bucket, std::string_view query) -> std::optional<asia2::TextReply> {
        auto host = asia2::with_host_label(*service, bucket.name);
        if (!host) return std::nullopt;
        auto reply = bos_get_text(*host, "/", query);
        if (!reply) return std::nullopt;
        return std::move(*reply);
    };
    asia2::BucketPlan plan{
        kProvider,
        "BOS Bucket",
        region_,
        true,
        [&](const asia2::Bucket& bucket) -> std::optional<bool> {
            // Both spellings of the one-key limit are tried; a failed or non-success reply moves
            // on to the next, and the first body bos_is_empty_bucket can decide settles it.
            // Neither deciding leaves emptiness unknown.
            for (std::string_view query : {"maxKeys=1", "max-keys=1"}) {
                const auto reply = bucket_get(bucket, query);
                if (!reply || !reply->ok()) continue;
                if (auto empty = bos_is_empty_bucket(reply->body)) return empty;
            }
            return std::nullopt;
        },
        [&](const asia2::Bucket& bucket) { return bucket_get(bucket, "lifecycle"); },
    };
    return asia2::bucket_findings(*buckets, plan);
}

void register_baidu() {
    providers::register_provider({
        "baidu",
        [](scan::StoredAccountScan& account) {
            // Credentials that are not JSON end the account without a check.
            const auto s = from_credentials(account.account().credentials, nullptr);
            if (!s) return;
            struct Step {
                std::string_view rule, progress, res_type, api;
                Result<providers::Findings> (BaiduScanner::*work)() const;
            };
            // Steps run in the listed order, each through labelled_check with its rule, progress
            // text, resource type and API label; every member pointer is called on the one
            // scanner.
            for (const Step& step : {
                     Step{"bd_bcc_idle", "Baidu {}: Scanning BCC Instances...", "bcc_idle", "bcc:ListInstances",
                          &BaiduScanner::scan_bcc},
                     Step{"bd_cds_orphan", "Baidu {}: Scanning CDS Disks...", "cds_orphan", "bcc:ListVolumes",
                          &BaiduScanner::scan_cds},
                     Step{"bd_eip_unused", "Baidu {}: Checking EIPs...", "eip_unused", "bcc:ListEip",
                          &BaiduScanner::scan_eips},
                     Step{"bd_blb_idle", "Baidu {}: Checking BLB...", "blb_idle", "blb:ListLoadBalancer",
                          &BaiduScanner::scan_blb},
                     Step{"bd_bos_unused", "Baidu {}: Analyzing Storage (BOS)...", "bos_unused",
                          "bos:ListBuckets+GetBucketLifecycle", &BaiduScanner::scan_bos},
                 })
                account.labelled_check(step.rule, step.progress, step.res_type, step.api,
                                       [&] { return ((*s).*step.work)(); });
        },
        [](const ConnectionCheckInput& input) {
            const auto s = from_credentials(input.credentials, input.cancel);
            if (!s) return ConnectionCheckOutcome::failure("Invalid Baidu Credentials");
            // The EIP listing serves as the probe; its error text is what auth_outcome receives on
            // failure.
            auto probe = s->scan_eips();
            return providers::auth_outcome(kLabel, probe ? Status{} : fail(probe.error()),
                                           "Baidu AI Cloud Connection Successful!");
        },
    });
    // Live metrics come from the BCC and CDS scans only.
    asia2::register_key_live_metrics<BaiduScanner>("baidu", kDefaultRegion, &BaiduScanner::scan_bcc, &BaiduScanner::scan_cds);
}

}  // namespace ovt::baidu
