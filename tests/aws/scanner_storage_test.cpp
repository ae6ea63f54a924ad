/*
 * Drives the scanner's storage and network checks against the fake endpoint. Each test seeds
 * replies, pages, metrics or errors, runs one scan, then checks both the findings and the requests
 * the fake recorded. The expected costs pin the per-GB rates the scanner applies. The
 * denied-metrics cases pin a rule these checks share: a metric that cannot be read never counts as
 * idleness, so it drops findings instead of adding them. A failed listing, by contrast, fails the
 * whole check.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "scanner_fixture.hpp"
#include "util/time.hpp"

namespace ovt::aws {
namespace {

using fakes::FakeAws;
using fakes::FakeBucket;
using fakes::FakeVolume;
using test::FakeAccount;

// Bytes per GiB, used to seed metric and stored-byte values in whole or fractional GiB.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

class EbsTest : public FakeAccount {};

// The volumes come over two pages, and the second request must carry the first page's token. An
// entry with no type is reported as standard, and one with no id or size as an empty id at 0 GB.
// The costs imply 0.10 per GB for gp2, 0.08 for sc1 and 0.05 for standard (10 GB × 0.05 = 0.5).
TEST_F(EbsTest, UnattachedVolumesAcrossPages) {
    fake.set_pages("ec2", "DescribeVolumes",
                   {FakeAws::volume_set({{"vol-gp2", 100, "gp2"}, {"vol-sc1", 100, "sc1"}}),
                    FakeAws::volume_set({{"vol-notype", 10, std::nullopt}, {std::nullopt, std::nullopt, "gp3"}})});
    const auto found = scanner().scan_ebs_volumes();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"vol-gp2", "vol-sc1", "vol-notype", ""}));
    EXPECT_EQ((*found)[0].details, "100 GB (gp2)");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 10.0);
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 8.0);
    EXPECT_EQ((*found)[2].details, "10 GB (standard)");
    EXPECT_DOUBLE_EQ((*found)[2].estimated_monthly_cost, 0.5);
    EXPECT_EQ((*found)[3].details, "0 GB (gp3)");
    EXPECT_EQ((*found)[0].resource_type, "EBS Volume");
    const auto calls = fake.calls("ec2", "DescribeVolumes");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].param("Filter.1.Name"), "status");
    EXPECT_EQ(calls[0].param("Filter.1.Value.1"), "available");
    EXPECT_EQ(calls[1].param("NextToken"), "page-1");
}

TEST_F(EbsTest, OldSnapshots) {
    // The clock is fixed at now, so snapshot ages are exact; every start time below is an offset
    // from it.
    platform::ScopedFakeClock clock(1'750'000'000);
    const std::int64_t now = 1'750'000'000;
    auto snap = [](const std::string& id, std::optional<std::int64_t> start, std::optional<int> size) {
        std::string s = "<item><snapshotId>" + id + "</snapshotId>";
        if (start) s += "<startTime>" + timefmt::rfc3339(*start) + "</startTime>";
        if (size) s += fmt::format("<volumeSize>{}</volumeSize>", *size);
        return s + "</item>";
    };
    // snap-old is one second past seven days and is reported; snap-young is an hour short and is
    // not. A missing size counts as 0 GB, while a missing start time keeps a snapshot out.
    fake.set_reply("ec2", "DescribeSnapshots",
                   "<snapshotSet>" + snap("snap-old", now - 7 * 86400 - 1, 50) + snap("snap-young", now - 7 * 86400 + 3600, 50) +
                       snap("snap-nosize", now - 30 * 86400, std::nullopt) + snap("snap-nostart", std::nullopt, 10) +
                       snap("snap-now", now, 10) + "</snapshotSet>");
    const auto week = scanner().scan_snapshots(7);
    ASSERT_TRUE(week);
    ASSERT_EQ(ids(*week), (std::vector<std::string>{"snap-old", "snap-nosize"}));
    EXPECT_EQ((*week)[0].details, "Old Snapshot (50 GB)");
    // 50 GB × 0.05 = 2.5.
    EXPECT_DOUBLE_EQ((*week)[0].estimated_monthly_cost, 2.5);
    EXPECT_EQ((*week)[1].details, "Old Snapshot (0 GB)");
    EXPECT_DOUBLE_EQ((*week)[1].estimated_monthly_cost, 0.0);
    EXPECT_EQ(fake.calls("ec2", "DescribeSnapshots")[0].param("Owner.1"), "self");

    // With zero days snap-young qualifies, but snap-now, aged exactly zero, does not: the age must
    // exceed the cutoff.
    const auto zero = scanner().scan_snapshots(0);
    ASSERT_TRUE(zero);
    EXPECT_EQ(ids(*zero), (std::vector<std::string>{"snap-old", "snap-young", "snap-nosize"}));
    // A day count beyond the clock's range reports nothing rather than failing.
    const auto huge = scanner().scan_snapshots(9'000'000'000'000'000'000LL);
    ASSERT_TRUE(huge);
    EXPECT_TRUE(huge->empty());
}

// Only in-use volumes are asked for. vol-quiet, with 99 read and 99 write ops, is reported at 40
// GB × 0.08 = 3.2; vol-busy and vol-loose are not.
TEST_F(EbsTest, UnderutilisedAttachedVolumes) {
    fake.set_reply("ec2", "DescribeVolumes",
                   FakeAws::volume_set({{"vol-quiet", 40, "io1", {}, "in-use"},
                                        {"vol-busy", 40, "gp3", {}, "in-use"},
                                        {"vol-loose", 40, "gp3", {}, "available"}}));
    fake.set_metric("AWS/EBS", "VolumeReadOps", "vol-quiet", {99});
    fake.set_metric("AWS/EBS", "VolumeWriteOps", "vol-quiet", {99});
    fake.set_metric("AWS/EBS", "VolumeWriteOps", "vol-busy", {12, 100});
    const auto found = scanner().scan_underutilized_ebs();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), std::vector<std::string>{"vol-quiet"});
    EXPECT_EQ((*found)[0].details, "Low IOPS (Attached but Idle, 40GB)");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 3.2);
    EXPECT_EQ(fake.calls("ec2", "DescribeVolumes")[0].param("Filter.1.Value.1"), "in-use");

    // IOPS that cannot be read are no measured idleness.
    fake.deny_metrics();
    const auto denied = scanner().scan_underutilized_ebs();
    ASSERT_TRUE(denied);
    EXPECT_TRUE(denied->empty());
}

// Only the volume carrying the PVC-name tag counts as an orphan; a Name or team tag alone does
// not. 20 GB of gp2 gives 2.0.
TEST_F(EbsTest, OrphanPersistentVolumes) {
    fake.set_reply("ec2", "DescribeVolumes",
                   FakeAws::volume_set({{"vol-pvc", 20, "gp2", {{"Name", "x"}, {"kubernetes.io/created-for/pvc/name", "data"},
                                                                  {"kubernetes.io/cluster/prod", "owned"}}},
                                        {"vol-plain", 20, "gp2", {{"team", "a"}}},
                                        {"vol-notags", 20, "gp2"}}));
    const auto found = scanner().scan_eks_orphan_pv_volumes();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), std::vector<std::string>{"vol-pvc"});
    EXPECT_EQ((*found)[0].details, "Unattached Kubernetes-tagged volume (20 GB, gp2). Review stale PVC/PV cleanup.");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 2.0);
    EXPECT_EQ((*found)[0].resource_type, "K8s Orphan PV (EKS)");
}

class S3Test : public FakeAccount {};

// empty becomes a DELETE at no cost, and full-no-rules becomes an ARCHIVE. Of the two buckets
// sized by metric, the 2.5 GiB one is reported at 0.055 (0.022 per GB) and the 1 GiB one is not.
// The bucket with a rule and the one whose lifecycle read is refused are not reported.
TEST_F(S3Test, EmptyAndLifecycleLessBuckets) {
    fake.set_buckets({
        FakeBucket{"empty", "us-east-1", "", 0, std::nullopt},
        FakeBucket{"full-no-rules", "us-east-1", "", 5, std::nullopt},
        FakeBucket{"denied-big", "us-east-1", "", 5, 0, true},
        FakeBucket{"denied-1gb", "us-east-1", "", 5, 0, true},
        FakeBucket{"with-rule", "us-east-1", "", 5, 1},
        FakeBucket{"lifecycle-denied", "us-east-1", "", 5, std::nullopt, false, true},
    });
    // AWS publishes the size per storage type only.
    fake.set_metric("AWS/S3", "BucketSizeBytes", {{"BucketName", "denied-big"}, {"StorageType", "StandardStorage"}},
                    {2.5 * kGiB});
    fake.set_metric("AWS/S3", "BucketSizeBytes", {{"BucketName", "denied-1gb"}, {"StorageType", "StandardStorage"}},
                    {1.0 * kGiB});
    const auto found = scanner().scan_s3_buckets();
    ASSERT_TRUE(found) << found.error().detail();
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"empty", "full-no-rules", "denied-big"}));
    EXPECT_EQ((*found)[0].details, "Empty bucket (0 objects). Suggest deleting if no longer needed.");
    EXPECT_EQ((*found)[0].action_type, "DELETE");
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 0.0);
    EXPECT_EQ((*found)[1].details,
              "No lifecycle policy configured for non-empty bucket (0.0 GB estimated). Suggest moving cold data to cheaper tiers.");
    EXPECT_EQ((*found)[1].action_type, "ARCHIVE");
    EXPECT_DOUBLE_EQ((*found)[1].estimated_monthly_cost, 5.0);
    EXPECT_NEAR((*found)[2].estimated_monthly_cost, 0.055, 1e-12);
    EXPECT_EQ((*found)[2].resource_type, "S3 Bucket");

    // The empty bucket gets no size or lifecycle call; the others get them in order.
    std::vector<std::string> empty_calls;
    // Calls are matched by request path, so this collects every action sent for the empty bucket.
    for (const auto& c : fake.calls())
        if (c.request.path == "/empty") empty_calls.push_back(c.action);
    EXPECT_EQ(empty_calls, std::vector<std::string>{"ListObjectsV2"});
    const auto listing = fake.calls("s3", "ListObjectsV2").front();
    // The listing asks for a single key, which is enough to tell an empty bucket from a non-empty
    // one.
    EXPECT_EQ(listing.param("list-type"), "2");
    EXPECT_EQ(listing.param("max-keys"), "1");
    // Each size query looks back three days from its own end time.
    for (const auto& c : fake.calls("monitoring", "GetMetricStatistics")) {
        EXPECT_EQ(c.param("StartTime"), timefmt::rfc3339(timefmt::parse_rfc3339(*c.param("EndTime")).value() - 3 * 86400));
    }
}

// Buckets come one per page, so three ListBuckets calls are needed. eu-bucket's region comes from
// the listing, while head-bucket's is only learnt through one HeadBucket call. The nameless bucket
// is not reported, and every metric query is expected in eu-west-1.
TEST_F(S3Test, PerBucketCallsGoToTheBucketRegion) {
    fake.set_buckets({FakeBucket{"eu-bucket", "eu-west-1", "", 3, std::nullopt},
                      FakeBucket{"head-bucket", std::nullopt, "ap-south-1", 0, std::nullopt},
                      FakeBucket{"", "us-east-1"}},
                     1);
    const auto found = scanner().scan_s3_buckets();
    ASSERT_TRUE(found) << found.error().detail();
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"eu-bucket", "head-bucket"}));
    EXPECT_EQ((*found)[0].region, "eu-west-1");
    EXPECT_EQ((*found)[1].region, "ap-south-1");
    EXPECT_EQ(fake.calls("s3", "ListBuckets").size(), 3u);  // one bucket per page
    for (const auto& c : fake.calls()) {
        if (c.request.path == "/eu-bucket") {
            EXPECT_EQ(c.region, "eu-west-1") << c.action;
        }
        if (c.action == "ListObjectsV2" && c.request.path == "/head-bucket") {
            EXPECT_EQ(c.region, "ap-south-1");
        }
        if (c.action == "GetMetricStatistics") {
            EXPECT_EQ(c.region, "eu-west-1");
        }
    }
    EXPECT_EQ(fake.calls("s3", "HeadBucket").size(), 1u);
}

// A refused bucket listing fails the whole check instead of returning an empty list. The error
// keeps the service code, and its display form is generic.
TEST_F(S3Test, FailedBucketListingFailsTheCheck) {
    fake.set_list_buckets_error(403, "AccessDenied");
    const auto r = scanner().scan_s3_buckets();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "AccessDenied");
    EXPECT_EQ(r.error().message, "Access Denied");
    EXPECT_EQ(r.error().display(), "service error");
}

class LogsTest : public FakeAccount {};

// Six groups served two per page, plus one throttled reply, make four listing calls. Groups with
// no ingest data are reported with a storage cost: 6 GB gives 0.18 (0.03 per GB) and 0.5 GB gives
// 0.1. A group with ingest is reported only when large, and 5.0 GB qualifies while 4.9 does not.
// The group with no stored bytes is not reported.
TEST_F(LogsTest, QuietAndLargeLogGroups) {
    fake.set_log_groups({{"/app/quiet-big", static_cast<long long>(6 * kGiB)},
                         {"/app/quiet-small", static_cast<long long>(0.5 * kGiB)},
                         {"/app/busy-small", static_cast<long long>(4.9 * kGiB)},
                         {"/app/busy-large", static_cast<long long>(5.0 * kGiB)},
                         {"/app/none", std::nullopt},
                         {"/app/unread", static_cast<long long>(6 * kGiB)}},
                        2);
    fake.set_metric("AWS/Logs", "IncomingBytes", "/app/busy-small", {100, 200});
    fake.set_metric("AWS/Logs", "IncomingBytes", "/app/busy-large", {0.5, 0.5});  // sums to 1.0
    fake.throttle("logs", "DescribeLogGroups", 1);
    const auto found = scanner(2.0, 5.0, 3).scan_cloudwatch_logs();
    ASSERT_TRUE(found) << found.error().detail();
    std::map<std::string, models::WastedResource> by_id;
    for (const auto& f : *found) by_id[f.id] = f;
    ASSERT_EQ(by_id.size(), 4u);
    EXPECT_EQ(by_id["/app/quiet-big"].details, "No ingest in last 7 days, stored 6.00 GB. Consider retention/purge.");
    EXPECT_NEAR(by_id["/app/quiet-big"].estimated_monthly_cost, 0.18, 1e-12);
    EXPECT_EQ(by_id["/app/quiet-small"].details, "No ingest in last 7 days, stored 0.50 GB.");
    EXPECT_DOUBLE_EQ(by_id["/app/quiet-small"].estimated_monthly_cost, 0.1);
    EXPECT_EQ(by_id["/app/busy-large"].details, "Large log group 5.00 GB. Review retention policy.");
    EXPECT_EQ(by_id["/app/busy-large"].resource_type, "CloudWatch Log Group");
    EXPECT_EQ(by_id["/app/busy-large"].action_type, "ARCHIVE");
    // /app/unread has no metric data at all and is still reported, unlike the denied case below.
    EXPECT_TRUE(by_id.contains("/app/unread"));

    // Every page was read (one throttled reply retried); Sum was asked for the input.
    const auto lists = fake.calls("logs", "DescribeLogGroups");
    // Three pages plus the retried throttled reply.
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists.back().param("nextToken"), "page-4");
    EXPECT_EQ(lists.back().request.header("Content-Type"), "application/x-amz-json-1.1");
    // IncomingBytes is queried directly for each group, without listing metrics first.
    EXPECT_TRUE(fake.calls("monitoring", "ListMetrics").empty());
    for (const auto& c : fake.calls("monitoring", "GetMetricStatistics")) {
        EXPECT_EQ(c.param("MetricName"), "IncomingBytes");
        EXPECT_EQ(c.param("Statistics.member.1"), "Sum");
    }

    // Input that cannot be read is no measured silence.
    fake.deny_metrics();
    const auto denied = scanner(2.0, 5.0, 3).scan_cloudwatch_logs();
    ASSERT_TRUE(denied);
    EXPECT_TRUE(denied->empty());
}

TEST_F(LogsTest, FailedListingFailsTheCheck) {
    // The detail joins the generic display text, the service code and the message.
    fake.set_error("logs", "DescribeLogGroups", 400, "AccessDeniedException", "not allowed");
    const auto r = scanner().scan_cloudwatch_logs();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), "service error: AccessDeniedException: not allowed");
}

class NetworkTest : public FakeAccount {};

// nat-quiet's 9,999,999 bytes fall under the threshold that nat-busy's 10,000,000 reaches, and
// they print as 10.00 MB after rounding. The gateway with no id has no metric data and is reported
// under an empty id.
TEST_F(NetworkTest, IdleNatGateways) {
    fake.set_reply("ec2", "DescribeNatGateways",
                   "<natGatewaySet><item><natGatewayId>nat-quiet</natGatewayId><state>available</state></item>"
                   "<item><natGatewayId>nat-busy</natGatewayId><state>available</state></item>"
                   "<item><state>available</state></item></natGatewaySet>");
    fake.set_metric("AWS/NATGateway", "BytesOutToDestination", "nat-quiet", {9'999'999});
    fake.set_metric("AWS/NATGateway", "BytesOutToDestination", "nat-busy", {10'000'000});
    const auto found = scanner().scan_idle_nat_gateways();
    ASSERT_TRUE(found);
    ASSERT_EQ(ids(*found), (std::vector<std::string>{"nat-quiet", ""}));
    EXPECT_EQ((*found)[0].details, "Idle Traffic (Max 10.00 MB)");
    // Each reported gateway is estimated at 32.85 a month.
    EXPECT_DOUBLE_EQ((*found)[0].estimated_monthly_cost, 32.85);
    EXPECT_EQ(fake.calls("ec2", "DescribeNatGateways")[0].param("Filter.1.Name"), "state");

    // Traffic that cannot be read is not a measured zero: nothing is reported.
    fake.deny_metrics();
    const auto denied = scanner().scan_idle_nat_gateways();
    ASSERT_TRUE(denied);
    EXPECT_TRUE(denied->empty());
}

// Only active balancers are checked, so the provisioning one is skipped. Metrics are keyed by the
// ARN part after loadbalancer/: RequestCount for application balancers and NewFlowCount for
// network ones. Zero requests makes the ALB idle, while 42 new flows keep the NLB out.
TEST_F(NetworkTest, IdleLoadBalancers) {
    const std::string alb = "arn:aws:elasticloadbalancing:us-east-1:123456789012:loadbalancer/app/idle-alb/50dc6c495c0c9188";
    const std::string nlb = "arn:aws:elasticloadbalancing:us-east-1:123456789012:loadbalancer/net/busy-nlb/73e2d6bc24d8a067";
    auto member = [](const std::string& arn, const std::string& type, const std::string& state) {
        return "<member><LoadBalancerArn>" + arn + "</LoadBalancerArn><Type>" + type + "</Type><State><Code>" + state +
               "</Code></State></member>";
    };
    fake.set_pages("elasticloadbalancing", "DescribeLoadBalancers",
                   {"<LoadBalancers>" + member(alb, "application", "active") + "</LoadBalancers>",
                    "<LoadBalancers>" + member(nlb, "network", "active") +
                        member(alb + "x", "application", "provisioning") + "</LoadBalancers>"});
    fake.set_metric("AWS/ApplicationELB", "RequestCount", "app/idle-alb/50dc6c495c0c9188", {0});
    fake.set_metric("AWS/NetworkELB", "NewFlowCount", "net/busy-nlb/73e2d6bc24d8a067", {42});
    const auto found = scanner().scan_load_balancers();
    ASSERT_TRUE(found) << found.error().detail();
    ASSERT_EQ(ids(*found), std::vector<std::string>{alb});
    EXPECT_EQ((*found)[0].resource_type, "Load Balancer");
    EXPECT_EQ((*found)[0].details,
              "Idle application load balancer (no requests in last 7d). Suggest deleting if no longer needed.");
    // The second page request carries the first page's Marker.
    EXPECT_EQ(fake.calls("elasticloadbalancing", "DescribeLoadBalancers")[1].param("Marker"), "page-1");

    // Unreadable metrics drop every balancer, but a refused listing fails the check.
    fake.deny_metrics();
    EXPECT_TRUE(scanner().scan_load_balancers()->empty());
    fake.set_error("elasticloadbalancing", "DescribeLoadBalancers", 403, "AccessDenied", "denied");
    EXPECT_FALSE(scanner().scan_load_balancers());
}

}  // namespace
}  // namespace ovt::aws
