// EC2 instances, addresses, images, utilisation; RDS.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <set>

#include "aws/scanner.hpp"
#include "aws/scanner_detail.hpp"
#include "platform/clock.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::aws {

using detail::finding;

namespace {

// An instance metric; a value that cannot be read is no measured zero, and
// the instance is then left out.
AwsResult<double> instance_metric(const Scanner& s, std::string_view metric, const std::string& id) {
    // Gets the maximum of the metric over lookback_days for this instance's InstanceId dimension.
    // A read error is passed through unchanged.
    return s.get_max_metric("AWS/EC2", metric, "InstanceId", id, s.lookback_days);
}

// Whether an active policy targets the resource type of the sample: a copy
// without conditions is met exactly when it is active and its target fits.
bool policies_target(const models::ResourceMetric& metric, const std::vector<models::Policy>& policies) {
    for (const auto& p : policies) {
        // Each policy is tested alone, and the first match returns true. An empty policy list
        // gives false.
        models::Policy probe = p;
        probe.conditions.clear();
        probe.logic = "AND";
        if (policy::evaluate(metric, {probe})) return true;
    }
    return false;
}

// Built once on first use and shared by every call; it selects running instances only.
const Params& running_filter() {
    static const Params p = detail::filters({{"instance-state-name", "running"}});
    return p;
}

}  // namespace

CheckResult Scanner::scan_idle_instances() const {
    auto instances = detail::describe_instances(*ec2_client, running_filter());
    if (!instances) return std::unexpected(instances.error());
    // network_mb is read as MiB and turned into bytes, so 5 becomes 5,242,880. The reported NetIn
    // uses a 1,000,000 divisor. For example, with 5% and 5, a CPU of 1.2 and 3,000,000 bytes is
    // idle and shows "NetIn: 3.0MB".
    const double net_limit = network_mb * 1024.0 * 1024.0;
    Findings out;
    for (const auto& i : *instances) {
        const std::string id = i.id.value_or("");
        const std::string type = i.type.value_or("unknown");
        const auto cpu_read = instance_metric(*this, "CPUUtilization", id);
        const auto net_read = instance_metric(*this, "NetworkIn", id);
        if (!cpu_read || !net_read) continue;
        const double cpu = *cpu_read;
        const double net = *net_read;
        models::ResourceMetric m;
        m.id = id;
        m.provider = "AWS";
        m.region = region;
        m.resource_type = "EC2 Instance";
        m.status = "running";
        m.cpu_utilization = cpu;
        m.network_in_mb = net / 1'000'000.0;

        // Custom policies decide for the instances they target; the thresholds for the rest.
        const bool by_policy = policies_target(m, policies);
        // When any policy targets the sample, the whole policy list decides and the CPU/network
        // thresholds are ignored.
        const bool idle = by_policy ? policy::evaluate(m, policies) : (cpu < cpu_percent && net < net_limit);
        if (!idle) continue;
        const std::string_view reason = by_policy ? "Violates Custom Policy" : "Idle (Low CPU/Network)";
        out.push_back(finding(*this, id, "EC2 Instance",
                              fmt::format("{} (CPU: {:.1f}%, NetIn: {:.1f}MB)", reason, cpu, net / 1'000'000.0),
                              estimate_instance_monthly_cost(type), "DELETE"));
    }
    return out;
}

CheckResult Scanner::scan_oversized_instances() const {
    auto instances = detail::describe_instances(*ec2_client, running_filter());
    if (!instances) return std::unexpected(instances.error());
    // A NaN threshold stays NaN through std::max. It then fails the test below just as a threshold
    // of 20 or more does, and an empty list is returned.
    const double floor = std::max(cpu_percent, 0.0);
    Findings out;
    if (!(floor < 20.0)) return out;
    for (const auto& i : *instances) {
        const std::string type = i.type.value_or("unknown");
        // Plain substring tests, so any type name containing "nano", "micro" or "small" is never
        // checked.
        if (text::contains(type, "nano") || text::contains(type, "micro") || text::contains(type, "small")) continue;
        const std::string id = i.id.value_or("");
        const auto cpu_read = instance_metric(*this, "CPUUtilization", id);
        if (!cpu_read) continue;
        const double cpu = *cpu_read;
        // Both bounds are strict. With a floor of 5, a CPU of 12 is reported, but 5 or 20 is not.
        // The saving is half the current monthly cost.
        if (!(floor < cpu && cpu < 20.0)) continue;
        out.push_back(finding(
            *this, id, "Oversized EC2",
            fmt::format("Low Utilization (Max CPU: {:.1f}%, idle threshold: {:.1f}%). Suggest Downgrade.", cpu, floor),
            0.5 * estimate_oversized_current_monthly_cost(type), "RIGHTSIZE"));
    }
    return out;
}

CheckResult Scanner::scan_elastic_ips() const {
    struct Address {
        std::optional<std::string> instance_id;
        std::string public_ip;
    };
    std::vector<Address> addresses;
    // A single DescribeAddresses call whose addresses are read from one reply. Findings are keyed
    // by public IP, which is what release_eip looks up.
    auto reply = ec2_client->call("DescribeAddresses");
    if (!reply) return std::unexpected(reply.error());
    for (const auto& item : xml::items(xml::child(reply->result(), "addressesSet")))
        addresses.push_back({xml::opt_text(item, "instanceId"), xml::text(item, "publicIp")});
    Findings out;
    // With no addresses, no instance lookup is made.
    if (addresses.empty()) return out;

    Params ids;
    // Attached instances are asked for by numbered parameters, InstanceId.1, InstanceId.2 and so
    // on, in address order.
    int n = 1;
    for (const auto& a : addresses)
        if (a.instance_id) ids.emplace_back(fmt::format("InstanceId.{}", n++), *a.instance_id);
    std::set<std::string> stopped;
    if (!ids.empty()) {
        auto instances = detail::describe_instances(*ec2_client, ids);
        if (!instances) return std::unexpected(instances.error());
        for (const auto& i : *instances)
            if (i.state && *i.state == "stopped" && i.id) stopped.insert(*i.id);
    }
    for (const auto& a : addresses) {
        if (!a.instance_id)
            out.push_back(finding(*this, a.public_ip, "Elastic IP", "Unattached", 3.6, "DELETE"));
        else if (stopped.contains(*a.instance_id))
            out.push_back(finding(*this, a.public_ip, "Elastic IP", "Attached to Stopped Instance", 3.6, "DELETE"));
    }
    return out;
}

CheckResult Scanner::scan_old_amis() const {
    // 15,552,000 seconds is 180 days before now. An image must be strictly older than this to be
    // reported.
    const std::int64_t cutoff = platform::now_unix() - 15'552'000;
    auto instances = detail::describe_instances(*ec2_client, {});
    if (!instances) return std::unexpected(instances.error());
    std::set<std::string> in_use;
    // Instances in every state count as using their image. An instance without an image id adds an
    // empty string.
    for (const auto& i : *instances) in_use.insert(i.image_id.value_or(""));

    Findings out;
    auto st = detail::ec2_each(*ec2_client, "DescribeImages", {{"Owner.1", "self"}}, "imagesSet",
                               [&](const pugi::xml_node& image) {
                                   const std::string id = xml::text(image, "imageId");
                                   const std::string created = xml::text(image, "creationDate");
                                   // A full RFC 3339 timestamp; its date as written is the date in its own offset.
                                   if (created.size() < 20 || std::string_view("Tt ").find(created[10]) == std::string_view::npos)
                                       return;
                                   // Creation dates that fail the shape check above or fail
                                   // parsing are skipped without error, as are images that an
                                   // instance uses.
                                   const auto at = timefmt::parse_rfc3339(created);
                                   if (!at || !(*at < cutoff) || in_use.contains(id)) return;
                                   out.push_back(finding(*this, id, "Old AMI", fmt::format("Created: {}", created.substr(0, 10)),
                                                         5.0, "DELETE"));
                               });
    if (!st) return std::unexpected(st.error());
    return out;
}

AwsResult<std::vector<models::ResourceMetric>> Scanner::collect_ec2_metrics() const {
    auto instances = detail::describe_instances(*ec2_client, running_filter());
    if (!instances) return std::unexpected(instances.error());
    std::vector<models::ResourceMetric> out;
    for (const auto& i : *instances) {
        models::ResourceMetric m;
        // Same sampling as scan_idle_instances. The name comes from the first "Name" tag, and an
        // instance with either metric unreadable is dropped.
        m.id = i.id.value_or("");
        m.provider = "AWS";
        m.region = region;
        m.resource_type = "EC2 Instance";
        for (const auto& t : i.tags)
            if (t.key && *t.key == "Name") {
                m.name = t.value.value_or("");
                break;
            }
        m.status = "running";
        // A sample is kept only when both figures were read.
        const auto cpu = instance_metric(*this, "CPUUtilization", m.id);
        const auto net = instance_metric(*this, "NetworkIn", m.id);
        if (!cpu || !net) continue;
        m.cpu_utilization = *cpu;
        m.network_in_mb = *net / 1'000'000.0;
        out.push_back(std::move(m));
    }
    return out;
}

namespace {

struct DbInstance {
    std::string id;
    std::optional<std::string> status;
    std::string db_class;
    // Stays 20 when AllocatedStorage is absent. A present value is clamped into the int32 range
    // before narrowing.
    std::int32_t allocated_gb = 20;
};

AwsResult<std::vector<DbInstance>> describe_db_instances(const QueryClient& rds) {
    std::vector<DbInstance> out;
    // Each reply page appends its DBInstances entries to out. A paging error discards all of them
    // and returns the error.
    auto st = rds.call_paged("DescribeDBInstances", {}, "Marker", "Marker", [&](const pugi::xml_node& result) {
        for (const auto& node : xml::items(xml::child(result, "DBInstances"))) {
            DbInstance d;
            d.id = xml::text(node, "DBInstanceIdentifier");
            d.status = xml::opt_text(node, "DBInstanceStatus");
            d.db_class = xml::text(node, "DBInstanceClass");
            if (auto gb = xml::opt_int(node, "AllocatedStorage"))
                d.allocated_gb = static_cast<std::int32_t>(std::clamp<long long>(*gb, INT32_MIN, INT32_MAX));
            out.push_back(std::move(d));
        }
    });
    if (!st) return std::unexpected(st.error());
    return out;
}

}  // namespace

CheckResult Scanner::scan_stopped_rds_instances() const {
    auto dbs = describe_db_instances(*rds_client);
    if (!dbs) return std::unexpected(dbs.error());
    Findings out;
    for (const auto& d : *dbs) {
        // A missing status is treated as not stopped.
        if (!d.status || *d.status != "stopped") continue;
        // The estimate is 0.1 per allocated GB, so 100 GB gives 10.0.
        out.push_back(finding(*this, d.id, "RDS Instance", fmt::format("Stopped Instance ({} GB)", d.allocated_gb),
                              d.allocated_gb * 0.1, "DELETE"));
    }
    return out;
}

CheckResult Scanner::scan_idle_rds() const {
    auto dbs = describe_db_instances(*rds_client);
    if (!dbs) return std::unexpected(dbs.error());
    Findings out;
    for (const auto& d : *dbs) {
        // Only instances whose status is exactly "available" are checked.
        if (d.status.value_or("") != "available") continue;
        // A connection count that cannot be read is no measured zero: the
        // instance is not reported, as cleanup would delete it.
        const auto connections =
            get_max_metric("AWS/RDS", "DatabaseConnections", "DBInstanceIdentifier", d.id, lookback_days);
        // Reported only when the maximum over the lookback is exactly zero. A class containing
        // "micro" is estimated at 15.0, any other at 80.0.
        if (!connections || *connections != 0.0) continue;
        out.push_back(finding(*this, d.id, "RDS Instance",
                              fmt::format("Zero Connections ({} days), Class: {}", lookback_days, d.db_class),
                              text::contains(d.db_class, "micro") ? 15.0 : 80.0, "DELETE"));
    }
    return out;
}

AwsStatus Scanner::terminate_rds_instance(std::string_view id, bool skip_final_snapshot) const {
    Params p{{"DBInstanceIdentifier", std::string(id)}};
    if (skip_final_snapshot) {
        p.emplace_back("SkipFinalSnapshot", "true");
    } else {
        // The final snapshot is named from the id, "-final-" and today's UTC date as eight digits,
        // so "db1" gives "db1-final-" followed by the date.
        p.emplace_back("SkipFinalSnapshot", "false");
        p.emplace_back("FinalDBSnapshotIdentifier",
                       fmt::format("{}-final-{}", id, timefmt::format_utc(platform::now_unix(), "%Y%m%d")));
    }
    auto reply = rds_client->call("DeleteDBInstance", p);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

AwsStatus Scanner::release_eip(std::string_view public_ip) const {
    auto reply = ec2_client->call("DescribeAddresses", {{"PublicIp.1", std::string(public_ip)}});
    if (!reply) return std::unexpected(reply.error());
    const auto items = xml::items(xml::child(reply->result(), "addressesSet"));
    // No address matching the IP counts as success, with nothing released.
    if (items.empty()) return {};
    const std::optional<std::string> allocation = xml::opt_text(items.front(), "allocationId");
    // Only the first match is used. A missing or empty allocation id also counts as success, with
    // no ReleaseAddress call.
    if (!allocation || allocation->empty()) return {};
    auto released = ec2_client->call("ReleaseAddress", {{"AllocationId", *allocation}});
    if (!released) return std::unexpected(released.error());
    return {};
}

}  // namespace ovt::aws
