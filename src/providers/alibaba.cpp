/*
 * Scans one Alibaba Cloud region for idle or forgotten resources through signed HTTP calls and
 * registers those scans under "alibaba". ECS, SLB and RDS calls go through call, which builds an
 * HMAC-SHA1 signed query for each attempt and parses the JSON reply; request adds the rule that a
 * non-2xx status or a string "Code" member is an error. OSS calls go through oss_get with a header
 * signature instead. Each scan turns the reply items into findings with a monthly cost estimate,
 * and the SLB and RDS scans page through results with next_page until a page is empty or the total
 * is reached.
 */
#include "providers/alibaba.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "net/url.hpp"
#include "platform/clock.hpp"
#include "platform/uuid.hpp"
#include "providers/registration.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::alibaba {

namespace {

using providers::Json;
namespace asia = providers::asia;

constexpr std::string_view kProvider = "Alibaba";
constexpr std::string_view kEcsVersion = "2014-05-26";
constexpr std::string_view kSlbVersion = "2014-05-15";
constexpr std::string_view kRdsVersion = "2014-08-15";
// 180 × 86,400 seconds; snapshots created before now minus this are old.
constexpr std::int64_t kSnapshotAge = 15'552'000;  // 180 days
// 7 × 86,400 seconds, the span of the RDS performance query.
constexpr std::int64_t kSignalWindow = 604'800;    // 7 days

std::string encode(std::string_view value) { return net::url::encode_query_value(value); }

// Credentials that do not parse give no scanner; a missing region falls back to "cn-hangzhou".
std::optional<AlibabaScanner> from_credentials(std::string_view credentials, const std::atomic<bool>* cancel) {
    providers::CredentialFields fields(credentials);
    if (!fields.parsed()) return std::nullopt;
    return std::make_optional<AlibabaScanner>(fields.text("access_key_id"), fields.text("access_key_secret"),
                                              fields.text_or("region_id", "cn-hangzhou"), cancel);
}

std::string api_error_text(std::string_view action, int status, const Json& body) {
    // A body with a Code member is reported with that code and its Message; any other body is
    // dumped as compact JSON into the generic failure text.
    const std::string code = asia::text_or(body, "Code");
    if (!code.empty())
        return fmt::format("Alibaba API {} failed ({}): {}: {}", action, status, code, asia::text_or(body, "Message"));
    return asia::failure_text(fmt::format("Alibaba API {}", action), status, json::dump_compact(body));
}

// A missing member, or one that is a string or other non-number, reads as 0.0.
double json_number_or_zero(const Json& item, std::string_view key) {
    const Json* m = providers::member(item, key);
    return m && m->is_number() ? m->get<double>() : 0.0;
}

// The next page number, or none when the listing is done.
std::optional<std::uint64_t> next_page(std::uint64_t page, const Json& reply, std::string_view total_key,
                                       std::string_view size_key) {
    // A missing total means 0 (no further page); a missing page size means 100.
    const std::uint64_t total = asia::count_value(providers::member(reply, total_key)).value_or(0);
    const std::uint64_t size = asia::count_value(providers::member(reply, size_key)).value_or(100);
    // A page size of 0 would never reach the total.
    if (total == 0 || size == 0) return std::nullopt;
    std::uint64_t seen = 0;
    // Example: total 250, size 100: page 1 has covered 100 so page 2 follows, page 2 covers 200 so
    // page 3 follows, page 3 covers 300 ≥ 250 so paging stops. A product that overflows also stops
    // paging.
    if (__builtin_mul_overflow(page, size, &seen) || seen >= total) return std::nullopt;
    return page + 1;
}

}  // namespace

AlibabaScanner::AlibabaScanner(std::string_view access_key_id, std::string_view access_key_secret,
                               std::string_view region_id, const std::atomic<bool>* cancel)
    : access_key_id_(access_key_id),
      access_key_secret_(access_key_secret),
      region_id_(region_id),
      client_(providers::scanner_client()),
      cancel_(cancel) {}

std::string AlibabaScanner::sign(const Params& params) const {
    // The parameters are sorted by name only; stable_sort keeps equal names in the order they were
    // given.
    Params sorted = params;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string canonical;
    for (const auto& [name, value] : sorted) {
        if (!canonical.empty()) canonical += '&';
        // Each name and value is query-encoded before joining, then the whole canonical string is
        // encoded once more below, so its '=' and '&' appear escaped in the string to sign.
        canonical += encode(name) + "=" + encode(value);
    }
    const std::string to_sign = "GET&%2F&" + encode(canonical);
    // The key is the secret followed by '&'; the digest is returned as base64 text.
    return crypto::base64_encode(crypto::hmac_sha1(access_key_secret_ + "&", to_sign));
}

std::string AlibabaScanner::sign_oss(std::string_view verb, std::string_view date, std::string_view resource) const {
    // The string to sign is the verb, two empty lines, the date and the resource, each separated
    // by a newline; the key is the bare secret, without the '&' used by sign.
    return crypto::base64_encode(crypto::hmac_sha1(access_key_secret_, fmt::format("{}\n\n\n{}\n{}", verb, date, resource)));
}

bool AlibabaScanner::has_api_error(const Json& reply) {
    const Json* code = providers::member(reply, "Code");
    // A "Code" that is a string counts as an API error whatever the status; a numeric or absent
    // Code does not.
    return code && code->is_string();
}

Result<AlibabaScanner::Reply> AlibabaScanner::call(std::string_view service, std::string_view version,
                                                   std::string_view action, const Params& params) const {
    auto base = asia::service_base("alibaba", {{"service", service}});
    if (!base) return fail(base.error());
    // A base URL that fails require_secure is refused before anything is signed or sent.
    if (auto secure = asia::require_secure(*base, kProvider); !secure) return fail(secure.error());
    auto reply = asia::send_signed(
        [&] {
            // Each attempt carries its own time and nonce.
            Params all{{"Format", "JSON"},
                       {"Version", std::string(version)},
                       {"AccessKeyId", access_key_id_},
                       {"SignatureMethod", "HMAC-SHA1"},
                       {"Timestamp", timefmt::rfc3339(platform::now_unix())},
                       {"SignatureVersion", "1.0"},
                       {"SignatureNonce", platform::new_uuid_v4()},
                       {"Action", std::string(action)},
                       {"RegionId", region_id_}};
            // Caller parameters follow the common ones, so the URL lists them in that order while
            // sign sorts its own copy.
            all.insert(all.end(), params.begin(), params.end());
            std::string url = *base + "/?";
            // Names are appended as they are and only values are encoded; the Signature is
            // computed over every other parameter and appended last, so it is not part of what it
            // signs.
            for (std::size_t i = 0; i < all.size(); ++i) url += (i ? "&" : "") + all[i].first + "=" + encode(all[i].second);
            url += "&Signature=" + encode(sign(all));
            return client_.get(std::move(url));
        },
        cancel_,
        [](const net::Response& r) { return r.status == 400 && text::contains(r.body, "\"Code\":\"Throttling"); });
    if (!reply) return fail(reply.error());
    auto doc = json::parse_strict(reply->body);
    // A body that is not JSON is reported as the HTTP failure when the status is not 2xx, and as
    // invalid JSON only when the status was 2xx.
    if (!doc) {
        if (!reply->ok()) return fail(asia::failure_text(fmt::format("Alibaba API {}", action), reply->status, reply->body));
        return fail(fmt::format("Invalid Alibaba JSON response: {}", doc.error()));
    }
    // Non-2xx replies that did parse are still returned here with their status; request and the
    // callers that use call directly decide what counts as failure.
    return Reply{reply->status, std::move(*doc)};
}

Result<Json> AlibabaScanner::request(std::string_view service, std::string_view version, std::string_view action,
                                     const Params& params) const {
    auto reply = call(service, version, action, params);
    if (!reply) return fail(reply.error());
    if (reply->status < 200 || reply->status > 299 || has_api_error(reply->body))
        return fail(api_error_text(action, reply->status, reply->body));
    return std::move(reply->body);
}

Result<providers::Findings> AlibabaScanner::scan_disks() const {
    // Only disks in the "Available" state are listed, and each one becomes a finding.
    auto reply = request("ecs", kEcsVersion, "DescribeDisks", {{"Status", "Available"}});
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& disk : asia::array_at(*reply, {"Disks", "Disk"})) {
        const double size = json_number_or_zero(disk, "Size");
        const std::string category = asia::text_or(disk, "Category", "cloud_efficiency");
        // Cost per GB is 0.14 for a category containing "ssd", else 0.05; e.g. a 100 GB cloud_ssd
        // disk is 14.0, and a disk without a numeric size costs 0.
        const double price = text::contains(category, "ssd") ? 0.14 : 0.05;
        out.push_back(asia::make_finding(asia::text_or(disk, "DiskId", "unknown"), kProvider, region_id_, "ECS Disk",
                                         fmt::format("Orphaned {}GB ({})", providers::size_text(size), category),
                                         size * price));
    }
    return out;
}

Result<providers::Findings> AlibabaScanner::scan_eips() const {
    auto reply = request("ecs", kEcsVersion, "DescribeEipAddresses", {{"Status", "Available"}});
    if (!reply) return fail(reply.error());
    providers::Findings out;
    for (const Json& eip : asia::array_at(*reply, {"EipAddresses", "EipAddress"}))
        out.push_back(asia::make_finding(asia::text_or(eip, "AllocationId", "unknown"), kProvider, region_id_, "EIP",
                                         fmt::format("Unattached IP: {}", asia::text_or(eip, "IpAddress")), 2.5));
    return out;
}

Result<providers::Findings> AlibabaScanner::scan_snapshots() const {
    auto reply = request("ecs", kEcsVersion, "DescribeSnapshots", {{"Status", "accomplished"}});
    if (!reply) return fail(reply.error());
    const std::int64_t cutoff = platform::now_unix() - kSnapshotAge;
    providers::Findings out;
    for (const Json& snapshot : asia::array_at(*reply, {"Snapshots", "Snapshot"})) {
        const auto created = timefmt::parse_rfc3339(asia::text_or(snapshot, "CreationTime"));
        // A snapshot whose creation time is missing or does not parse is skipped, as is one
        // created at or after the cutoff.
        if (!created || *created >= cutoff) continue;
        // The source disk size is read from text; unreadable text counts as 0 GB, and the cost is
        // 0.04 per GB (500 GB gives 20.0).
        const double size = providers::read_number_text(asia::text_or(snapshot, "SourceDiskSize", "0")).value_or(0.0);
        out.push_back(asia::make_finding(asia::text_or(snapshot, "SnapshotId", "unknown"), kProvider, region_id_,
                                         "ECS Snapshot",
                                         fmt::format("Old {} Snapshot (>180 days). Name: {}",
                                                     asia::text_or(snapshot, "SnapshotType", "user"),
                                                     asia::text_or(snapshot, "SnapshotName")),
                                         size * 0.04));
    }
    return out;
}

std::uint64_t AlibabaScanner::slb_listener_count(const Json& load_balancer) {
    // Both listener forms are added, so a load balancer reporting either one counts its listeners.
    return asia::array_size_at(load_balancer, {"ListenerPorts", "ListenerPort"}) +
           asia::array_size_at(load_balancer, {"ListenerPortsAndProtocol", "ListenerPortAndProtocol"});
}

std::uint64_t AlibabaScanner::slb_backend_count(const Json& load_balancer) {
    // Plain backend servers and virtual server groups are added together.
    return asia::array_size_at(load_balancer, {"BackendServers", "BackendServer"}) +
           asia::array_size_at(load_balancer, {"VServerGroups", "VServerGroup"});
}

Result<providers::Findings> AlibabaScanner::scan_slb() const {
    providers::Findings out;
    for (std::uint64_t page = 1;;) {
        auto reply = request("slb", kSlbVersion, "DescribeLoadBalancers",
                             {{"PageSize", "100"}, {"PageNumber", std::to_string(page)}});
        if (!reply) return fail(reply.error());
        const Json& items = asia::array_at(*reply, {"LoadBalancers", "LoadBalancer"});
        // An empty page ends the listing even when the reported total suggests more.
        if (items.empty()) break;
        for (const Json& lb : items) {
            const std::string id = asia::text_or(lb, "LoadBalancerId");
            // Entries without an id are skipped, since the attribute lookup and the finding both
            // need one.
            if (id.empty()) continue;
            const std::string status = text::to_lower(asia::text_or(lb, "LoadBalancerStatus", "unknown"));
            std::uint64_t listeners = slb_listener_count(lb);
            std::uint64_t backends = slb_backend_count(lb);
            bool counts_known = true;
            // The attribute lookup runs only when the listing shows zero listeners or zero
            // backends; std::max keeps whichever source reports more.
            if (listeners == 0 || backends == 0) {
                auto attribute = call("slb", kSlbVersion, "DescribeLoadBalancerAttribute", {{"LoadBalancerId", id}});
                if (attribute && attribute->status >= 200 && attribute->status <= 299 && !has_api_error(attribute->body)) {
                    listeners = std::max(listeners, slb_listener_count(attribute->body));
                    backends = std::max(backends, slb_backend_count(attribute->body));
                } else {
                    // Counts that could not be read make nothing idle.
                    counts_known = false;
                }
            }
            // A status containing "inactive" or "stopped" is idle whatever the counts say.
            const bool idle_status = text::contains(status, "inactive") || text::contains(status, "stopped");
            const bool idle_counts = counts_known && (listeners == 0 || backends == 0);
            if (!idle_status && !idle_counts) continue;
            out.push_back(asia::make_finding(id, kProvider, region_id_, "SLB",
                                             fmt::format("Idle Load Balancer: {} (status={}, listeners={}, backends={})",
                                                         asia::text_or(lb, "LoadBalancerName"), status, listeners,
                                                         backends),
                                             15.0));
        }
        auto next = next_page(page, *reply, "TotalCount", "PageSize");
        if (!next) break;
        page = *next;
    }
    return out;
}

bool AlibabaScanner::is_transient_rds_status(std::string_view lower_status) {
    // The status must already be lower-case, and only an exact match counts as transient.
    static constexpr std::array<std::string_view, 11> kTransient{
        "inspec",      "creating",      "rebooting",       "switching",           "migrating",           "restoring",
        "configuring", "classchanging", "nettypechanging", "minorversionupgrading", "majorversionupgrading"};
    return std::find(kTransient.begin(), kTransient.end(), lower_status) != kTransient.end();
}

double AlibabaScanner::estimate_rds_monthly_cost(const Json& instance) {
    std::optional<double> storage;
    // Storage may come as a number or as numeric text; anything else leaves it unknown.
    if (const Json* m = providers::member(instance, "DBInstanceStorage")) {
        if (m->is_string())
            storage = providers::read_number_text(m->get_ref<const std::string&>());
        else if (m->is_number())
            storage = m->get<double>();
    }
    const std::string cls = text::to_lower(asia::text_or(instance, "DBInstanceClass"));
    double factor = 1.0;
    // The larger sizes are tested first because "8xlarge", "4xlarge" and "2xlarge" all contain
    // "xlarge".
    if (text::contains(cls, "8xlarge"))
        factor = 4.0;
    else if (text::contains(cls, "4xlarge"))
        factor = 3.0;
    else if (text::contains(cls, "2xlarge"))
        factor = 2.0;
    else if (text::contains(cls, "xlarge"))
        factor = 1.5;
    // Example: 100 GB with a class containing "2xlarge" gives 100 × 0.25 = 25, times 2 = 50; 10 GB
    // is raised to 20 GB (5.0), and the final floor lifts any result below 20 to 20.
    const double base = storage ? std::max(*storage, 20.0) * 0.25 : 5.0;
    return std::max(base * factor, 20.0);
}

std::optional<double> AlibabaScanner::parse_rds_performance_sum(const Json& reply) {
    // The result stays empty when no value is numeric, so "no data" is kept apart from a real sum
    // of 0.
    std::optional<double> sum;
    for (const Json& key : asia::array_at(reply, {"PerformanceKeys", "PerformanceKey"}))
        for (const Json& value : asia::array_at(key, {"Values", "PerformanceValue"})) {
            const Json* v = providers::member(value, "Value");
            if (!v || !v->is_string()) continue;
            if (auto number = providers::read_number_text(v->get_ref<const std::string&>()))
                sum = sum.value_or(0.0) + *number;
        }
    return sum;
}

Result<std::optional<double>> AlibabaScanner::fetch_rds_idle_signal(std::string_view instance_id) const {
    const std::int64_t end = platform::now_unix();
    // Both ends of the window are in UTC with minute precision.
    const std::string end_text = timefmt::format_utc(end, "%Y-%m-%dT%H:%MZ");
    const std::string start_text = timefmt::format_utc(end - kSignalWindow, "%Y-%m-%dT%H:%MZ");
    // The keys are tried in order and the first one whose reply holds any numeric value gives the
    // signal.
    for (std::string_view key : {"MySQL_NetworkTraffic", "SQLServer_TotalTPS", "pg_stat_database_tup_fetched"}) {
        auto reply = call("rds", kRdsVersion, "DescribeDBInstancePerformance",
                          {{"DBInstanceId", std::string(instance_id)},
                           {"Key", std::string(key)},
                           {"StartTime", start_text},
                           {"EndTime", end_text}});
        // A failed request ends the search with an error, while an API error just moves on to the
        // next key.
        if (!reply) return fail(reply.error());
        if (reply->status < 200 || reply->status > 299 || has_api_error(reply->body)) continue;
        if (auto sum = parse_rds_performance_sum(reply->body)) return sum;
    }
    // No key produced data, which is not an error.
    return std::optional<double>{};
}

Result<providers::Findings> AlibabaScanner::scan_rds() const {
    providers::Findings out;
    for (std::uint64_t page = 1;;) {
        auto reply = request("rds", kRdsVersion, "DescribeDBInstances",
                             {{"PageSize", "100"}, {"PageNumber", std::to_string(page)}});
        if (!reply) return fail(reply.error());
        const Json& items = asia::array_at(*reply, {"Items", "DBInstance"});
        if (items.empty()) break;
        for (const Json& db : items) {
            const std::string id = asia::text_or(db, "DBInstanceId");
            if (id.empty()) continue;
            const std::string name = asia::text_or(db, "DBInstanceDescription", "Unnamed");
            const std::string status = text::to_lower(asia::text_or(db, "DBInstanceStatus", "unknown"));
            const std::string lock = text::to_lower(asia::text_or(db, "LockMode", "none"));
            const double estimate = estimate_rds_monthly_cost(db);
            std::optional<std::string> details;
            if (status == "running") {
                auto signal = fetch_rds_idle_signal(id);
                // Only a running instance whose signal was read and sums below 1.0 is called idle;
                // a failed or empty signal lookup leaves it unflagged here.
                if (signal && *signal && **signal < 1.0)
                    details = fmt::format("Running DB with near-zero performance signal over 7d: {}", name);
            }
            // Each instance gets at most one finding, with the first reason that applies:
            // near-zero signal, then an expiration lock, then a non-running, non-transient status.
            if (!details && text::contains(lock, "expiration")) details = fmt::format("Locked by expiration: {}", name);
            if (!details && status != "running" && !is_transient_rds_status(status))
                details = fmt::format("Non-running DB instance: {} (status={})", name, status);
            if (details) out.push_back(asia::make_finding(id, kProvider, region_id_, "RDS", *details, estimate, "REVIEW"));
        }
        // The record count of the current page is passed as the page size.
        auto next = next_page(page, *reply, "TotalRecordCount", "PageRecordCount");
        if (!next) break;
        page = *next;
    }
    return out;
}

Result<net::Response> AlibabaScanner::oss_get(const std::string& base, std::string_view path,
                                              std::string_view resource) const {
    if (auto secure = asia::require_secure(base, kProvider); !secure) return fail(secure.error());
    return asia::send_signed(
        [&] {
            // The date and signature are rebuilt on each attempt, so a retry carries a fresh Date
            // header that matches its signature.
            const std::string date = timefmt::rfc1123(platform::now_unix());
            // The path is what is requested from the host, while resource is what is signed; for a
            // bucket host the resource also names the bucket.
            net::Request request = client_.get(base + std::string(path));
            request.header("Date", date).sensitive_header(
                "Authorization", fmt::format("OSS {}:{}", access_key_id_, sign_oss("GET", date, resource)));
            return request;
        },
        cancel_);
}

Result<providers::Findings> AlibabaScanner::scan_oss_buckets() const {
    auto base = asia::service_base("alibaba_oss", {{"region", region_id_}});
    if (!base) return fail(base.error());
    auto listing = oss_get(*base, "/", "/");
    if (!listing) return fail(listing.error());
    if (!listing->ok()) return fail(asia::failure_text("Alibaba OSS ListBuckets", listing->status, listing->body));
    auto buckets = asia::read_bucket_list(listing->body, asia::BucketListForm::Oss);
    if (!buckets) return fail(buckets.error());
    providers::Findings out;
    // A listing that parses but holds no bucket list gives no findings rather than an error.
    if (!*buckets) return out;
    for (const asia::ListedBucket& bucket : **buckets) {
        auto host = asia::labelled_base(bucket.name, *base);
        // A bucket whose host cannot be formed, whose stat request fails, or whose stat does not
        // parse is skipped, not reported.
        if (!host) continue;
        auto stat_reply = oss_get(*host, "/?stat", fmt::format("/{}/?stat", bucket.name));
        if (!stat_reply || !stat_reply->ok()) continue;
        auto stat = asia::read_oss_bucket_stat(stat_reply->body);
        if (!stat) continue;
        // An empty bucket is a finding at no cost, and its lifecycle is not checked.
        if (stat->object_count == 0) {
            out.push_back(asia::make_finding(bucket.name, kProvider, bucket.location, "OSS Bucket",
                                             "Empty Bucket (0 Objects).", 0.0));
            continue;
        }
        // Bytes are turned into GiB; a bucket of 1 GiB or less is not reported.
        const double size_gb = static_cast<double>(stat->storage_size) / 1024.0 / 1024.0 / 1024.0;
        if (size_gb <= 1.0) continue;
        auto lifecycle = oss_get(*host, "/?lifecycle", fmt::format("/{}/?lifecycle", bucket.name));
        // Only a 404 on the lifecycle request counts as no policy; any other status or a failed
        // request skips the bucket.
        if (!lifecycle || lifecycle->status != 404) continue;
        out.push_back(asia::make_finding(
            bucket.name, kProvider, bucket.location, "OSS Bucket",
            fmt::format("Bucket ({:.1f} GB) has NO Lifecycle Policy. Suggest auto-archiving cold data.", size_gb),
            size_gb * 0.1, "ARCHIVE"));
    }
    return out;
}

void register_alibaba() {
    // Each row pairs a check id and a progress format with two further labels and the scanner
    // method that runs it; the connection check texts and three method pointers follow.
    asia::register_cloud<AlibabaScanner>(
        "alibaba", from_credentials,
        {
            {"ali_disk_orphan", "Alibaba {}: Scanning Disks...", "ecs_disk_orphan", "ecs:DescribeDisks",
             &AlibabaScanner::scan_disks},
            {"ali_eip_unused", "Alibaba {}: Scanning EIPs...", "eip_unused", "vpc:DescribeEipAddresses",
             &AlibabaScanner::scan_eips},
            {"ali_oss_unused", "Alibaba {}: Checking OSS...", "oss_unused", "oss:ListBuckets+GetBucketLifecycle",
             &AlibabaScanner::scan_oss_buckets},
            {"ali_snapshot_old", "Alibaba {}: Scanning Snapshots...", "snapshot_old", "ecs:DescribeSnapshots",
             &AlibabaScanner::scan_snapshots},
            {"ali_slb_idle", "Alibaba {}: Checking SLB...", "slb_idle", "slb:DescribeLoadBalancers",
             &AlibabaScanner::scan_slb},
            {"ali_rds_idle", "Alibaba {}: Checking RDS...", "rds_idle", "rds:DescribeDBInstances+cms:QueryMetric",
             &AlibabaScanner::scan_rds},
        },
        {kProvider, "Invalid Alibaba Credentials", "Alibaba Cloud Connection Successful!"},
        &AlibabaScanner::scan_eips, &AlibabaScanner::scan_disks, &AlibabaScanner::scan_eips);
}

}  // namespace ovt::alibaba
