/*
 * Holds the shared helpers of the AWS waste checks and the scanner's own static estimates. EC2
 * listings go through ec2_each, which hands each entry of one named set in every page to a
 * callback; describe_instances builds on it to flatten reservations into instances. CloudWatch
 * reads go through metric_statistic, whose window start comes from window_start. make_scanner
 * builds the Scanner with one client per service, all on one context and one region.
 */
#include "aws/scanner.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "aws/scanner_detail.hpp"
#include "platform/clock.hpp"
#include "util/time.hpp"

namespace ovt::aws {

namespace detail {

// Numbers the filters from 1 in argument order, each with a single value: {{"instance-state-name",
// "stopped"}} gives Filter.1.Name and Filter.1.Value.1. An empty list gives no parameters.
Params filters(std::initializer_list<std::pair<std::string_view, std::string_view>> name_value) {
    Params p;
    int n = 1;
    for (const auto& [name, value] : name_value) {
        p.emplace_back(fmt::format("Filter.{}.Name", n), std::string(name));
        p.emplace_back(fmt::format("Filter.{}.Value.1", n), std::string(value));
        ++n;
    }
    return p;
}

AwsStatus ec2_each(const QueryClient& ec2, std::string_view action, const Params& params, std::string_view set_name,
                   const std::function<void(const pugi::xml_node&)>& item) {
    // Each page's result node is searched for `set_name`, and every entry found there goes to
    // `item` in reply order.
    return ec2.call_paged(action, params, "NextToken", "nextToken", [&](const pugi::xml_node& result) {
        for (const auto& node : xml::items(xml::child(result, set_name))) item(node);
    });
}

AwsResult<std::vector<Ec2Instance>> describe_instances(const QueryClient& ec2, const Params& params) {
    std::vector<Ec2Instance> out;
    // Each reservationSet entry is one reservation whose instancesSet holds the instances, so the
    // output is flat across reservations and pages.
    auto st = ec2_each(ec2, "DescribeInstances", params, "reservationSet", [&](const pugi::xml_node& reservation) {
        for (const auto& node : xml::items(xml::child(reservation, "instancesSet"))) {
            Ec2Instance i;
            i.id = xml::opt_text(node, "instanceId");
            i.type = xml::opt_text(node, "instanceType");
            i.state = xml::opt_text(xml::child(node, "instanceState"), "name");
            i.image_id = xml::opt_text(node, "imageId");
            const pugi::xml_node tag_set = xml::child(node, "tagSet");
            // Kept apart from `tags` so a check can tell an instance with no tagSet element from
            // one whose tagSet is empty.
            i.has_tag_set = static_cast<bool>(tag_set);
            i.tags = xml::tags(tag_set);
            out.push_back(std::move(i));
        }
    });
    // On a failed page the instances already gathered are dropped and only the error is returned.
    if (!st) return std::unexpected(st.error());
    return out;
}

models::WastedResource finding(const Scanner& s, std::string id, std::string_view resource_type, std::string details,
                               double cost, std::string_view action) {
    models::WastedResource r;
    r.id = std::move(id);
    r.provider = "AWS";
    r.region = s.region;
    r.resource_type = std::string(resource_type);
    r.details = std::move(details);
    r.estimated_monthly_cost = cost;
    r.action_type = std::string(action);
    return r;
}

// Days of 0 or less are clamped at -36,500 before multiplying, so the product cannot overflow; 0
// gives `now`. A lookback reaching past the epoch gives 0: with now = 1,000,000, now / 86,400 is
// 11, so days of 11 or more return 0, while days = 7 returns 1,000,000 - 604,800 = 395,200.
std::int64_t window_start(std::int64_t now, std::int64_t days) {
    if (days <= 0) return now - std::max<std::int64_t>(days, -36'500) * 86'400;
    if (days >= now / 86'400) return 0;
    return now - days * 86'400;
}

AwsResult<double> metric_statistic(const QueryClient& cw, std::string_view ns, std::string_view metric,
                                   const Dimensions& dimensions, std::int64_t days, std::string_view statistic) {
    const std::int64_t start = window_start(platform::now_unix(), days);
    const std::int64_t end = platform::now_unix();
    Params p{{"Namespace", std::string(ns)}, {"MetricName", std::string(metric)}};
    int n = 1;
    for (const auto& [name, value] : dimensions) {
        p.emplace_back(fmt::format("Dimensions.member.{}.Name", n), name);
        p.emplace_back(fmt::format("Dimensions.member.{}.Value", n), value);
        ++n;
    }
    p.emplace_back("StartTime", timefmt::rfc3339(start));
    p.emplace_back("EndTime", timefmt::rfc3339(end));
    // A period of 86,400 seconds asks for one datapoint per day of the window.
    p.emplace_back("Period", "86400");
    p.emplace_back("Statistics.member.1", std::string(statistic));
    auto reply = cw.call("GetMetricStatistics", p);
    if (!reply) return std::unexpected(reply.error());
    // Sum adds every datapoint; any other statistic keeps the largest, starting from 0.0, so no
    // datapoints give 0.0 and negatives never win. A datapoint lacking the element counts as 0.0.
    // For 3, 7 and 5, Sum gives 15 and Maximum gives 7.
    const bool sum = statistic == "Sum";
    double value = 0.0;
    for (const auto& dp : xml::items(xml::child(reply->result(), "Datapoints"))) {
        const double v = xml::opt_double(dp, statistic).value_or(0.0);
        if (sum)
            value += v;
        else if (v > value)
            value = v;
    }
    return value;
}

AwsResult<double> metric_statistic(const QueryClient& cw, std::string_view ns, std::string_view metric,
                                   std::string_view dimension_name, std::string_view dimension_value,
                                   std::int64_t days, std::string_view statistic) {
    return metric_statistic(cw, ns, metric, {{std::string(dimension_name), std::string(dimension_value)}}, days,
                            statistic);
}

}  // namespace detail

AwsResult<double> Scanner::get_max_metric(std::string_view ns, std::string_view metric, std::string_view dimension_name,
                                          std::string_view dimension_value, std::int64_t days) const {
    // Always asks for the Maximum statistic on the CloudWatch client.
    return detail::metric_statistic(*cloudwatch_client, ns, metric, dimension_name, dimension_value, days, "Maximum");
}

// Unknown volume types fall back to the gp3 rate of 0.08.
double Scanner::ebs_price_per_gb(std::string_view t) {
    if (t == "standard") return 0.05;
    if (t == "gp2") return 0.10;
    if (t == "gp3") return 0.08;
    if (t == "io1" || t == "io2") return 0.125;
    return 0.08;
}

// Only the first letter decides, case-sensitively: "m5.large" gives 70, "t3.micro" 10, and an
// empty type or other family 40.
double Scanner::estimate_instance_monthly_cost(std::string_view t) {
    if (t.empty()) return 40.0;
    switch (t.front()) {
        case 'c': return 90.0;
        case 'm': return 70.0;
        case 'r': return 120.0;
        case 't': return 10.0;
        default: return 40.0;
    }
}

// The "t" family has no case here and gets the default 50.
double Scanner::estimate_oversized_current_monthly_cost(std::string_view t) {
    if (t.empty()) return 50.0;
    switch (t.front()) {
        case 'c': return 150.0;
        case 'm': return 100.0;
        case 'r': return 200.0;
        default: return 50.0;
    }
}

bool Scanner::is_large_k8s_node_instance(std::string_view t) {
    // True when the first letter is c, m, r, x or z; "t3.large" and an empty type are false.
    return !t.empty() && std::string_view("cmrxz").find(t.front()) != std::string_view::npos;
}

bool Scanner::is_k8s_pv_tag_key(std::string_view key) {
    return key.starts_with("kubernetes.io/created-for/pv/") || key.starts_with("kubernetes.io/created-for/pvc/") ||
           key.starts_with("kubernetes.io/cluster/");
}

// Lower-cases ASCII letters only, then needs an exact match: "Owner" matches, "owner-email" does
// not.
bool Scanner::is_k8s_identity_tag_key(std::string_view key) {
    if (key.empty()) return false;
    std::string k(key);
    for (auto& c : k)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 7> kNames{"app",         "team",        "owner",      "service",
                                                            "cost-center", "cost_center", "application"};
    return std::find(kNames.begin(), kNames.end(), k) != kNames.end();
}

Scanner make_scanner(const SdkConfig& config, std::string_view fallback_region, std::vector<models::Policy> policies,
                     double cpu_percent, double network_mb, std::int64_t lookback_days) {
    // The region is chosen once and used for every client and the record; the one context from
    // `config` is shared by all six clients.
    const std::string region = config.region ? *config.region : std::string(fallback_region);
    auto ctx = make_context(config);
    Scanner s;
    s.ec2_client = std::make_shared<QueryClient>(ctx, services::ec2, region);
    s.elb_client = std::make_shared<QueryClient>(ctx, services::elbv2, region);
    s.cloudwatch_client = std::make_shared<QueryClient>(ctx, services::cloudwatch, region);
    s.rds_client = std::make_shared<QueryClient>(ctx, services::rds, region);
    s.logs_client = std::make_shared<JsonClient>(ctx, services::logs, "Logs_20140328", region);
    s.s3_client = std::make_shared<S3Client>(ctx, region);
    s.region = region;
    s.policies = std::move(policies);
    s.cpu_percent = cpu_percent;
    s.network_mb = network_mb;
    s.lookback_days = lookback_days;
    return s;
}

// Only success matters: the reply body is discarded and an error is passed through.
AwsStatus describe_regions(const QueryClient& ec2) {
    auto reply = ec2.call("DescribeRegions");
    if (!reply) return std::unexpected(reply.error());
    return {};
}

}  // namespace ovt::aws
