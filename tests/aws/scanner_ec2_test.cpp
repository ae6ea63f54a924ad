/*
 * Tests the AWS Scanner's EC2, RDS and profile-table checks against a fake AWS account supplied by
 * the FakeAccount fixture. The fake serves canned XML replies, metric datapoints, errors and
 * throttles, and it records every request it receives. Each test seeds the fake with instances,
 * metrics or replies, builds a scanner, and runs one check. It then asserts both the findings
 * returned and the parameters of the requests the scanner sent. A scoped fake clock pins the
 * current time wherever a window or cutoff depends on it. Error cases check that service errors
 * keep AWS's code, HTTP status and message, and that metrics which cannot be read never become
 * findings.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "scanner_fixture.hpp"
#include "util/time.hpp"

namespace ovt::aws {
namespace {

using fakes::FakeInstance;
using test::FakeAccount;

// Pins the static price tables and tag predicates. Type lookups are case-sensitive: "GP2" gets
// 0.08 instead of gp2's 0.10, and "T3.micro" falls to the 40 that unknown and empty types also
// get. The oversized table falls back to 50 for unlisted or empty types. Identity tag keys match
// whole names whatever their case, with no trimming, so "owners" and "team " fail. PV tag keys
// must start with the lowercase kubernetes.io/created-for/pvc/ form.
TEST(ScannerPrices, TablesAndPredicates) {
    for (auto [type, price] : std::vector<std::pair<std::string, double>>{
             {"standard", 0.05}, {"gp2", 0.10}, {"GP2", 0.08}, {"gp3", 0.08}, {"io1", 0.125}, {"io2", 0.125}, {"sc1", 0.08}})
        EXPECT_DOUBLE_EQ(Scanner::ebs_price_per_gb(type), price) << type;
    for (auto [type, cost] : std::vector<std::pair<std::string, double>>{
             {"c5.large", 90}, {"m5.large", 70}, {"r5.large", 120}, {"t3.micro", 10}, {"unknown", 40}, {"", 40}, {"T3.micro", 40}})
        EXPECT_DOUBLE_EQ(Scanner::estimate_instance_monthly_cost(type), cost) << type;
    for (auto [type, cost] : std::vector<std::pair<std::string, double>>{
             {"c5.large", 150}, {"m5.large", 100}, {"r5.large", 200}, {"x2idn.large", 50}, {"", 50}})
        EXPECT_DOUBLE_EQ(Scanner::estimate_oversized_current_monthly_cost(type), cost) << type;
    EXPECT_TRUE(Scanner::is_large_k8s_node_instance("z1d.large"));
    EXPECT_FALSE(Scanner::is_large_k8s_node_instance("t3.large"));
    EXPECT_FALSE(Scanner::is_large_k8s_node_instance(""));
    EXPECT_TRUE(Scanner::is_k8s_pv_tag_key("kubernetes.io/created-for/pvc/data-0"));
    EXPECT_FALSE(Scanner::is_k8s_pv_tag_key("Kubernetes.io/created-for/pvc/data-0"));
    EXPECT_FALSE(Scanner::is_k8s_pv_tag_key("kubernetes.io/cluster"));
    EXPECT_TRUE(Scanner::is_k8s_identity_tag_key("Cost_Center"));
    EXPECT_TRUE(Scanner::is_k8s_identity_tag_key("OWNER"));
    EXPECT_FALSE(Scanner::is_k8s_identity_tag_key("owners"));
    EXPECT_FALSE(Scanner::is_k8s_identity_tag_key("team "));
    EXPECT_FALSE(Scanner::is_k8s_identity_tag_key(""));
}

class MetricTest : public FakeAccount {};

// The result is the largest datapoint, and empty datapoints are skipped: of 1.5, none, 3.25 and
// 0.5 it returns 3.25. A dimension with no datapoints yields 0.0 as a value, not an error. The
// request asks for the daily (86400 s) Maximum over days × 86400 seconds ending now. With 7 days,
// StartTime is 1,750,000,000 − 604,800 = 1,749,395,200.
TEST_F(MetricTest, LargestDailyMaximumOverTheWindow) {
    platform::ScopedFakeClock clock(1'750'000'000);
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-1", {1.5, std::nullopt, 3.25, 0.5});
    const auto s = scanner();
    EXPECT_DOUBLE_EQ(*s.get_max_metric("AWS/EC2", "CPUUtilization", "InstanceId", "i-1", 7), 3.25);
    EXPECT_DOUBLE_EQ(*s.get_max_metric("AWS/EC2", "CPUUtilization", "InstanceId", "i-none", 7), 0.0);

    const auto call = fake.calls("monitoring", "GetMetricStatistics").front();
    EXPECT_EQ(call.param("Namespace"), "AWS/EC2");
    EXPECT_EQ(call.param("MetricName"), "CPUUtilization");
    EXPECT_EQ(call.param("Dimensions.member.1.Name"), "InstanceId");
    EXPECT_EQ(call.param("Dimensions.member.1.Value"), "i-1");
    EXPECT_EQ(call.param("Period"), "86400");
    EXPECT_EQ(call.param("Statistics.member.1"), "Maximum");
    EXPECT_EQ(call.param("StartTime"), timefmt::rfc3339(1'750'000'000 - 7 * 86400));
    EXPECT_EQ(call.param("EndTime"), timefmt::rfc3339(1'750'000'000));
    EXPECT_EQ(call.region, "us-east-1");

    // A denied read comes back as an error carrying AWS's code, not as zero, so callers can tell a
    // value that could not be read from an idle one.
    fake.deny_metrics();
    const auto denied = s.get_max_metric("AWS/EC2", "CPUUtilization", "InstanceId", "i-1", 7);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().code, "AccessDenied");
    // A lookback reaching before the epoch starts the window at the epoch.
    fake.deny_metrics(false);
    // 9 × 10^18 days times 86400 lies far beyond the int64 range, so this checks that the clamp to
    // the epoch still holds for such a lookback.
    ASSERT_TRUE(s.get_max_metric("AWS/EC2", "CPUUtilization", "InstanceId", "i-1", 9'000'000'000'000'000'000LL));
    EXPECT_EQ(fake.calls("monitoring", "GetMetricStatistics").back().param("StartTime"), "1970-01-01T00:00:00Z");
}

class Ec2Test : public FakeAccount {};

// With the default thresholds, i-idle (1.9% CPU, 5,000,000 bytes in) is reported. i-cpu-edge at
// exactly 2.0% CPU is not, and neither is i-net-edge at 5,242,880 bytes in. i-nometrics has no
// datapoints, so both of its metrics read as 0.0 and it counts as idle. Findings keep listing
// order.
TEST_F(Ec2Test, IdleInstancesByThresholds) {
    instances({{"i-idle", "m5.large"}, {"i-cpu-edge", "m5.large"}, {"i-net-edge", "t3.micro"}, {"i-nometrics", std::nullopt}});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-idle", {1.9});
    fake.set_metric("AWS/EC2", "NetworkIn", "i-idle", {5'000'000});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-cpu-edge", {2.0});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-net-edge", {0.1});
    fake.set_metric("AWS/EC2", "NetworkIn", "i-net-edge", {5'242'880});
    const auto found = scanner().scan_idle_instances();
    ASSERT_TRUE(found) << found.error().detail();
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"i-idle", "i-nometrics"}));
    const auto& f = (*found)[0];
    // NetIn is shown as bytes / 1,000,000 with one decimal, so 5,000,000 bytes becomes 5.0MB.
    EXPECT_EQ(f.details, "Idle (Low CPU/Network) (CPU: 1.9%, NetIn: 5.0MB)");
    EXPECT_EQ(f.provider, "AWS");
    EXPECT_EQ(f.region, "us-east-1");
    EXPECT_EQ(f.resource_type, "EC2 Instance");
    EXPECT_EQ(f.action_type, "DELETE");
    // 70.0 is the m5.large monthly estimate from the instance price table.
    EXPECT_DOUBLE_EQ(f.estimated_monthly_cost, 70.0);
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 40.0);  // no type: "unknown"

    // Only running instances are listed, selected through the instance-state-name filter.
    const auto listing = fake.calls("ec2", "DescribeInstances").front();
    EXPECT_EQ(listing.param("Filter.1.Name"), "instance-state-name");
    EXPECT_EQ(listing.param("Filter.1.Value.1"), "running");
}

// A metric that cannot be read is no measured idleness: a busy instance must
// never become a DELETE finding because CloudWatch refused or throttled.
TEST_F(Ec2Test, UnreadableMetricsGiveNoIdleFinding) {
    // With metrics denied, the high CPU and network values are never seen. The idle scan, the
    // oversized scan and metric collection must each succeed with an empty result rather than fail
    // or report.
    instances({{"i-busy", "c5.large"}});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-busy", {55.5});
    fake.set_metric("AWS/EC2", "NetworkIn", "i-busy", {1e9});
    fake.deny_metrics();
    const auto denied = scanner().scan_idle_instances();
    ASSERT_TRUE(denied);
    EXPECT_TRUE(denied->empty());
    const auto oversized = scanner(2.0).scan_oversized_instances();
    ASSERT_TRUE(oversized);
    EXPECT_TRUE(oversized->empty());
    const auto samples = scanner().collect_ec2_metrics();
    ASSERT_TRUE(samples);
    EXPECT_TRUE(samples->empty());

    // Throttled past the last attempt: still no finding.
    fake.deny_metrics(false);
    // Three throttled replies use up every attempt at the first metric read, so that instance
    // yields nothing.
    fake.throttle("monitoring", "GetMetricStatistics", 3);
    const auto throttled = scanner().scan_idle_instances();
    ASSERT_TRUE(throttled);
    EXPECT_TRUE(throttled->empty());
}

// Throttling and transient failures are retried, each attempt signed anew.
TEST_F(Ec2Test, ThrottledCallsAreRetried) {
    // DescribeInstances is throttled twice and succeeds on the third attempt. There are four
    // metric reads, CPU and NetworkIn for each of the two instances, and one of them is retried
    // once, giving five GetMetricStatistics calls.
    instances({{"i-idle", "t3.micro"}, {"i-busy", "m5.large"}});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-idle", {0.5});
    fake.set_metric("AWS/EC2", "NetworkIn", "i-idle", {10});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-busy", {55.5});
    fake.set_metric("AWS/EC2", "NetworkIn", "i-busy", {10});
    fake.throttle("ec2", "DescribeInstances", 2);         // 503 RequestLimitExceeded twice
    fake.throttle("monitoring", "GetMetricStatistics", 1);  // 400 Throttling once
    const auto found = scanner().scan_idle_instances();
    ASSERT_TRUE(found) << found.error().detail();
    EXPECT_EQ(ids(*found), std::vector<std::string>{"i-idle"});
    EXPECT_EQ(fake.calls("ec2", "DescribeInstances").size(), 3u);
    EXPECT_EQ(fake.calls("monitoring", "GetMetricStatistics").size(), 5u);

    // A refusal is not retried, and the error keeps AWS's code and message.
    fake.clear_calls();
    // A 403 is a refusal, so only one call is made. detail() then formats as 'service error:
    // <code>: <message>'.
    fake.set_error("ec2", "DescribeInstances", 403, "UnauthorizedOperation", "You are not authorized");
    const auto refused = scanner().scan_idle_instances();
    ASSERT_FALSE(refused);
    EXPECT_EQ(fake.calls("ec2", "DescribeInstances").size(), 1u);
    EXPECT_EQ(refused.error().detail(), "service error: UnauthorizedOperation: You are not authorized");

    // Three throttled replies in a row: the last one is the answer.
    fake.set_reply("ec2", "DescribeInstances", fakes::FakeAws::reservation_set({{{"i-idle", "t3.micro"}}}));
    // The reply is set, but three throttles are queued ahead of it. Every attempt is throttled, so
    // three attempts is the limit and the check fails with the throttle's code instead of
    // returning the reply.
    fake.throttle("ec2", "DescribeInstances", 3);
    const auto exhausted = scanner().scan_idle_instances();
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().code, "RequestLimitExceeded");
}

// Builds an active policy targeting the given resource type string. It has a single condition
// (metric, operator, value, and an empty fourth field) joined by AND.
models::Policy policy(std::string target, std::string metric, std::string op, double value) {
    models::Policy p;
    p.id = "p1";
    p.name = "busy";
    p.target_type = std::move(target);
    p.conditions.push_back({std::move(metric), std::move(op), value, std::nullopt});
    p.logic = "AND";
    p.is_active = true;
    return p;
}

// An active policy whose target matches EC2 takes the place of the thresholds. i-busy at 90% CPU
// violates cpu > 80 and is reported, while i-quiet at 0% is not, although it would pass the idle
// thresholds.
TEST_F(Ec2Test, CustomPoliciesDecideForTheTypesTheyTarget) {
    instances({{"i-busy", "m5.large"}, {"i-quiet", "m5.large"}});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-busy", {90});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-quiet", {0});

    const auto by_policy = scanner(2.0, 5.0, 7, {policy("ec2", "cpu", ">", 80)}).scan_idle_instances();
    ASSERT_TRUE(by_policy);
    ASSERT_EQ(ids(*by_policy), std::vector<std::string>{"i-busy"});
    EXPECT_EQ((*by_policy)[0].details, "Violates Custom Policy (CPU: 90.0%, NetIn: 0.0MB)");

    // A policy for another type (or an inactive one) leaves the decision to the thresholds.
    auto inactive = policy("EC2 Instance", "cpu", ">", 80);
    inactive.is_active = false;
    // Neither the rds policy nor the inactive one applies here, so the thresholds pick i-quiet
    // (0%) and skip i-busy (90%).
    const auto by_thresholds = scanner(2.0, 5.0, 7, {policy("rds", "cpu", ">", 80), inactive}).scan_idle_instances();
    ASSERT_TRUE(by_thresholds);
    ASSERT_EQ(ids(*by_thresholds), std::vector<std::string>{"i-quiet"});
    EXPECT_TRUE((*by_thresholds)[0].details.starts_with("Idle (Low CPU/Network)"));
}

// i-small (t3.small) never gets a metric query. Among the queried instances at threshold 2.0,
// i-large at 10% is reported. i-busy at 20% is not, nor is i-zero with no datapoints (0.0), nor
// i-x at 0.1%, which is below the idle threshold.
TEST_F(Ec2Test, OversizedInstances) {
    instances({{"i-small", "t3.small"}, {"i-large", "t3.large"}, {"i-zero", "m5.large"}, {"i-busy", "c5.large"}, {"i-x", std::nullopt}});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-small", {5});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-large", {10});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-busy", {20});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-x", {0.1});

    const auto found = scanner(2.0).scan_oversized_instances();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), std::vector<std::string>{"i-large"});
    EXPECT_EQ((*found)[0].details, "Low Utilization (Max CPU: 10.0%, idle threshold: 2.0%). Suggest Downgrade.");
    // The RIGHTSIZE finding for t3.large is estimated at 25.0, the same figure the typeless i-x
    // gets below.
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 25.0);
    EXPECT_EQ((*found)[0].resource_type, "Oversized EC2");
    EXPECT_EQ((*found)[0].action_type, "RIGHTSIZE");
    for (const auto& c : fake.calls("monitoring", "GetMetricStatistics"))
        EXPECT_NE(c.param("Dimensions.member.1.Value"), "i-small");

    // A negative threshold floors at 0.0: 0.0 % is not oversized, 0.1 % is (unknown type: 25.0).
    const auto negative = scanner(-5.0).scan_oversized_instances();
    ASSERT_TRUE(negative);
    ASSERT_EQ(ids(*negative), (std::vector<std::string>{"i-large", "i-x"}));
    EXPECT_DOUBLE_EQ((*negative)[1].estimated_monthly_cost, 25.0);

    fake.clear_calls();
    // At a 20.0% threshold nothing is reported, and no CPU metric is requested for any instance.
    const auto none = scanner(20.0).scan_oversized_instances();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(fake.calls("monitoring", "GetMetricStatistics").empty());
}

TEST_F(Ec2Test, ElasticIps) {
    fake.set_reply("ec2", "DescribeAddresses",
                   "<addressesSet>"
                   "<item><publicIp>1.1.1.1</publicIp><allocationId>eipalloc-1</allocationId><domain>vpc</domain></item>"
                   "<item><publicIp>2.2.2.2</publicIp><instanceId>i-stopped</instanceId></item>"
                   "<item><publicIp>3.3.3.3</publicIp><instanceId>i-running</instanceId></item>"
                   "<item><publicIp>4.4.4.4</publicIp><instanceId>i-stopped</instanceId></item>"
                   "<item><publicIp>5.5.5.5</publicIp><networkInterfaceId>eni-1</networkInterfaceId></item>"
                   "</addressesSet>");
    instances({{"i-stopped", "t3.micro", "stopped"}, {"i-running", "t3.micro", "running"}});
    const auto found = scanner().scan_elastic_ips();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"1.1.1.1", "2.2.2.2", "4.4.4.4", "5.5.5.5"}));
    EXPECT_EQ((*found)[0].details, "Unattached");
    EXPECT_EQ((*found)[1].details, "Attached to Stopped Instance");
    // An address attached to a stopped instance is estimated at 3.6 a month.
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 3.6);
    const auto lookup = fake.calls("ec2", "DescribeInstances");
    ASSERT_EQ(lookup.size(), 1u);
    // Instance ids go into the single lookup in address order, numbered from 1, with duplicates
    // kept.
    EXPECT_EQ(lookup[0].params_with_prefix("InstanceId."),
              (std::vector<std::string>{"InstanceId.1=i-stopped", "InstanceId.2=i-running", "InstanceId.3=i-stopped"}));

    // No address: no instance lookup.
    fake.clear_calls();
    // An empty address set must short-circuit before any instance lookup.
    fake.set_reply("ec2", "DescribeAddresses", "<addressesSet/>");
    ASSERT_TRUE(scanner().scan_elastic_ips()->empty());
    EXPECT_TRUE(fake.calls("ec2", "DescribeInstances").empty());
}

// The cutoff is 180 days (180 × 86400 = 15,552,000 s) before the fake current time. An image
// created exactly at the cutoff is kept, and one created a second earlier is old. ami-used is old
// but still referenced by an instance, even a terminated one, so it is skipped. Creation dates
// that cannot be parsed, or are missing, are skipped too.
TEST_F(Ec2Test, OldImages) {
    platform::ScopedFakeClock clock(1'750'000'000);
    const std::int64_t cutoff = 1'750'000'000 - 15'552'000;
    instances({{"i-1", "t3.micro", "terminated", "ami-used"}});
    fake.set_reply("ec2", "DescribeImages",
                   fmt::format("<imagesSet>"
                               "<item><imageId>ami-at-cutoff</imageId><creationDate>{}</creationDate></item>"
                               "<item><imageId>ami-old</imageId><creationDate>{}</creationDate></item>"
                               "<item><imageId>ami-used</imageId><creationDate>2020-01-01T00:00:00.000Z</creationDate></item>"
                               "<item><imageId>ami-offset</imageId><creationDate>2024-01-05T23:30:00-05:00</creationDate></item>"
                               "<item><imageId>ami-bad</imageId><creationDate>last year</creationDate></item>"
                               "<item><imageId>ami-nodate</imageId></item>"
                               "</imagesSet>",
                               timefmt::rfc3339(cutoff), timefmt::rfc3339(cutoff - 1)));
    const auto found = scanner().scan_old_amis();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"ami-old", "ami-offset"}));
    // The date shown is the calendar date written in the timestamp, not the UTC date, which the
    // −05:00 offset pushes to the next day.
    EXPECT_EQ((*found)[1].details, "Created: 2024-01-05");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 5.0);
    EXPECT_EQ(fake.calls("ec2", "DescribeImages")[0].param("Owner.1"), "self");
    // The image-use lookup lists instances with no filter, so terminated instances count as users.
    EXPECT_TRUE(fake.calls("ec2", "DescribeInstances")[0].params_with_prefix("Filter").empty());
}

// Every check that lists instances stops when the listing fails. It returns the service error
// unchanged: display text, AWS code, HTTP status 403 and full detail.
TEST_F(Ec2Test, ListingFailureEndsTheCheckWithTheServiceError) {
    fake.set_error("ec2", "DescribeInstances", 403, "UnauthorizedOperation", "You are not authorized to perform this operation.");
    for (auto check : {&Scanner::scan_idle_instances, &Scanner::scan_oversized_instances, &Scanner::scan_old_amis,
                       &Scanner::scan_eks_idle_nodes, &Scanner::scan_eks_nodegroup_floor_risk}) {
        const auto r = (scanner().*check)();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "service error");
        EXPECT_EQ(r.error().code, "UnauthorizedOperation");
        EXPECT_EQ(r.error().http_status, 403);
        EXPECT_EQ(r.error().detail(), "service error: UnauthorizedOperation: You are not authorized to perform this operation.");
    }
}

// The second request carries the first page's NextToken and repeats the running filter. None of
// the three instances has datapoints, so each one reads as idle.
TEST_F(Ec2Test, ListingsFollowNextPageTokens) {
    fake.set_pages("ec2", "DescribeInstances",
                   {fakes::FakeAws::reservation_set({{{"i-1", "t3.micro"}}}),
                    fakes::FakeAws::reservation_set({{{"i-2", "t3.micro"}}, {{"i-3", "t3.micro"}}})});
    const auto found = scanner().scan_idle_instances();
    ASSERT_TRUE(found);
    EXPECT_EQ(ids(*found), (std::vector<std::string>{"i-1", "i-2", "i-3"}));
    const auto calls = fake.calls("ec2", "DescribeInstances");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].param("NextToken"), "page-1");
    EXPECT_EQ(calls[1].param("Filter.1.Value.1"), "running");
}

// A sample is produced for every listed instance, even one without metrics. The name comes from
// the first Name tag ('web', not 'second'). A Name tag with no value gives an empty name, while no
// Name tag leaves the name unset. An instance without an id gets id '' and CPU 0.0.
TEST_F(Ec2Test, UtilisationSamples) {
    instances({{"i-named", "t3.micro", "running", std::nullopt, std::vector<fakes::FakeTag>{{"Name", "web"}, {"Name", "second"}}},
               {"i-empty-name", "t3.micro", "running", std::nullopt, std::vector<fakes::FakeTag>{{"Name", std::nullopt}}},
               {std::nullopt, "t3.micro"}});
    fake.set_metric("AWS/EC2", "CPUUtilization", "i-named", {12.5});
    fake.set_metric("AWS/EC2", "NetworkIn", "i-named", {2'500'000});
    const auto samples = scanner().collect_ec2_metrics();
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 3u);
    EXPECT_EQ((*samples)[0].name, "web");
    EXPECT_DOUBLE_EQ(*(*samples)[0].cpu_utilization, 12.5);
    // network_in_mb is bytes / 1,000,000, so 2,500,000 becomes 2.5.
    EXPECT_DOUBLE_EQ(*(*samples)[0].network_in_mb, 2.5);
    EXPECT_EQ((*samples)[0].status, "running");
    EXPECT_EQ((*samples)[0].resource_type, "EC2 Instance");
    // EC2 samples leave the connection count unset.
    EXPECT_FALSE((*samples)[0].connections);
    EXPECT_EQ((*samples)[1].name, "");
    EXPECT_EQ((*samples)[2].id, "");
    EXPECT_FALSE((*samples)[2].name);
    EXPECT_DOUBLE_EQ(*(*samples)[2].cpu_utilization, 0.0);
}

class RdsTest : public FakeAccount {
protected:
    // Serves the given DBInstance members, wrapped in DBInstances, as the DescribeDBInstances
    // reply.
    void dbs(const std::string& members) { fake.set_reply("rds", "DescribeDBInstances", "<DBInstances>" + members + "</DBInstances>"); }
    // Builds one DBInstance element. extra is appended inside it after the status, so fields such
    // as AllocatedStorage or DBInstanceClass can be added.
    static std::string db(const std::string& id, const std::string& status, const std::string& extra = {}) {
        return "<DBInstance><DBInstanceIdentifier>" + id + "</DBInstanceIdentifier><DBInstanceStatus>" + status +
               "</DBInstanceStatus>" + extra + "</DBInstance>";
    }
};

// The status must be exactly 'stopped': 'Stopped', 'stopping' and a missing status are all
// skipped. Missing AllocatedStorage counts as 20 GB. The cost works out to 0.10 per GB, so 20 GB
// gives 2.0 and 100 GB gives 10.0.
TEST_F(RdsTest, StoppedInstances) {
    dbs(db("db-nosize", "stopped") + db("db-100", "stopped", "<AllocatedStorage>100</AllocatedStorage>") +
        db("db-cap", "Stopped") + db("db-stopping", "stopping") + "<DBInstance><DBInstanceIdentifier>db-x</DBInstanceIdentifier></DBInstance>");
    const auto found = scanner().scan_stopped_rds_instances();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"db-nosize", "db-100"}));
    EXPECT_EQ((*found)[0].details, "Stopped Instance (20 GB)");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 2.0);
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 10.0);
    EXPECT_EQ((*found)[1].resource_type, "RDS Instance");
}

// Only DBs whose status is exactly 'available' are queried: five of the six, leaving out db-cap,
// hence five metric calls. A DB is idle when its maximum DatabaseConnections is 0, so db-half at
// 0.5 is kept. Estimates follow the class: db.t3.micro 15.0, db.m5.large 80.0. A missing class
// prints as empty.
TEST_F(RdsTest, IdleInstances) {
    dbs(db("db-micro", "available", "<DBInstanceClass>db.t3.micro</DBInstanceClass>") +
        db("db-large", "available", "<DBInstanceClass>db.m5.large</DBInstanceClass>") + db("db-noclass", "available") +
        db("db-half", "available") + db("db-cap", "Available") + db("db-denied", "available"));
    fake.set_metric("AWS/RDS", "DatabaseConnections", "db-micro", {0.0});
    fake.set_metric("AWS/RDS", "DatabaseConnections", "db-half", {0.5});
    const auto found = scanner().scan_idle_rds();
    ASSERT_TRUE(found);
    // db-large and db-noclass have no datapoints: a measured zero.
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"db-micro", "db-large", "db-noclass", "db-denied"}));
    EXPECT_EQ((*found)[0].details, "Zero Connections (7 days), Class: db.t3.micro");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 15.0);
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 80.0);
    EXPECT_EQ((*found)[2].details, "Zero Connections (7 days), Class: ");
    EXPECT_EQ(fake.calls("monitoring", "GetMetricStatistics").size(), 5u);

    // A connection count that cannot be read is not a zero.
    fake.deny_metrics();
    const auto denied = scanner().scan_idle_rds();
    ASSERT_TRUE(denied);
    EXPECT_TRUE(denied->empty());
}

// Unless skipping is requested, deletion asks for a final snapshot named '<id>-final-' followed by
// the fake clock's date as YYYYMMDD. With skip set, neither the snapshot name nor
// DeleteAutomatedBackups is sent.
TEST_F(RdsTest, DeletionKeepsAFinalSnapshotUnlessAskedNotTo) {
    platform::ScopedFakeClock clock(1'750'000'000);  // 2025-06-15
    fake.set_reply("rds", "DeleteDBInstance", "<DBInstance><DBInstanceIdentifier>db-1</DBInstanceIdentifier></DBInstance>");
    ASSERT_TRUE(scanner().terminate_rds_instance("db-1"));
    ASSERT_TRUE(scanner().terminate_rds_instance("db-2", true));
    const auto calls = fake.calls("rds", "DeleteDBInstance");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].param("DBInstanceIdentifier"), "db-1");
    EXPECT_EQ(calls[0].param("SkipFinalSnapshot"), "false");
    EXPECT_EQ(calls[0].param("FinalDBSnapshotIdentifier"), "db-1-final-20250615");
    EXPECT_EQ(calls[0].param("Version"), "2014-10-31");
    EXPECT_EQ(calls[0].region, "us-east-1");
    EXPECT_EQ(calls[1].param("SkipFinalSnapshot"), "true");
    EXPECT_FALSE(calls[1].param("FinalDBSnapshotIdentifier"));
    EXPECT_FALSE(calls[1].param("DeleteAutomatedBackups"));

    // A failed delete returns AWS's error code to the caller.
    fake.set_error("rds", "DeleteDBInstance", 404, "DBInstanceNotFound", "DBInstance db-3 not found.");
    const auto missing = scanner().terminate_rds_instance("db-3");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "DBInstanceNotFound");
}

// RDS pagination passes the previous page's marker in the Marker parameter rather than NextToken.
TEST_F(RdsTest, FollowsMarkers) {
    fake.set_pages("rds", "DescribeDBInstances",
                   {"<DBInstances>" + db("db-a", "stopped") + "</DBInstances>", "<DBInstances>" + db("db-b", "stopped") + "</DBInstances>"});
    const auto found = scanner().scan_stopped_rds_instances();
    ASSERT_TRUE(found);
    EXPECT_EQ(ids(*found), (std::vector<std::string>{"db-a", "db-b"}));
    EXPECT_EQ(fake.calls("rds", "DescribeDBInstances")[1].param("Marker"), "page-1");
}

// The profile table holds 19 checks, numbered 1 to 19 in run order. A rule id can appear more than
// once, as aws_rds_idle does at positions 5 and 7. Every check after the first has progress text
// starting with 'AWS {}: ', a placeholder left for formatting; the first has none.
TEST(ProfileChecks, NineteenChecksInRunOrder) {
    const auto& checks = profile_checks();
    ASSERT_EQ(checks.size(), 19u);
    EXPECT_EQ(checks[0].rule_id, "aws_ebs_unattached");
    EXPECT_TRUE(checks[0].progress_text.empty());
    EXPECT_EQ(checks[4].rule_id, "aws_rds_idle");
    EXPECT_EQ(checks[6].rule_id, "aws_rds_idle");
    EXPECT_EQ(checks[12].api_label, "logs:DescribeLogGroups");
    EXPECT_EQ(checks[18].resource_code, "eks_req_limit_drift");
    for (std::size_t i = 0; i < checks.size(); ++i) {
        EXPECT_EQ(checks[i].number, static_cast<int>(i + 1));
        if (i > 0) {
            EXPECT_TRUE(checks[i].progress_text.starts_with("AWS {}: ")) << checks[i].rule_id;
        }
    }
}

}  // namespace
}  // namespace ovt::aws
