// Whole scans of local AWS profiles against the loopback fake AWS endpoint.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "fakes/aws_fake.hpp"
#include "json/reader.hpp"
#include "scan/attribution.hpp"
#include "scan_fixture.hpp"
#include "support/locale.hpp"
#include "store/rules.hpp"

namespace ovt::scan::test {
namespace {

using fakes::FakeAws;
using Names = std::vector<std::string>;

// The progress texts of the nineteen AWS checks after the first, in run order.
const std::vector<std::string> kCheckTexts{
    "Analyzing Elastic IPs...", "Checking Snapshots...", "Inspecting Load Balancers...", "Finding Stopped RDS...",
    "Identifying Idle EC2...", "Checking Idle RDS...", "Scanning NAT Gateways...", "Cleaning up AMIs...",
    "Checking Volume IOPS...", "Finding Oversized EC2...", "Checking S3 Lifecycle...", "Analyzing CloudWatch Logs...",
    "Reviewing EKS Node Baseline...", "Reviewing EKS NodeGroup Floor Risk...", "Scanning EKS Orphan PV Volumes...",
    "Scanning EKS Orphan ENIs...", "Auditing EKS Ownership Tags...", "Detecting EKS Requests/Limits Drift..."};

class AwsScan : public ScanFixture {
protected:
    void SetUp() override {
        ScanFixture::SetUp();
        testing::write_file(home.path() / ".aws" / "credentials",
                            "[dev]\naws_access_key_id = AKIDDEV\naws_secret_access_key = secret-dev\n"
                            "[prod]\naws_access_key_id = AKIDPROD\naws_secret_access_key = secret-prod\n");
        testing::write_file(home.path() / ".aws" / "config",
                            "[profile dev]\nregion = us-east-1\n[profile prod]\nregion = eu-west-1\n");
        aws.set_reply("ec2", "DescribeVolumes", FakeAws::volume_set({{"vol-1", 10, "gp3", {}}}));
        aws.add_key("AKIDDEV", "secret-dev");
        aws.add_key("AKIDPROD", "secret-prod");
    }
    void TearDown() override {
        EXPECT_EQ(aws.rejected(), std::vector<std::string>{});
        ScanFixture::TearDown();
    }

    void rule_off(std::string_view account, std::string_view rule) {
        ASSERT_TRUE(db::update_account_rule_config(*pool, account, rule, false, std::nullopt));
    }

    FakeAws aws;
    testing::ScopedEnv endpoint{"AWS_ENDPOINT_URL", aws.base_url()};
};

TEST_F(AwsScan, TwoProfilesWithAFailingCheckAndAGatedRule) {
    aws.set_error("ec2", "DescribeAddresses", 403, "UnauthorizedOperation", "You are not authorized");
    rule_off("aws_local:prod", "aws_eip_unused");
    ASSERT_TRUE(db::save_scan_results(*pool, {{"old-1", "AWS", "us-east-1", "EBS Volume", "old", 1.0, "DELETE"}}));
    aws.set_reply("ec2", "DescribeVolumes",
                  FakeAws::volume_set({{"vol-1", 10, "gp3", {{"kubernetes.io/created-for/pv/name", "pv-1"}}}}));

    std::optional<ScanNotification> notified;
    set_scan_notifier([&](const db::Pool&, const ScanNotification& n) { notified = n; });
    auto metrics_runs = std::make_shared<std::atomic<int>>(0);
    set_post_scan_metrics([metrics_runs, expected = db_path](const std::filesystem::path& path) -> Status {
        if (path == expected) ++*metrics_runs;
        return {};
    });

    ScanRequest request;
    request.selected_accounts = Names{"aws_local:dev", "aws_local:prod", "aws_local:dev"};
    request.aws_profile = "ignored";
    auto found = scan(request);
    ASSERT_TRUE(found.has_value()) << found.error();

    // Both profiles report the unattached volume, once as unattached and once as an orphan PV, in their own region.
    std::vector<std::pair<std::string, std::string>> kinds;
    double total = 0.0;
    for (const auto& f : *found) {
        kinds.emplace_back(f.region, f.resource_type);
        EXPECT_EQ(f.id, "vol-1");
        total += f.estimated_monthly_cost;
    }
    EXPECT_EQ(kinds, (std::vector<std::pair<std::string, std::string>>{{"us-east-1", "EBS Volume"},
                                                                         {"us-east-1", "K8s Orphan PV (EKS)"},
                                                                         {"eu-west-1", "EBS Volume"},
                                                                         {"eu-west-1", "K8s Orphan PV (EKS)"}}));
    // The gated rule made no call for prod; dev's failed call is the only address listing.
    EXPECT_EQ(aws.calls("ec2", "DescribeAddresses").size(), 1u);
    EXPECT_EQ(aws.calls("ec2", "DescribeRegions").size(), 2u);

    // One shared step counter; the total stays ahead until the closing event.
    std::vector<Progress> expected;
    auto add = [&](std::string message) {
        expected.push_back({expected.size() + 1, 41, std::move(message)});
    };
    for (const std::string name : {"dev", "prod"}) {
        add(fmt::format("Scanning AWS profile '{}'...", name));
        add(fmt::format("AWS {}: Validating credentials...", name));
        for (const auto& text : kCheckTexts)
            if (name == "dev" || text != "Analyzing Elastic IPs...") add(fmt::format("AWS {}: {}", name, text));
    }
    expected.push_back({41, 41, "Scan complete. Preparing results..."});
    EXPECT_EQ(events.progress(), expected);

    // History: every finding, with its metadata.
    auto history = db::get_scan_history(*pool);
    ASSERT_TRUE(history.has_value());
    ASSERT_EQ(history->size(), 1u);
    const auto& row = history->front();
    EXPECT_EQ(row.resource_count, 4);
    EXPECT_DOUBLE_EQ(row.total_waste, total);
    ASSERT_TRUE(row.scan_meta.has_value());
    EXPECT_TRUE(row.scan_meta->starts_with(R"({"ai_runtime":{"included":false,"probe":"nvidia-smi"},"duration_ms":)"))
        << *row.scan_meta;
    const auto meta = nlohmann::json::parse(*row.scan_meta);
    EXPECT_TRUE(meta["duration_ms"].is_number_integer());
    EXPECT_EQ(meta["kubernetes"], nlohmann::json::parse(R"({"context":null,"included":false,"kubeconfig_path":null})"));
    EXPECT_EQ(meta["scan_checks_attempted"], 39);
    EXPECT_EQ(meta["scan_checks_succeeded"], 38);
    EXPECT_EQ(meta["scan_checks_failed"], 1);
    EXPECT_EQ(meta["scan_error_buckets"], nlohmann::json::parse(R"({"unknown":1})"));
    EXPECT_EQ(meta["scan_error_taxonomy_version"], "v1");
    // Account keys, as the governance readers and the attribution use them.
    EXPECT_EQ(meta["scanned_accounts"], nlohmann::json::parse(R"j(["aws_local:dev","aws_local:prod"])j"));
    EXPECT_EQ(meta["resource_attribution"], nlohmann::json::parse(R"j({
        "AWS|eu-west-1|EBS Volume|vol-1|DELETE": {"account_id":"aws_local:prod","account_name":"AWS (prod)"},
        "AWS|eu-west-1|K8s Orphan PV (EKS)|vol-1|DELETE": {"account_id":"aws_local:prod","account_name":"AWS (prod)"},
        "AWS|us-east-1|EBS Volume|vol-1|DELETE": {"account_id":"aws_local:dev","account_name":"AWS (dev)"},
        "AWS|us-east-1|K8s Orphan PV (EKS)|vol-1|DELETE": {"account_id":"aws_local:dev","account_name":"AWS (dev)"}})j"));
    EXPECT_EQ(extract_scan_meta_attribution(row.scan_meta).size(), 4u);

    // The current findings are keyed by id: the first finding of vol-1 stands for all four.
    auto current = db::get_scan_results(*pool);
    ASSERT_TRUE(current.has_value());
    ASSERT_EQ(current->size(), 1u);
    EXPECT_EQ(current->front(), found->front());
    EXPECT_EQ(log_lines("scan results share ids: dropped=3").size(), 1u);

    // Audit and telemetry rows.
    const auto scans = audit("SCAN");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].target, "System");
    EXPECT_EQ(scans[0].details, fmt::format("Scan completed. Found 4 items, ${:.2f} potential savings.", total));
    const auto errors = audit("TELEMETRY");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].target, "app_scan_error");
    EXPECT_TRUE(errors[0].details->starts_with(
        R"({"account":"dev","api":"ec2:DescribeAddresses","detail":)"))
        << *errors[0].details;
    const auto complete = telemetry("app_scan_complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["count"], 4);
    EXPECT_EQ(complete[0]["providers"], nlohmann::json::parse(R"(["AWS"])"));
    EXPECT_DOUBLE_EQ(complete[0]["savings"].get<double>(), total);
    EXPECT_TRUE(complete[0]["machine_id"].is_string());
    const auto performance = telemetry("app_scan_performance");
    ASSERT_EQ(performance.size(), 1u);
    EXPECT_EQ(performance[0]["provider_count"], 1);  // the aws_profile argument was given
    EXPECT_EQ(performance[0]["resource_count"], 4);
    EXPECT_EQ(performance[0]["selected_subset"], true);
    EXPECT_GE(performance[0]["duration_ms"].get<std::int64_t>(), meta["duration_ms"].get<std::int64_t>());

    // Log lines.
    EXPECT_EQ(log_lines("scan started: "),
              Names{"scan started: accounts_total=2 aws_local=2 cloud_profiles=0 estimated_steps=41 timeout_secs=10"});
    const auto failed = log_lines("scan rule failed: ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].starts_with("scan rule failed: provider=aws account=dev res_type=eip "
                                      "api=ec2:DescribeAddresses stage="))
        << failed[0];
    EXPECT_NE(failed[0].find(" proxy_mode=none proxy=- detail=\""), std::string::npos);
    // The provider's code and message stay in the record.
    EXPECT_NE(failed[0].find(" raw=\"service error: UnauthorizedOperation: You are not authorized\""), std::string::npos)
        << failed[0];
    EXPECT_EQ(log_lines("scan completed: "),
              Names{fmt::format("scan completed: findings=4 total_savings={:.2f} attempted_checks=39 "
                                "succeeded_checks=38 failed_checks=1",
                                total)});

    // The notification stage and the post-scan task.
    ASSERT_TRUE(notified.has_value());
    EXPECT_EQ(notified->scan_id, fmt::format("scan-history-{}", row.id));
    EXPECT_EQ(notified->account_keys, (Names{"aws_local:dev", "aws_local:prod"}));
    EXPECT_EQ(notified->checks_failed, 1u);
    EXPECT_EQ(notified->findings.size(), 4u);
    ASSERT_TRUE(wait_background_idle(std::chrono::seconds(10)));
    EXPECT_EQ(metrics_runs->load(), 1);
}

TEST_F(AwsScan, RejectedCredentialsEndTheScanWithTheirSummary) {
    aws.set_error("ec2", "DescribeRegions", 401, "AuthFailure", "AWS was not able to validate the provided access credentials");
    ASSERT_TRUE(db::save_scan_results(*pool, {{"old-1", "AWS", "us-east-1", "EBS Volume", "old", 1.0, "DELETE"}}));

    ScanRequest request;
    request.selected_accounts = Names{"aws_local:dev", "aws_local:prod"};
    auto found = scan(request);
    ASSERT_FALSE(found.has_value());
    const std::string prefix =
        "No cloud data was collected due to connectivity or account configuration issues. Please verify "
        "credentials/network and try again. Attempted checks: 2, failed checks: 2. Credential validation failures: "
        "AWS (dev): AWS connection failed. Stage: ";
    EXPECT_TRUE(found.error().starts_with(prefix)) << found.error();
    EXPECT_NE(found.error().find(" | AWS (prod): AWS connection failed. Stage: "), std::string::npos);
    EXPECT_TRUE(found.error().ends_with(".")) << found.error();

    EXPECT_EQ(events.messages(), (Names{"Scanning AWS profile 'dev'...", "AWS dev: Validating credentials...",
                                        "AWS dev: Credential validation failed. Skipping account.",
                                        "Scanning AWS profile 'prod'...", "AWS prod: Validating credentials...",
                                        "AWS prod: Credential validation failed. Skipping account."}));
    const auto auth = audit("TELEMETRY");
    ASSERT_EQ(auth.size(), 2u);
    EXPECT_EQ(auth[0].target, "app_scan_auth_error");
    EXPECT_TRUE(auth[0].details->starts_with(R"({"account":"dev","error":"AWS connection failed. Stage: )"))
        << *auth[0].details;
    EXPECT_TRUE(auth[1].details->starts_with(R"({"account":"prod",)"));

    const auto scans = audit("SCAN");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_TRUE(scans[0].details->starts_with(
        "Scan failed: zero successful checks. attempted=2 succeeded=0 failed=2 credential_failures=[AWS (dev): "));
    EXPECT_TRUE(scans[0].details->ends_with(" accounts=[AWS (dev), AWS (prod)]")) << *scans[0].details;
    EXPECT_EQ(log_lines("scan failed: attempted=2 failed=2 credential_failures=[AWS (dev): ").size(), 1u);

    // Nothing of the success path: no history, old findings kept, no closing event, no completion telemetry.
    EXPECT_TRUE(db::get_scan_history(*pool)->empty());
    EXPECT_EQ(db::get_scan_results(*pool)->size(), 1u);
    EXPECT_TRUE(telemetry("app_scan_complete").empty());
}

TEST_F(AwsScan, EveryRuleOffStillValidatesAndSucceedsEmpty) {
    auto rules = db::get_account_rules_config(*pool, "aws_local:dev");
    ASSERT_TRUE(rules.has_value());
    for (const auto& row : *rules) rule_off("aws_local:dev", row["id"].get<std::string>());

    ScanRequest request;
    request.aws_profile = " dev ";
    auto found = scan(request);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(events.progress(), (std::vector<Progress>{{1, 3, "Scanning AWS profile 'dev'..."},
                                                        {2, 3, "AWS dev: Validating credentials..."},
                                                        {3, 3, "Scan complete. Preparing results..."}}));
    EXPECT_EQ(aws.calls().size(), 1u);  // DescribeRegions only
    EXPECT_EQ(audit("SCAN").at(0).details, "Scan completed. Found 0 items, $0.00 potential savings.");
    const auto complete = telemetry("app_scan_complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0]["providers"], nlohmann::json::array());
    EXPECT_EQ(complete[0]["count"], 0);
    const auto history = db::get_scan_history(*pool);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->front().results_json, "[]");
    EXPECT_EQ(telemetry("app_scan_performance").at(0)["selected_subset"], false);
}

TEST_F(AwsScan, RequestRegionAppliesToEveryProfileAndHandledFindingsAreDropped) {
    ASSERT_TRUE(db::mark_resource_handled(*pool, "vol-1", "AWS", std::nullopt));
    aws.set_reply("ec2", "DescribeVolumes",
                  FakeAws::volume_set({{"vol-1", 10, "gp3", {}}, {"vol-2", 20, "gp2", {}}}));
    rule_off("aws_local:prod", "aws_ebs_underutilized");

    ScanRequest request;
    request.selected_accounts = Names{"aws_local:prod"};
    request.aws_region = "  ap-south-1 ";
    auto found = scan(request);
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().id, "vol-2");
    EXPECT_EQ(found->front().region, "ap-south-1");
    for (const auto& call : aws.calls("ec2", "DescribeRegions")) EXPECT_EQ(call.region, "ap-south-1");
    // The handled finding is gone from the result and the history, not from the attribution.
    const auto row = db::get_scan_history(*pool)->front();
    EXPECT_EQ(row.resource_count, 1);
    EXPECT_EQ(extract_scan_meta_attribution(row.scan_meta).count("AWS|ap-south-1|EBS Volume|vol-1|DELETE"), 1u);
}

TEST_F(AwsScan, HistoryAndCurrentFindingsLandTogetherOrNotAtAll) {
    ASSERT_TRUE(db::save_scan_results(*pool, {{"old-1", "AWS", "us-east-1", "EBS Volume", "old", 1.0, "DELETE"}}));
    {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER refuse_findings BEFORE INSERT ON scanned_resources "
                "BEGIN SELECT RAISE(ABORT, 'disk is on fire'); END");
    }
    ScanRequest request;
    request.aws_profile = "dev";
    auto found = scan(request);
    ASSERT_FALSE(found.has_value());
    EXPECT_NE(found.error().find("disk is on fire"), std::string::npos) << found.error();
    EXPECT_TRUE(db::get_scan_history(*pool)->empty());
    const auto current = db::get_scan_results(*pool);
    ASSERT_EQ(current->size(), 1u);
    EXPECT_EQ(current->front().id, "old-1");
    EXPECT_TRUE(audit("SCAN").empty());
    EXPECT_EQ(events.progress().back().message, "AWS dev: Detecting EKS Requests/Limits Drift...");
}

}  // namespace
}  // namespace ovt::scan::test

namespace ovt::scan::test {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// The whole scan of one profile, every check kind with data, each kind's
// calls throttled once, the fake checking every signature and filter, and the
// process in a comma-decimal locale: the findings are those of a "C" run.
TEST_F(AwsScan, WholeScanUnderACommaDecimalLocaleWithThrottledReplies) {
    const testing::CommaDecimalLocale locale;
    if (!locale.active())
        GTEST_SKIP() << "no comma-decimal locale is installed (scripts/bootstrap generates de_DE.UTF-8)";

    using fakes::FakeInstance;
    aws.set_reply("ec2", "DescribeVolumes",
                  FakeAws::volume_set({{"vol-free", 10, "gp3", {}, "available"}, {"vol-used", 20, "gp2", {}, "in-use"}}));
    aws.set_reply("ec2", "DescribeInstances",
                  FakeAws::reservation_set({{FakeInstance{std::string("i-busy"), std::string("m5.large")},
                                             FakeInstance{std::string("i-idle"), std::string("t3.small")},
                                             FakeInstance{std::string("i-stopped"), std::string("t3.small"),
                                                          std::string("stopped")}}}));
    aws.set_metric("AWS/EC2", "CPUUtilization", "i-busy", {12.25, 55.5});
    aws.set_metric("AWS/EC2", "NetworkIn", "i-busy", {2.5e9});
    aws.set_metric("AWS/EC2", "CPUUtilization", "i-idle", {0.5});
    aws.set_metric("AWS/EC2", "NetworkIn", "i-idle", {1.2e5});
    aws.set_metric("AWS/EBS", "VolumeReadOps", "vol-used", {1500.5});
    aws.set_metric("AWS/EBS", "VolumeWriteOps", "vol-used", {99.5});
    aws.set_reply("ec2", "DescribeAddresses", "<addressesSet><item><publicIp>203.0.113.7</publicIp></item></addressesSet>");
    aws.set_reply("ec2", "DescribeNatGateways",
                  "<natGatewaySet><item><natGatewayId>nat-1</natGatewayId><state>available</state></item>"
                  "<item><natGatewayId>nat-gone</natGatewayId><state>deleted</state></item></natGatewaySet>");
    aws.set_metric("AWS/NATGateway", "BytesOutToDestination", "nat-1", {2.5e6});
    aws.set_reply("rds", "DescribeDBInstances",
                  "<DBInstances><member><DBInstanceIdentifier>db-busy</DBInstanceIdentifier><DBInstanceStatus>"
                  "available</DBInstanceStatus><DBInstanceClass>db.m5.large</DBInstanceClass><AllocatedStorage>50"
                  "</AllocatedStorage></member></DBInstances>");
    aws.set_metric("AWS/RDS", "DatabaseConnections", "db-busy", {3.5});
    aws.set_buckets({fakes::FakeBucket{"logs-bucket", "us-east-1", "", 5, std::nullopt}});
    aws.set_metric("AWS/S3", "BucketSizeBytes", {{"BucketName", "logs-bucket"}, {"StorageType", "StandardStorage"}},
                   {2.5 * kGiB});
    aws.set_log_groups({{"/app/quiet", static_cast<long long>(6.5 * kGiB)}});
    for (const auto& [service, action] : std::vector<std::pair<std::string, std::string>>{
             {"ec2", "DescribeRegions"},      {"ec2", "DescribeVolumes"},         {"ec2", "DescribeAddresses"},
             {"ec2", "DescribeSnapshots"},    {"ec2", "DescribeInstances"},       {"ec2", "DescribeNatGateways"},
             {"ec2", "DescribeImages"},       {"ec2", "DescribeNetworkInterfaces"}, {"elasticloadbalancing", "DescribeLoadBalancers"},
             {"rds", "DescribeDBInstances"},  {"monitoring", "GetMetricStatistics"}, {"s3", "ListBuckets"},
             {"s3", "ListObjectsV2"},         {"s3", "GetBucketLifecycleConfiguration"}, {"logs", "DescribeLogGroups"}})
        aws.throttle(service, action);

    ScanRequest request;
    request.aws_profile = "dev";
    auto found = scan(request);
    ASSERT_TRUE(found.has_value()) << found.error();

    std::map<std::string, std::string> details;
    for (const auto& f : *found) details[f.resource_type + " " + f.id] = f.details;
    EXPECT_EQ(details, (std::map<std::string, std::string>{
                           {"EBS Volume vol-free", "10 GB (gp3)"},
                           {"Elastic IP 203.0.113.7", "Unattached"},
                           {"EC2 Instance i-idle", "Violates Custom Policy (CPU: 0.5%, NetIn: 0.1MB)"},  // the seeded policy
                           {"NAT Gateway nat-1", "Idle Traffic (Max 2.50 MB)"},
                           {"S3 Bucket logs-bucket",
                            "No lifecycle policy configured for non-empty bucket (2.5 GB estimated). Suggest moving "
                            "cold data to cheaper tiers."},
                           {"CloudWatch Log Group /app/quiet",
                            "No ingest in last 7 days, stored 6.50 GB. Consider retention/purge."},
                       }));
    const auto meta = nlohmann::json::parse(*db::get_scan_history(*pool)->front().scan_meta);
    EXPECT_EQ(meta["scan_checks_attempted"], 20);
    EXPECT_EQ(meta["scan_checks_failed"], 0);
    EXPECT_EQ(log_lines("scan rule failed: "), Names{});
    // Each kind was answered on its second attempt.
    EXPECT_EQ(aws.calls("ec2", "DescribeRegions").size(), 2u);
    EXPECT_EQ(aws.calls("logs", "DescribeLogGroups").size(), 2u);
    // Numbers written under the locale read back in the "C" form.
    const auto rows = db::get_scan_history(*pool);
    EXPECT_NE(rows->front().results_json.find("\"estimated_monthly_cost\":3.6"), std::string::npos)
        << rows->front().results_json;
}

// One profile whose single sign-on cache cannot be read fails with a clear
// text; the next profile is scanned and the scan is recorded.
TEST_F(AwsScan, MalformedSsoCacheFailsOnlyItsProfile) {
    testing::write_file(home.path() / ".aws" / "config",
                        "[profile broken]\nsso_session = corp\nsso_account_id = 1\nsso_role_name = R\nregion = us-east-1\n"
                        "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n"
                        "[profile dev]\nregion = us-east-1\n");
    testing::write_file(home.path() / ".aws" / "sso" / "cache" / (crypto::hex(crypto::sha1("corp")) + ".json"),
                        R"({"accessToken":"t","expiresAt":1750003600})");
    ScanRequest request;
    request.selected_accounts = Names{"aws_local:broken", "aws_local:dev"};
    auto found = scan(request);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->size(), 1u);  // dev's unattached volume
    const auto meta = nlohmann::json::parse(*db::get_scan_history(*pool)->front().scan_meta);
    EXPECT_EQ(meta["scan_checks_failed"], 1);
    const auto auth = telemetry("app_scan_auth_error");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(auth[0]["account"], "broken");
    EXPECT_EQ(auth[0]["error"],
              "failed to construct request: the cached single sign-on token has no readable expiresAt time; run \"aws "
              "sso login\"");
    EXPECT_EQ(audit("SCAN").size(), 1u);
}

}  // namespace
}  // namespace ovt::scan::test
