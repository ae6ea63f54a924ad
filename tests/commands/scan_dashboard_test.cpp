// The scan command with its progress events, and the dashboard, resource
// metrics and monitor snapshot commands, from the store and in demo mode.
#include "commands/dashboard.hpp"
#include "fakes/aws_fake.hpp"
#include "fixture.hpp"
#include "platform/clock.hpp"
#include "scan/hooks.hpp"
#include "store/findings.hpp"
#include "store/metrics.hpp"

namespace ovt::commands::test {
namespace {

using fakes::FakeAws;

// Starts from every key run_scan requires, each at null or false, and merges extra's entries over
// them. For example, scan_args({{"awsProfile", "dev"}}) changes only awsProfile; a non-object
// extra is ignored.
Json scan_args(Json extra = Json::object()) {
    Json args{{"awsProfile", nullptr},        {"awsRegion", nullptr},        {"selectedAccounts", nullptr},
              {"demoMode", false},           {"includeKubernetes", false}, {"kubeconfigPath", nullptr},
              {"kubeContext", nullptr},      {"includeAiRuntime", false}};
    if (extra.is_object()) args.update(extra);
    return args;
}

// HOME points at a temporary directory, so any AWS credential files a scan reads are the ones a
// test writes there.
class ScanCommand : public CommandsTest {
protected:
    void TearDown() override {
        // Waits up to 30 seconds for background scan work to finish, then clears the demo findings
        // hook, so neither carries into the next test.
        EXPECT_TRUE(scan::wait_background_idle(std::chrono::seconds(30)));
        scan::set_demo_findings(nullptr);
    }
    testing::TempDir home;
    // Must follow home: members initialize in declaration order and this one reads home's path.
    testing::ScopedEnv home_env{"HOME", home.path().string()};
};

// A local profile scan: profile dev's key is known to FakeAws, whose DescribeVolumes reply holds
// one volume, vol-1.
TEST_F(ScanCommand, ALocalProfileScanSendsItsProgressToTheWindow) {
    testing::write_file(home.path() / ".aws" / "credentials",
                        "[dev]\naws_access_key_id = AKIDDEV\naws_secret_access_key = secret-dev\n");
    testing::write_file(home.path() / ".aws" / "config", "[profile dev]\nregion = us-east-1\n");
    FakeAws aws;
    aws.add_key("AKIDDEV", "secret-dev");
    aws.set_reply("ec2", "DescribeVolumes", FakeAws::volume_set({{"vol-1", 10, "gp3", {}}}));
    // Sends AWS calls that honour this variable to the fake server.
    const testing::ScopedEnv endpoint{"AWS_ENDPOINT_URL", aws.base_url()};

    const Json found = ok("run_scan", scan_args({{"awsProfile", "dev"}}));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0]["id"], "vol-1");
    // The findings are persisted: they read back as results and add one history entry.
    EXPECT_EQ(ok("get_scan_results").at(0), found[0]);
    EXPECT_EQ(ok("get_scan_history").size(), 1u);

    // Collects the current field of each scan-progress event; there must be more than two, each
    // strictly above the last.
    std::vector<std::uint64_t> steps;
    for (const auto& event : host.events())
        if (event.name == "scan-progress") steps.push_back(event.payload["current"]);
    ASSERT_GT(steps.size(), 2u);
    for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i], steps[i - 1]);
}

TEST_F(ScanCommand, ScanArgumentsAndEngineErrors) {
    Json without_demo = scan_args();
    without_demo.erase("demoMode");
    // demoMode is required; removing it is refused at argument parsing.
    EXPECT_EQ(refused("run_scan", without_demo),
              "invalid args `demoMode` for command `run_scan`: command run_scan missing required key demoMode");
    // selectedAccounts must be an array or null, not a string, and neither refusal writes a SCAN
    // audit row.
    EXPECT_TRUE(refused("run_scan", scan_args({{"selectedAccounts", "all"}})).starts_with("invalid args `selectedAccounts` "));
    EXPECT_TRUE(audit("SCAN").empty());

    // Nothing selected and no profile: the scan's own sentence.
    EXPECT_EQ(refused("run_scan", scan_args({{"selectedAccounts", Json::array()}})),
              "No active checks were executed for the selected accounts. Please enable rules and verify account "
              "configuration.");

    const Json demo{{"id", "demo-1"},         {"provider", "AWS"},           {"region", "us-east-1"},
                    {"resource_type", "EBS Volume"}, {"details", "demo"}, {"estimated_monthly_cost", 9.5},
                    {"action_type", "DELETE"}};
    // Demo mode returns exactly what the demo findings source produces, serialized with the field
    // names above.
    scan::set_demo_findings([] { return std::vector<models::WastedResource>{{"demo-1", "AWS", "us-east-1", "EBS Volume", "demo", 9.5, "DELETE"}}; });
    EXPECT_EQ(ok("run_scan", scan_args({{"demoMode", true}})), Json::array({demo}));
    EXPECT_TRUE(host.dispatcher.is_registered("collect_metrics"));
    EXPECT_TRUE(host.dispatcher.is_registered("confirm_cleanup"));
}

// Runs on a fake clock and clears both demo sources afterwards, so a replaced source does not
// reach other tests.
class Dashboard : public CommandsTest {
protected:
    void TearDown() override {
        set_demo_stats_source(nullptr);
        set_demo_metrics_source(nullptr);
    }
    // Saves one EC2 metric per value, with ids i-0, i-1 and so on, source cloudwatch and account
    // aws_local:dev; a nullopt is a sample with no CPU reading. Samples take the fake clock's
    // current time.
    void collect(std::vector<std::optional<double>> cpus) {
        std::vector<db::MetricSample> samples;
        for (std::size_t i = 0; i < cpus.size(); ++i) {
            models::ResourceMetric m{fmt::format("i-{}", i), "AWS", "us-east-1", "EC2", std::nullopt, "running", cpus[i],
                                     std::nullopt, std::nullopt};
            samples.push_back({m, std::string("cloudwatch"), std::string("aws_local:dev")});
        }
        ASSERT_TRUE(db::save_resource_metrics(*pool, samples));
    }
    // The fake clock starts at 1'700'000'000 seconds; advance_seconds and set_unix move it.
    platform::ScopedFakeClock clock{1'700'000'000};
};

TEST_F(Dashboard, StatsFromTheStoreAndFromDemoData) {
    ASSERT_TRUE(db::save_scan_results(*pool, {{"a", "AWS", "r", "EBS Volume", "d", 10.0, "DELETE"},
                                              {"b", "AWS", "r", "EBS Volume", "d", 5.5, "DELETE"}}));
    ASSERT_TRUE(db::record_cleanup(*pool, "a", "EBS Volume", 10.0));
    // Cleanups 60 seconds apart, so history holds cumulative savings: 10.0 at the start, then 10.0
    // + 5.0 = 15.0 sixty seconds later.
    clock->advance_seconds(60);
    ASSERT_TRUE(db::record_cleanup(*pool, "b", "EBS Volume", 5.0));
    const auto stats = host.call_ordered("get_dashboard_stats", {{"demoMode", false}});
    ASSERT_TRUE(stats.has_value()) << stats.error();
    EXPECT_EQ(members(*stats), (Names{"total_savings", "wasted_resource_count", "cleanup_count", "history"}));
    EXPECT_EQ(Json::parse(stats->dump()),
              (Json{{"total_savings", 0.0},
                    {"wasted_resource_count", 0},
                    {"cleanup_count", 2},
                    {"history", {{1'700'000'000, 10.0}, {1'700'000'060, 15.0}}}}));

    // Demo stats need no store; the default demo source reports at least one wasted resource.
    auto default_demo = unreachable.call("get_dashboard_stats", {{"demoMode", true}});
    ASSERT_TRUE(default_demo.has_value()) << default_demo.error();
    EXPECT_GT((*default_demo)["wasted_resource_count"].get<std::int64_t>(), 0);
    set_demo_stats_source([] { return db::DashboardStats{1611.75, 13, 15, {{1, 120.0}}}; });
    EXPECT_EQ(*unreachable.call("get_dashboard_stats", {{"demoMode", true}}),
              (Json{{"total_savings", 1611.75}, {"wasted_resource_count", 13}, {"cleanup_count", 15}, {"history", {{1, 120.0}}}}));
    EXPECT_TRUE(refused("get_dashboard_stats").starts_with("invalid args `demoMode` "));
}

TEST_F(Dashboard, ResourceMetrics) {
    EXPECT_TRUE(ok("get_resource_metrics", {{"demoMode", false}}).empty());
    collect({5.0, std::nullopt, 90.0});
    // Rows come highest CPU first with a missing reading last: values 5, none, 90 list as 90, 5,
    // none.
    const Json rows = ok("get_resource_metrics", {{"demoMode", false}});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["cpu_utilization"], 90.0);
    EXPECT_EQ(rows[2]["cpu_utilization"], nullptr);
    EXPECT_EQ(rows[0]["account_id"], "aws_local:dev");
    EXPECT_EQ(members(host.call_ordered("get_resource_metrics", {{"demoMode", false}})->at(0)),
              (Names{"id", "provider", "region", "resource_type", "name", "status", "cpu_utilization", "network_in_mb",
                     "connections", "updated_at", "source", "account_id"}));

    set_demo_metrics_source([] {
        return std::vector<models::ResourceMetric>{{"d-1", "AWS", "us-east-1", "EC2", "web", "running", 1.0, 2.0, 3}};
    });
    // The command fills updated_at from the clock, source as demo and account_id as null; the rest
    // comes from the demo source.
    const Json demo = *unreachable.call("get_resource_metrics", {{"demoMode", true}});
    EXPECT_EQ(demo, Json::array({{{"id", "d-1"}, {"provider", "AWS"}, {"region", "us-east-1"}, {"resource_type", "EC2"},
                                  {"name", "web"}, {"status", "running"}, {"cpu_utilization", 1.0}, {"network_in_mb", 2.0},
                                  {"connections", 3}, {"updated_at", 1'700'000'000}, {"source", "demo"},
                                  {"account_id", nullptr}}}));
}

// Window queries return one row per 3-hour bucket, stamped with the bucket start; the bucket
// holding t - 3600 and t reports the counts of the t collection.
TEST_F(Dashboard, MonitorSnapshotsFromTheStore) {
    EXPECT_TRUE(ok("get_monitor_snapshots", {{"demoMode", false}, {"windowDays", 7}}).empty());
    // Collections at t-2 days (CPU 2, 80, none), then t-1 h and t (idle 1 and 2) within one 3-hour bucket.
    const std::int64_t t = 1'700'000'000 / 10'800 * 10'800 + 7'200;
    // t sits 7200 seconds into a 3-hour bucket, so t - 3600 falls in the same bucket, which starts
    // at t - 7200.
    clock->set_unix(t - 2 * 86'400);
    // At t - 2 days none of 2.0, 80.0 or none counts as idle or high load; at t, 1.0 and 0.5 are
    // idle and 90.0 is high load.
    collect({2.0, 80.0, std::nullopt});
    clock->set_unix(t - 3'600);
    collect({1.0, 50.0});
    clock->set_unix(t);
    collect({1.0, 0.5, 90.0});

    using Snaps = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>>;
    auto snapshots = [&](Json window) {
        Snaps out;
        for (const auto& s : ok("get_monitor_snapshots", {{"demoMode", false}, {"windowDays", window}}))
            out.emplace_back(s["collected_at"], s["total_resources"], s["idle_resources"], s["high_load_resources"]);
        return out;
    };
    const std::int64_t bucket = t / 10'800 * 10'800;
    const std::int64_t old_bucket = (t - 2 * 86'400) / 10'800 * 10'800;
    // A 7-day window reaches the t - 2 days bucket; a 1-day window does not.
    EXPECT_EQ(snapshots(7), (Snaps{{old_bucket, 3, 0, 0}, {bucket, 3, 2, 1}}));
    EXPECT_EQ(snapshots(0), (Snaps{{bucket, 3, 2, 1}}));  // a window below 1 is one day
    EXPECT_EQ(snapshots(-5), snapshots(1));
    // With no window the raw collections come back at their exact times, one row each.
    EXPECT_EQ(snapshots(nullptr), (Snaps{{t - 2 * 86'400, 3, 0, 0}, {t - 3'600, 2, 1, 0}, {t, 3, 2, 1}}));
    EXPECT_TRUE(refused("get_monitor_snapshots", {{"demoMode", false}, {"windowDays", 1.5}})
                    .starts_with("invalid args `windowDays` "));
}

// With no window the demo series has 24 points ending at now, the first at now - 6'900, so 23
// intervals span 6'900 seconds.
TEST(DemoMonitor, SeriesShapes) {
    const std::int64_t now = 1'700'000'000;
    const auto plain = demo_monitor_snapshots(now, std::nullopt);
    ASSERT_EQ(plain.size(), 24u);
    EXPECT_EQ(plain.back(), (db::MonitorSnapshot{now, 11, 2, 2}));
    EXPECT_EQ(plain.front().collected_at, now - 6'900);

    struct Case {
        std::int64_t window;
        std::size_t points;
        std::int64_t step;
    };
    // The tested windows -4, 0 and 7 give 56 points 3 hours apart, 8 and 30 give 72 points 12
    // hours apart, and 31 and 365 give 90 points a day apart.
    for (const auto& c : std::vector<Case>{{-4, 56, 10'800}, {0, 56, 10'800}, {7, 56, 10'800}, {8, 72, 43'200},
                                           {30, 72, 43'200}, {31, 90, 86'400}, {365, 90, 86'400}}) {
        SCOPED_TRACE(c.window);
        const auto series = demo_monitor_snapshots(now, c.window);
        ASSERT_EQ(series.size(), c.points);
        EXPECT_EQ(series.back().collected_at, now);
        EXPECT_EQ(series[series.size() - 2].collected_at, now - c.step);
    }
    const auto week = demo_monitor_snapshots(now, 7);
    EXPECT_EQ(week.back(), (db::MonitorSnapshot{now, 20, 2, 4}));
    EXPECT_EQ(week[week.size() - 2], (db::MonitorSnapshot{now - 10'800, 20, 3, 1}));
}

// Demo snapshots come back through unreachable, while the non-demo form fails there; a null window
// gives the 24-point series.
TEST_F(Dashboard, DemoSnapshotsNeedNoStore) {
    const Json series = *unreachable.call("get_monitor_snapshots", {{"demoMode", true}, {"windowDays", nullptr}});
    ASSERT_EQ(series.size(), 24u);
    EXPECT_EQ(series.back(), (Json{{"collected_at", 1'700'000'000}, {"total_resources", 11}, {"idle_resources", 2},
                                   {"high_load_resources", 2}}));
    EXPECT_EQ(unreachable.call("get_monitor_snapshots", {{"demoMode", true}, {"windowDays", 365}})->size(), 90u);
    EXPECT_FALSE(unreachable.call("get_monitor_snapshots", {{"demoMode", false}}).has_value());
}

}  // namespace
}  // namespace ovt::commands::test
