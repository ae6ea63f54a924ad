/*
 * Scans one Tencent Cloud region for idle or unused resources. post signs each JSON API call with
 * sign_cvm and sends it through send_signed; listing adds a failure for errors reported inside a
 * 2xx reply. Object-storage calls instead use a query-string signature from sign_cos through
 * cos_get_text. CVM, CBS, EIP and CDB each use one filtered listing, CLB follows each load
 * balancer with listener and target calls, and COS lists buckets and then probes each one.
 * register_tencent binds all of this to the "tencent" id.
 */
#include "providers/tencent.hpp"

#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/clock.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::tencent {

namespace {

using providers::Json;
namespace asia = providers::asia;

constexpr std::string_view kProvider = "Tencent";
constexpr std::string_view kLabel = "Tencent Cloud";
constexpr std::string_view kContentType = "application/json; charset=utf-8";

// A credentials text that is not JSON gives no scanner. Missing id or key members read as "", and
// the region falls back to "ap-guangzhou" when it is missing or not a string.
std::optional<TencentScanner> from_credentials(std::string_view credentials, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return std::nullopt;
    return std::make_optional<TencentScanner>(fields.text("secret_id"), fields.text("secret_key"),
                                              fields.text_or("region", "ap-guangzhou"), cancel);
}

// limit_with_filter("disk-state", "UNATTACHED") gives
// {"Limit":100,"Filters":[{"Name":"disk-state","Values":["UNATTACHED"]}]}, a one-page request with
// a single filter value.
Json limit_with_filter(std::string_view name, std::string_view value) {
    return {{"Limit", 100}, {"Filters", Json::array({{{"Name", name}, {"Values", Json::array({value})}}})}};
}

// The error of a reply: "Response"."Error" with its code and message.
std::string api_error_text(std::string_view action, const Json& reply) {
    // The only caller is listing, and it calls this after has_tencent_api_error has found an error
    // object at this path.
    const Json& error = *asia::at(reply, {"Response", "Error"});
    return fmt::format("Tencent Cloud API {} failed: {}: {}", action, asia::text_or(error, "Code"),
                       asia::text_or(error, "Message"));
}

}  // namespace

TencentScanner::TencentScanner(std::string_view secret_id, std::string_view secret_key, std::string_view region,
                               const std::atomic<bool>* cancel)
    : secret_id_(secret_id),
      secret_key_(secret_key),
      region_(region),
      client_(providers::scanner_client()),
      cancel_(cancel) {}

// The canonical request is POST on "/" with an empty query and two signed headers, content-type
// and host, plus the payload's SHA-256. The sender must therefore use the same content type, host,
// payload and timestamp as the ones signed here. The signing key is chained HMACs of "TC3"+secret
// over the UTC date of the timestamp, then the service, then "tc3_request", so a timestamp just
// past midnight UTC uses the next day's date.
std::string TencentScanner::sign_cvm(std::string_view service, std::string_view host, std::string_view payload,
                                     std::int64_t timestamp) const {
    const std::string date = timefmt::format_utc(timestamp, "%Y-%m-%d");
    const std::string canonical_headers = fmt::format("content-type:{}\nhost:{}\n", kContentType, host);
    const std::string canonical_request = fmt::format("POST\n/\n\n{}\ncontent-type;host\n{}", canonical_headers,
                                                      crypto::hex(crypto::sha256(payload)));
    const std::string scope = fmt::format("{}/{}/tc3_request", date, service);
    const std::string to_sign = fmt::format("TC3-HMAC-SHA256\n{}\n{}\n{}", timestamp, scope,
                                            crypto::hex(crypto::sha256(canonical_request)));
    const std::string secret_date = crypto::hmac_sha256("TC3" + secret_key_, date);
    const std::string secret_service = crypto::hmac_sha256(secret_date, service);
    const std::string secret_signing = crypto::hmac_sha256(secret_service, "tc3_request");
    const std::string signature = crypto::hex(crypto::hmac_sha256(secret_signing, to_sign));
    return fmt::format("TC3-HMAC-SHA256 Credential={}/{}, SignedHeaders=content-type;host, Signature={}", secret_id_,
                       scope, signature);
}

// Only an object counts; an "Error" that is a string or a number is not treated as an API error.
bool TencentScanner::has_tencent_api_error(const Json& reply) {
    const Json* error = asia::at(reply, {"Response", "Error"});
    return error && error->is_object();
}

Result<Json> TencentScanner::post(std::string_view service, std::string_view action, std::string_view version,
                                  const Json& body) const {
    // The base is resolved per service, and the https check runs before anything is signed.
    auto base = asia::service_base("tencent", {{"service", service}});
    if (!base) return fail(base.error());
    if (auto secure = asia::require_secure(*base, kLabel); !secure) return fail(secure.error());
    const std::string host = asia::authority(*base);
    // The payload is serialised once, so the body that is sent is byte for byte the text whose
    // hash was signed.
    const std::string payload = json::dump_compact(body);
    auto reply = asia::send_signed(
        [&] {
            // The timestamp is taken inside the builder, so the Authorization signature and the
            // X-TC-Timestamp header carry the same value each time the builder runs.
            const std::int64_t timestamp = platform::now_unix();
            net::Request request = client_.post(*base + "/");
            request.sensitive_header("Authorization", sign_cvm(service, host, payload, timestamp))
                .header("X-TC-Action", std::string(action))
                .header("X-TC-Version", std::string(version))
                .header("X-TC-Timestamp", std::to_string(timestamp))
                .header("X-TC-Region", region_)
                .body(payload, std::string(kContentType));
            return request;
        },
        cancel_,
        [](const net::Response& r) { return r.ok() && text::contains(r.body, "\"RequestLimitExceeded"); });
    if (!reply) return fail(reply.error());
    if (!reply->ok())
        return fail(asia::failure_text(fmt::format("Tencent Cloud API {}", action), reply->status, reply->body));
    auto doc = json::parse_strict(reply->body);
    if (!doc) return fail(fmt::format("Invalid Tencent Cloud JSON response: {}", doc.error()));
    return doc;
}

// scan_clb calls post, not listing, for its follow-up calls, so an in-body error there skips one
// balancer instead of failing the whole scan.
Result<Json> TencentScanner::listing(std::string_view service, std::string_view action, std::string_view version,
                                     const Json& body) const {
    auto reply = post(service, action, version, body);
    if (!reply) return fail(reply.error());
    // A refused key answers 200 with an error inside the reply.
    if (has_tencent_api_error(*reply)) return fail(api_error_text(action, *reply));
    return reply;
}

// Key time runs from now for 600 seconds: a now of 1000 gives "1000;1600", used as both the sign
// time and the key time. No headers or URL parameters are signed, so a query such as "?max-keys=1"
// travels outside the signature, and only the lowercased method and path_to_sign are covered.
std::string TencentScanner::sign_cos(std::string_view method, std::string_view path_to_sign) const {
    const std::int64_t now = platform::now_unix();
    const std::string key_time = fmt::format("{};{}", now, now + 600);
    const std::string sign_key = crypto::hex(crypto::hmac_sha1(secret_key_, key_time));
    const std::string http_string = fmt::format("{}\n{}\n\n\n", text::ascii_lower(method), path_to_sign);
    const std::string to_sign = fmt::format("sha1\n{}\n{}\n", key_time, crypto::hex(crypto::sha1(http_string)));
    const std::string signature = crypto::hex(crypto::hmac_sha1(sign_key, to_sign));
    return fmt::format(
        "q-sign-algorithm=sha1&q-ak={}&q-sign-time={}&q-key-time={}&q-header-list=&q-url-param-list=&q-signature={}",
        secret_id_, key_time, key_time, signature);
}

Result<asia::TextReply> TencentScanner::cos_get_text(const std::string& base, std::string_view path,
                                                     std::string_view path_to_sign) const {
    if (auto secure = asia::require_secure(base, kLabel); !secure) return fail(secure.error());
    // The signature is appended as further query text: "/" takes "?", and "/?lifecycle" takes "&".
    const std::string separator = text::contains(path, "?") ? "&" : "?";
    auto reply = asia::send_signed(
        [&] { return client_.get(fmt::format("{}{}{}{}", base, path, separator, sign_cos("GET", path_to_sign))); },
        cancel_);
    if (!reply) return fail(reply.error());
    // A non-2xx status is not a failure here; the status and body go back to the caller to judge.
    return asia::TextReply{reply->status, std::move(reply->body)};
}

// Only the first 100 stopped instances are read. The cost is 30 per core: a 4-core instance costs
// 120, and details read "Stopped: name (4C/8G)" for 8 memory.
Result<providers::Findings> TencentScanner::scan_cvm() const {
    auto reply = listing("cvm", "DescribeInstances", "2017-03-12", limit_with_filter("instance-state", "STOPPED"));
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& vm : asia::array_at(*reply, {"Response", "InstanceSet"})) {
        const std::int64_t cpu = asia::int_or_zero(providers::member(vm, "CPU"));
        const std::int64_t memory = asia::int_or_zero(providers::member(vm, "Memory"));
        out.push_back(asia::make_finding(asia::text_or(vm, "InstanceId"), kProvider, region_, "CVM Instance",
                                         fmt::format("Stopped: {} ({}C/{}G)", asia::text_or(vm, "InstanceName"), cpu,
                                                     memory),
                                         static_cast<double>(cpu) * 30.0));
    }
    return out;
}

// The cost is 0.35 per GB of DiskSize: a 100 GB unattached disk costs 35.
Result<providers::Findings> TencentScanner::scan_cbs() const {
    auto reply = listing("cbs", "DescribeDisks", "2017-03-12", limit_with_filter("disk-state", "UNATTACHED"));
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& disk : asia::array_at(*reply, {"Response", "DiskSet"})) {
        const std::int64_t size = asia::int_or_zero(providers::member(disk, "DiskSize"));
        out.push_back(asia::make_finding(asia::text_or(disk, "DiskId"), kProvider, region_, "CBS Disk",
                                         fmt::format("Unattached ({} GB)", size), static_cast<double>(size) * 0.35));
    }
    return out;
}

Result<providers::Findings> TencentScanner::scan_eips() const {
    auto reply = listing("vpc", "DescribeAddresses", "2017-03-12", limit_with_filter("status", "UNBIND"));
    if (!reply) return fail(reply.error());
    providers::Findings out;
    // Each unbound address is reported at a flat 20, named by AddressId with its AddressIp in the
    // details.
    for (const Json& eip : asia::array_at(*reply, {"Response", "AddressSet"}))
        out.push_back(asia::make_finding(asia::text_or(eip, "AddressId"), kProvider, region_, "EIP",
                                         fmt::format("Unbound: {}", asia::text_or(eip, "AddressIp")), 20.0));
    return out;
}

// An array sums the counts of its elements. In an object, arrays under the four target keys add
// their lengths, and arrays under the listener and rule keys are descended into. For example
// {"Listeners":[{"Targets":[a,b]},{"Rules":[{"Targets":[c]}]}]} counts 3; any other key is
// ignored.
std::uint64_t TencentScanner::count_tencent_backend_targets(const Json& value) {
    std::uint64_t count = 0;
    if (value.is_array()) {
        for (const Json& element : value) count += count_tencent_backend_targets(element);
    } else if (value.is_object()) {
        for (std::string_view key : {"Targets", "TargetSet", "BackendSet", "RealServerSet"})
            if (const Json* m = providers::member(value, key); m && m->is_array()) count += m->size();
        for (std::string_view key : {"Listeners", "ListenerSet", "Rules", "RuleSet", "LocationSet", "Locations"})
            if (const Json* m = providers::member(value, key); m && m->is_array()) count += count_tencent_backend_targets(*m);
    }
    return count;
}

Result<providers::Findings> TencentScanner::scan_clb() const {
    auto reply = listing("clb", "DescribeLoadBalancers", "2018-03-17", {{"Limit", 100}});
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& lb : asia::array_at(*reply, {"Response", "LoadBalancerSet"})) {
        const std::string id = asia::text_or(lb, "LoadBalancerId");
        if (id.empty()) continue;
        const std::string name = asia::text_or(lb, "LoadBalancerName");
        auto listeners_reply = post("clb", "DescribeListeners", "2018-03-17", {{"LoadBalancerId", id}});
        // A balancer whose listener reply fails, lacks an object "Response" or carries an in-body
        // error is skipped and not reported.
        if (!listeners_reply) continue;
        const Json* response = providers::member(*listeners_reply, "Response");
        if (!response || !response->is_object() || has_tencent_api_error(*listeners_reply)) continue;
        const Json* listeners = providers::member(*response, "Listeners");
        // The listener array is taken from "Listeners", else from "ListenerSet"; when neither is
        // an array, n is 0.
        if (!listeners || !listeners->is_array()) listeners = providers::member(*response, "ListenerSet");
        const std::size_t n = listeners && listeners->is_array() ? listeners->size() : 0;
        if (n == 0) {
            out.push_back(asia::make_finding(id, kProvider, region_, "CLB", fmt::format("Idle (no listeners): {}", name),
                                             60.0));
            continue;
        }
        // Targets embedded in the listener reply are counted first; DescribeTargets is called only
        // when these add up to zero.
        std::uint64_t targets = count_tencent_backend_targets(*response);
        // A targets reply that could not be read leaves the count unknown.
        bool unread = false;
        // The loop stops as soon as any listener yields a target, and listeners without a
        // ListenerId are passed over.
        for (std::size_t i = 0; targets == 0 && i < n; ++i) {
            const std::string lid = asia::text_or((*listeners)[i], "ListenerId");
            if (lid.empty()) continue;
            auto targets_reply = post("clb", "DescribeTargets", "2018-03-17",
                                      {{"LoadBalancerId", id}, {"ListenerIds", Json::array({lid})}});
            const Json* tr = targets_reply ? providers::member(*targets_reply, "Response") : nullptr;
            if (!tr || !tr->is_object() || has_tencent_api_error(*targets_reply)) {
                unread = true;
                continue;
            }
            targets += count_tencent_backend_targets(*tr);
        }
        // A balancer with listeners is reported only when every target reply that was read gave
        // zero targets and no target reply failed.
        if (targets > 0 || unread) continue;
        out.push_back(asia::make_finding(id, kProvider, region_, "CLB",
                                         fmt::format("Idle ({} listeners, 0 backend targets): {}", n, name), 60.0));
    }
    return out;
}

Result<providers::Findings> TencentScanner::scan_cdb() const {
    // Only instances whose status code is 4 or 5 are listed, at most 100 of them, and each is
    // reported at a flat 100.
    auto reply = listing("cdb", "DescribeDBInstances", "2017-03-20", {{"Limit", 100}, {"StatusCodes", Json::array({4, 5})}});
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& db : asia::array_at(*reply, {"Response", "Items"}))
        out.push_back(asia::make_finding(asia::text_or(db, "InstanceId"), kProvider, region_, "CDB", "Isolated DB", 100.0));
    return out;
}

std::optional<bool> TencentScanner::cos_is_empty_bucket(std::string_view body) { return asia::listing_is_empty(body); }

bool TencentScanner::cos_lifecycle_missing(int status, std::string_view body) {
    return asia::lifecycle_missing(status, body);
}

// A failed, non-2xx or unreadable bucket listing fails the whole scan, while an absent list gives
// no findings. Per bucket, a blank name or an address that cannot be built skips just that bucket.
// The region comes from the bucket, with the scanner's region as the fallback.
Result<providers::Findings> TencentScanner::scan_cos() const {
    auto service = asia::service_base("tencent_cos", {});
    if (!service) return fail(service.error());
    auto listing_reply = cos_get_text(*service, "/", "/");
    if (!listing_reply) return fail(listing_reply.error());
    if (!listing_reply->ok())
        return fail(asia::failure_text("Tencent Cloud COS ListBuckets", listing_reply->status, listing_reply->body));
    auto buckets = asia::read_bucket_list(listing_reply->body, asia::BucketListForm::WithOwner);
    if (!buckets) return fail(fmt::format("Invalid Tencent Cloud COS bucket list: {}", buckets.error()));
    providers::Findings out;
    if (!*buckets) return out;
    for (const asia::ListedBucket& bucket : **buckets) {
        if (text::trim_view(bucket.name).empty()) continue;
        const std::string region = asia::bucket_region(bucket, region_);
        auto regional = asia::service_base("tencent_cos_bucket", {{"region", region}});
        if (!regional) continue;
        auto host = asia::labelled_base(bucket.name, *regional);
        if (!host) continue;
        auto objects = cos_get_text(*host, "/?max-keys=1", "/");
        // An empty bucket is reported at 1.0 and its lifecycle is not checked. A failed or unclear
        // object listing falls through to the lifecycle check.
        if (objects && objects->ok() && cos_is_empty_bucket(objects->body).value_or(false)) {
            out.push_back(asia::make_finding(bucket.name, kProvider, region, "COS Bucket", "Empty bucket (0 objects).", 1.0));
            continue;
        }
        auto lifecycle = cos_get_text(*host, "/?lifecycle", "/");
        // A failed lifecycle request gives no finding; otherwise lifecycle_missing judges the
        // status and body, and a missing policy is reported at 5.0 with "ARCHIVE".
        if (lifecycle && cos_lifecycle_missing(lifecycle->status, lifecycle->body))
            out.push_back(asia::make_finding(bucket.name, kProvider, region, "COS Bucket",
                                             "No lifecycle policy configured. Suggest archiving cold data.", 5.0,
                                             "ARCHIVE"));
    }
    return out;
}

void register_tencent() {
    // Registers the six scans with their ids, progress texts, short keys and permission names,
    // plus the label and the error and success texts. The EIP, CVM and CBS scans are also passed
    // as separate trailing arguments.
    asia::register_cloud<TencentScanner>(
        "tencent", from_credentials,
        {
            {"tc_cvm_idle", "Tencent {}: Scanning CVM...", "cvm_idle", "cvm:DescribeInstances",
             &TencentScanner::scan_cvm},
            {"tc_cbs_orphan", "Tencent {}: Scanning CBS Disks...", "cbs_orphan", "cbs:DescribeDisks",
             &TencentScanner::scan_cbs},
            {"tc_eip_unused", "Tencent {}: Checking EIPs...", "eip_unused", "vpc:DescribeAddresses",
             &TencentScanner::scan_eips},
            {"tc_clb_idle", "Tencent {}: Checking CLB...", "clb_idle", "clb:DescribeLoadBalancers",
             &TencentScanner::scan_clb},
            {"tc_cdb_idle", "Tencent {}: Checking CDB...", "cdb_idle", "cdb:DescribeDBInstances",
             &TencentScanner::scan_cdb},
            {"tc_cos_unused", "Tencent {}: Checking COS Buckets...", "cos_unused", "cos:ListBuckets+GetBucketLifecycle",
             &TencentScanner::scan_cos},
        },
        {kLabel, "Invalid Tencent Credentials", "Tencent Cloud Connection Successful!"},
        &TencentScanner::scan_eips, &TencentScanner::scan_cvm, &TencentScanner::scan_cbs);
}

}  // namespace ovt::tencent
