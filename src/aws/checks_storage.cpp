// EBS volumes and snapshots, S3 buckets, log groups, load balancers, NAT gateways.
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "aws/scanner.hpp"
#include "aws/scanner_detail.hpp"
#include "net/url.hpp"
#include "platform/clock.hpp"
#include "util/time.hpp"

namespace ovt::aws {

using detail::finding;

namespace {

// Bytes per GiB: the byte figures of S3 metrics and log group listings are divided by it, so
// 5,368,709,120 bytes become 5.0.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// One DescribeVolumes row as the checks use it; size stays 0 when the reply has none.
struct Volume {
    std::string id;
    std::int32_t size = 0;
    std::string type;
    std::vector<xml::Tag> tags;
};

// Collects each volume of the DescribeVolumes replies filtered by status; a listing error is
// returned instead of a partial list.
AwsResult<std::vector<Volume>> describe_volumes(const QueryClient& ec2, std::string_view status) {
    std::vector<Volume> out;
    auto st = detail::ec2_each(ec2, "DescribeVolumes", detail::filters({{"status", status}}), "volumeSet",
                               [&](const pugi::xml_node& v) {
                                   Volume vol;
                                   vol.id = xml::text(v, "volumeId");
                                   if (auto size = xml::opt_int(v, "size"))
                                       vol.size = static_cast<std::int32_t>(std::clamp<long long>(*size, INT32_MIN, INT32_MAX));
                                   // A volume without volumeType is priced as "standard".
                                   vol.type = xml::opt_text(v, "volumeType").value_or("standard");
                                   vol.tags = xml::tags(xml::child(v, "tagSet"));
                                   out.push_back(std::move(vol));
                               });
    if (!st) return std::unexpected(st.error());
    return out;
}

}  // namespace

// Each unattached ("available") volume is one finding, priced at its size times ebs_price_per_gb
// for its type.
CheckResult Scanner::scan_ebs_volumes() const {
    auto volumes = describe_volumes(*ec2_client, "available");
    if (!volumes) return std::unexpected(volumes.error());
    Findings out;
    out.reserve(volumes->size());
    for (const auto& v : *volumes)
        out.push_back(finding(*this, v.id, "EBS Volume", fmt::format("{} GB ({})", v.size, v.type),
                              v.size * ebs_price_per_gb(v.type), "DELETE"));
    return out;
}

CheckResult Scanner::scan_snapshots(std::int64_t days) const {
    // Snapshots started before this instant, computed by window_start from now and the given days,
    // count as old.
    const std::int64_t cutoff = detail::window_start(platform::now_unix(), days);
    Findings out;
    // Only snapshots owned by the calling account are listed.
    auto st = detail::ec2_each(*ec2_client, "DescribeSnapshots", {{"Owner.1", "self"}}, "snapshotSet",
                               [&](const pugi::xml_node& snap) {
                                   const auto started = timefmt::parse_rfc3339(xml::text(snap, "startTime"));
                                   // A start time that fails to parse is skipped, as is one at or
                                   // after the cutoff; only strictly older snapshots are reported.
                                   if (!started || !(*started < cutoff)) return;
                                   // A missing volumeSize reports 0 GB at cost 0; otherwise the
                                   // cost is size times 0.05, so 200 GB gives 10.0.
                                   const long long size = xml::opt_int(snap, "volumeSize").value_or(0);
                                   out.push_back(finding(*this, xml::text(snap, "snapshotId"), "EBS Snapshot",
                                                         fmt::format("Old Snapshot ({} GB)", size),
                                                         static_cast<double>(size) * 0.05, "DELETE"));
                               });
    if (!st) return std::unexpected(st.error());
    return out;
}

CheckResult Scanner::scan_underutilized_ebs() const {
    // Only attached volumes are measured here; unattached ones are left to scan_ebs_volumes.
    auto volumes = describe_volumes(*ec2_client, "in-use");
    if (!volumes) return std::unexpected(volumes.error());
    Findings out;
    for (const auto& v : *volumes) {
        // Figures that cannot be read are no measured idleness.
        const auto read = get_max_metric("AWS/EBS", "VolumeReadOps", "VolumeId", v.id, lookback_days);
        const auto write = get_max_metric("AWS/EBS", "VolumeWriteOps", "VolumeId", v.id, lookback_days);
        // Both peaks must be read and both below 100; the negated test also skips a NaN peak. Read
        // 40 and write 120 is not reported.
        if (!read || !write || !(*write < 100.0 && *read < 100.0)) continue;
        // The cost is size times 0.08, so a 50 GB volume reports 4.0.
        out.push_back(finding(*this, v.id, "Underutilized EBS", fmt::format("Low IOPS (Attached but Idle, {}GB)", v.size),
                              v.size * 0.08, "DELETE"));
    }
    return out;
}

CheckResult Scanner::scan_eks_orphan_pv_volumes() const {
    auto volumes = describe_volumes(*ec2_client, "available");
    if (!volumes) return std::unexpected(volumes.error());
    Findings out;
    for (const auto& v : *volumes) {
        bool tagged = false;
        for (const auto& t : v.tags)
            if (t.key && is_k8s_pv_tag_key(*t.key)) {
                tagged = true;
                break;
            }
        if (!tagged) continue;
        out.push_back(finding(
            *this, v.id, "K8s Orphan PV (EKS)",
            fmt::format("Unattached Kubernetes-tagged volume ({} GB, {}). Review stale PVC/PV cleanup.", v.size, v.type),
            v.size * ebs_price_per_gb(v.type), "DELETE"));
    }
    return out;
}

CheckResult Scanner::scan_s3_buckets() const {
    // Failing to list buckets fails the whole check; errors for a single bucket below only skip or
    // soften that bucket.
    auto buckets = s3_client->list_buckets();
    if (!buckets) return std::unexpected(buckets.error());
    Findings out;
    for (const auto& b : *buckets) {
        // Buckets without a usable name cannot be addressed and are skipped.
        if (!b.name || b.name->empty()) continue;
        const std::string& name = *b.name;

        // Per-bucket calls go to the bucket's own region, and so does the finding.
        std::string bucket_region = b.region.value_or("");
        // If the listing gave no region, HeadBucket is asked, its error ignored; a region still
        // empty or not a valid host part falls back to the scanner's own.
        if (bucket_region.empty())
            if (auto r = s3_client->bucket_region(name)) bucket_region = *r;
        if (bucket_region.empty() || !net::url::is_valid_host_part(bucket_region)) bucket_region = region;
        // These copies share the scanner's context, so credentials and the cancel flag carry over.
        const S3Client s3 = s3_client->for_region(bucket_region);
        const QueryClient cw = cloudwatch_client->for_region(bucket_region);
        // Every finding of this bucket is tagged with the bucket's region, not the scanner's.
        auto make = [&](std::string details, double cost, std::string_view action) {
            auto f = finding(*this, name, "S3 Bucket", std::move(details), cost, action);
            f.region = bucket_region;
            return f;
        };

        // One key is enough to tell an empty bucket from a non-empty one.
        auto listing = s3.list_objects_v2(name, 1);
        // Only a listing that succeeded with KeyCount 0 and no Contents counts as empty; a failed
        // listing falls through with has_data false.
        if (listing && listing->key_count == 0 && listing->contents == 0) {
            out.push_back(make("Empty bucket (0 objects). Suggest deleting if no longer needed.", 0.0, "DELETE"));
            continue;
        }
        const bool has_data = listing.has_value();
        // AWS publishes the size per storage class; the check prices standard storage.
        const double size_gb = detail::metric_statistic(cw, "AWS/S3", "BucketSizeBytes",
                                                        {{"BucketName", name}, {"StorageType", "StandardStorage"}}, 3,
                                                        "Maximum")
                                   .value_or(0.0) /
                               kGiB;
        auto rules = s3.get_bucket_lifecycle_rule_count(name);
        // The policy is missing on zero rules or a NoSuchLifecycleConfiguration error; any other
        // error, such as a denial, counts as present and skips the bucket.
        const bool missing = rules ? *rules == 0 : rules.error().is_code("NoSuchLifecycleConfiguration");
        // Reported only when missing and either the listing worked or the size exceeds 1 GB: a
        // denied listing with a 3 GB metric is still reported.
        if (!missing || !(has_data || size_gb > 1.0)) continue;
        out.push_back(make(fmt::format("No lifecycle policy configured for non-empty bucket ({:.1f} GB estimated). "
                                       "Suggest moving cold data to cheaper tiers.",
                                       size_gb),
                           size_gb > 0 ? size_gb * 0.022 : 5.0, "ARCHIVE"));
    }
    return out;
}

CheckResult Scanner::scan_cloudwatch_logs() const {
    // The window is at least 7 days: a lookback of 3 becomes 7, one of 30 stays 30.
    const std::int64_t days = std::max<std::int64_t>(lookback_days, 7);
    // Stored bytes come with the log group listing; AWS publishes no metric of them.
    std::map<std::string, double> groups;
    std::set<std::string> seen;
    std::string token;
    // Pages follow nextToken until it is absent, empty or repeated, or 10,000 pages pass; a failed
    // page fails the check and drops earlier pages.
    for (std::size_t page = 0; page < 10'000; ++page) {
        nlohmann::json body = nlohmann::json::object();
        if (!token.empty()) body["nextToken"] = token;
        auto reply = logs_client->call("DescribeLogGroups", body);
        if (!reply) return std::unexpected(reply.error());
        if (auto list = reply->find("logGroups"); list != reply->end() && list->is_array())
            for (const auto& g : *list) {
                if (!g.is_object()) continue;
                const auto name = g.find("logGroupName");
                if (name == g.end() || !name->is_string()) continue;
                const auto stored = g.find("storedBytes");
                // A missing or non-numeric storedBytes counts as 0.
                groups[name->get<std::string>()] = stored != g.end() && stored->is_number() ? stored->get<double>() : 0.0;
            }
        const auto next = reply->find("nextToken");
        token = next != reply->end() && next->is_string() ? next->get<std::string>() : std::string();
        if (token.empty() || !seen.insert(token).second) break;
    }
    Findings out;
    for (const auto& [name, stored] : groups) {
        // Input that cannot be read is no measured silence.
        const auto incoming_read =
            detail::metric_statistic(*cloudwatch_client, "AWS/Logs", "IncomingBytes", "LogGroupName", name, days, "Sum");
        if (!incoming_read) continue;
        const double incoming = *incoming_read;
        // A group with no ingest and nothing stored has nothing to report.
        if (incoming <= 0 && stored <= 0) continue;
        const double gb = stored / kGiB;
        std::string details;
        // Under 1 byte of ingest is silence and 5 GB stored is large: 0 in and 12 GB gives the
        // retention text, 1 MB in and 2 GB is skipped.
        if (incoming < 1.0 && gb >= 5.0)
            details = fmt::format("No ingest in last {} days, stored {:.2f} GB. Consider retention/purge.", days, gb);
        else if (incoming < 1.0)
            details = fmt::format("No ingest in last {} days, stored {:.2f} GB.", days, gb);
        else if (gb >= 5.0)
            details = fmt::format("Large log group {:.2f} GB. Review retention policy.", gb);
        else
            continue;
        // The cost is gb times 0.03 with a floor of 0.1: 12 GB gives 0.36, 2 GB gives 0.1.
        out.push_back(finding(*this, name, "CloudWatch Log Group", std::move(details), std::max(gb * 0.03, 0.1), "ARCHIVE"));
    }
    return out;
}

CheckResult Scanner::scan_load_balancers() const {
    struct Lb {
        std::string arn;
        std::string type;
        std::string state;
    };
    std::vector<Lb> lbs;
    // All pages are gathered before any metric query; a listing error fails the whole check.
    auto st = elb_client->call_paged("DescribeLoadBalancers", {}, "Marker", "NextMarker", [&](const pugi::xml_node& result) {
        for (const auto& m : xml::items(xml::child(result, "LoadBalancers")))
            lbs.push_back({xml::text(m, "LoadBalancerArn"), xml::text(m, "Type"), xml::text(xml::child(m, "State"), "Code")});
    });
    if (!st) return std::unexpected(st.error());

    Findings out;
    for (const auto& lb : lbs) {
        // Load balancers that are not active are skipped.
        if (lb.state != "active") continue;
        // The metric dimension is the part of the ARN after "loadbalancer/".
        const auto pos = lb.arn.find(":loadbalancer/");
        if (pos == std::string::npos) continue;
        // 14 is the length of ":loadbalancer/": "...:loadbalancer/app/web/abc123" yields
        // "app/web/abc123"; an ARN without it is skipped.
        const std::string dimension = lb.arn.substr(pos + 14);
        std::string_view ns = "AWS/ApplicationELB";
        std::string_view metric = "RequestCount";
        // Application settings also apply to any unknown type; network keeps this cost but counts
        // new flows, gateway also lowers the cost to 9.13.
        double cost = 16.43;
        if (lb.type == "network") {
            ns = "AWS/NetworkELB";
            metric = "NewFlowCount";
        } else if (lb.type == "gateway") {
            ns = "AWS/GatewayELB";
            metric = "NewFlowCount";
            cost = 9.13;
        }
        // Only a measured zero is idle: cleanup deletes what this check reports.
        const auto peak = get_max_metric(ns, metric, "LoadBalancer", dimension, lookback_days);
        // Any nonzero or unreadable peak keeps the load balancer out of the findings.
        if (!peak || *peak != 0.0) continue;
        out.push_back(finding(*this, lb.arn, "Load Balancer",
                              fmt::format("Idle {} load balancer (no {} in last {}d). Suggest deleting if no longer needed.",
                                          lb.type.empty() ? "application" : lb.type,
                                          metric == "RequestCount" ? "requests" : "new flows", lookback_days),
                              cost, "DELETE"));
    }
    return out;
}

CheckResult Scanner::scan_idle_nat_gateways() const {
    std::vector<std::string> ids;
    // Only gateways in state "available" are listed; a listing error fails the check.
    auto st = detail::ec2_each(*ec2_client, "DescribeNatGateways", detail::filters({{"state", "available"}}),
                               "natGatewaySet", [&](const pugi::xml_node& g) { ids.push_back(xml::text(g, "natGatewayId")); });
    if (!st) return std::unexpected(st.error());
    Findings out;
    for (const auto& id : ids) {
        // A traffic figure that cannot be read is no measured zero.
        const auto peak = get_max_metric("AWS/NATGateway", "BytesOutToDestination", "NatGatewayId", id, lookback_days);
        // Reported only when the peak is read and below 10,000,000 bytes; a NaN peak is skipped
        // too.
        if (!peak || !(*peak < 10'000'000.0)) continue;
        // Bytes are shown as MB of 1,000,000, so 2,500,000 prints 2.50 MB; the cost is a flat
        // 32.85.
        out.push_back(finding(*this, id, "NAT Gateway", fmt::format("Idle Traffic (Max {:.2f} MB)", *peak / 1'000'000.0),
                              32.85, "DELETE"));
    }
    return out;
}

}  // namespace ovt::aws
