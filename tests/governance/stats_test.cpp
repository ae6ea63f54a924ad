// Governance statistics over fixture histories, and the demo history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "governance/stats.hpp"
#include "json/record.hpp"
#include "model/finding_json.hpp"
#include "platform/clock.hpp"

namespace ovt {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;       // 2023-11-14 22:13:20 UTC
constexpr std::int64_t kToday = 1'699'920'000;     // 2023-11-14 00:00:00 UTC
constexpr std::int64_t kDay = 86'400;

// Rows default to status "completed" and no scan meta.
db::ScanHistoryItem row(std::int64_t at, std::string results, std::optional<std::string> meta = std::nullopt,
                        std::string status = "completed") {
    db::ScanHistoryItem r;
    r.scanned_at = at;
    r.status = std::move(status);
    r.results_json = std::move(results);
    r.scan_meta = std::move(meta);
    return r;
}

// Each finding gets an id "r0", "r1" and so on, region "x" and type "EBS Volume"; only provider
// and cost vary.
std::string findings(std::initializer_list<std::pair<const char*, double>> items) {
    nlohmann::json list = nlohmann::json::array();
    int n = 0;
    for (const auto& [provider, cost] : items)
        list.push_back({{"id", "r" + std::to_string(n++)}, {"provider", provider}, {"region", "x"},
                        {"resource_type", "EBS Volume"}, {"details", "d"}, {"estimated_monthly_cost", cost}});
    return list.dump();
}

// The status also serves as resource id so records stay distinct.
db::FindingLifecycleRecord lifecycle(std::string status, std::optional<std::int64_t> due,
                                     std::optional<std::string> reason = std::nullopt) {
    db::FindingLifecycleRecord r;
    r.resource_id = status;
    r.status = std::move(status);
    r.due_at = due;
    r.reopen_reason = std::move(reason);
    return r;
}

class GovernanceStats : public ::testing::Test {
protected:
    // The fake clock fixes "now" at kNow, so generated_at and the window's day boundaries are the
    // same in every test.
    platform::ScopedFakeClock clock_{kNow};
};

TEST_F(GovernanceStats, EmptyInputsGiveAZeroedWindowAndTheSevenCategories) {
    // With no window given the window is 30 days, ending at the start of the current UTC day and
    // starting 29 days before it, so there are 30 daily rows.
    const auto stats = compute_governance_stats({}, {}, std::nullopt);
    EXPECT_EQ(stats.generated_at, kNow);
    EXPECT_EQ(stats.window_days, 30);
    EXPECT_EQ(stats.window_end_ts, kToday);
    EXPECT_EQ(stats.window_start_ts, kToday - 29 * kDay);
    ASSERT_EQ(stats.daily.size(), 30u);
    EXPECT_EQ(stats.daily.front().day_ts, kToday - 29 * kDay);
    EXPECT_EQ(stats.daily.back().day_label, "11-14");
    EXPECT_EQ(stats.daily.back().day_date, "2023-11-14");
    EXPECT_EQ(stats.scorecard, GovernanceScorecard{});
    EXPECT_TRUE(stats.providers.empty());
    EXPECT_TRUE(stats.accounts.empty());
    EXPECT_EQ(stats.error_taxonomy.taxonomy_version, "v1");
    ASSERT_EQ(stats.error_taxonomy.categories.size(), 7u);
    EXPECT_EQ(stats.error_taxonomy.categories[0], (GovernanceErrorCategoryRow{"auth", "Authentication / Authorization", 0, 0.0}));
    // With no scans, last_scan_at serialises as null rather than zero.
    EXPECT_EQ(json::write_text(stats).find(R"("last_scan_at":null)") != std::string::npos, true);

    // Windows are held to 7..90 days, and the daily rows follow the held value.
    for (auto [given, clamped] : std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>>{
             {3, 7}, {365, 90}, {-5, 7}, {45, 45}, {std::nullopt, 30}}) {
        const auto s = compute_governance_stats({}, {}, given);
        EXPECT_EQ(s.window_days, clamped);
        EXPECT_EQ(s.daily.size(), static_cast<std::size_t>(clamped));
    }
}

TEST_F(GovernanceStats, TheWindowHoldsWholeUtcDaysOfAnyStatus) {
    const std::int64_t start = kToday - 6 * kDay;
    // A 7-day window keeps `start` itself but drops `start - 1` and the next day; the "success"
    // row still counts, so any status is taken.
    auto stats = compute_governance_stats({row(start - 1, findings({{"aws", 1}})), row(start, findings({{"aws", 2}})),
                                           row(kToday + kDay, findings({{"aws", 4}})),
                                           row(kToday + 100, findings({{"aws", 8}, {"aws", 0}}), std::nullopt, "success")},
                                          {}, 7);
    EXPECT_EQ(stats.scorecard.scan_runs, 2u);
    EXPECT_EQ(stats.scorecard.findings, 3u);
    // 2 + 8 + 0 = 10. The zero-cost finding counts toward findings (3) but adds nothing to
    // savings.
    EXPECT_EQ(stats.scorecard.identified_savings, 10.0);
    EXPECT_EQ(stats.scorecard.last_scan_at, kToday + 100);
    EXPECT_EQ(stats.daily.front().savings, 2.0);
    EXPECT_EQ(stats.daily.back().findings, 2u);
}

TEST_F(GovernanceStats, AFixtureHistoryFillsScorecardRowsAndTaxonomy) {
    // The rows exercise malformed input: negative costs, fractional or negative check counts,
    // duplicate or padded accounts, a non-string account, meta that is not JSON, and results that
    // are not a list.
    const std::vector<db::ScanHistoryItem> history{
        row(kToday + 10, findings({{"aws", -5}, {"AWS (us-east-1)", 0}, {"aws", 10}}),
            R"({"scan_checks_attempted": 10, "scan_checks_succeeded": 5, "scan_checks_failed": 5,
                "scan_error_buckets": {"auth": 2, "network": 1},
                "scanned_accounts": ["aws:dev", " aws:dev ", "   ", "azure:prod", 7]})"),
        row(kToday - kDay, findings({{"gcp", 0}}),
            R"({"scan_checks_attempted": 4.6, "scan_checks_succeeded": -3, "scan_checks_failed": 1,
                "scan_error_buckets": {"auth": 3}, "scanned_accounts": ["aws:dev"]})"),
        row(kToday - 2 * kDay, findings({{"azure", 1234.565}}), "not json"),
        row(kToday - 3 * kDay, "not a list", R"({"scanned_accounts": ["aws:dev", "gcp:data"]})"),
        row(kToday - 3 * kDay + 5, findings({{"Digital_Ocean", 3}, {"tencent cloud", 3}})),
    };
    const auto stats = compute_governance_stats(history, {}, std::nullopt);
    const auto& card = stats.scorecard;
    // The "not a list" row still counts as a run. Runs with savings above zero (the first, third
    // and fifth) give 3 of 5, that is 60%.
    EXPECT_EQ(card.scan_runs, 5u);
    EXPECT_EQ(card.findings, 7u);
    EXPECT_EQ(card.positive_scan_runs, 3u);
    EXPECT_EQ(card.positive_scan_rate_pct, 60.0);
    // 10 + 1234.565 + 6 = 1250.565, shown as 1250.57. The -5 cost is left out, so the first row
    // adds 10, not 5.
    EXPECT_EQ(card.identified_savings, 1250.57);
    EXPECT_EQ(card.avg_findings_per_scan, 1.4);
    // 4.6 attempted rounds to 5 (10 + 5 = 15), and -3 succeeded counts as 0, so 5 of 15 gives
    // 33.3%.
    EXPECT_EQ(card.scan_checks_attempted, 15);
    EXPECT_EQ(card.scan_checks_succeeded, 5);
    EXPECT_EQ(card.scan_checks_failed, 6);
    EXPECT_EQ(card.scan_check_success_rate_pct, 33.3);
    // " aws:dev " merges with "aws:dev" once trimmed, while the blank entry and the number 7 are
    // dropped, leaving aws:dev, azure:prod and gcp:data.
    EXPECT_EQ(card.active_accounts, 3u);
    EXPECT_EQ(card.active_providers, 5u);

    // Savings of 1234.565 show as 1234.57, CO2e from the unrounded amount.
    ASSERT_EQ(stats.providers.size(), 5u);
    // The expected CO2e is 0.42 times the savings in both rows (10 to 4.2). The last field counts
    // findings with a positive cost: AWS has 3 findings but only the 10.0 one counts.
    EXPECT_EQ(stats.providers[0], (GovernanceProviderRow{"Azure", 1, 1, 1234.57, 518.52, 1}));
    EXPECT_EQ(stats.providers[1], (GovernanceProviderRow{"AWS", 1, 3, 10.0, 4.2, 1}));
    // Equal savings and findings: by label.
    EXPECT_EQ(stats.providers[2].provider, "Digital Ocean");
    EXPECT_EQ(stats.providers[3].provider, "Tencent Cloud");
    // The zero-savings GCP provider sorts last.
    EXPECT_EQ(stats.providers[4], (GovernanceProviderRow{"GCP", 1, 1, 0.0, 0.0, 0}));

    ASSERT_EQ(stats.accounts.size(), 3u);
    // aws:dev appears in 3 of the 5 runs (60%), including the run whose results are not a list.
    EXPECT_EQ(stats.accounts[0], (GovernanceAccountRow{"aws:dev", 3, 60.0}));
    EXPECT_EQ(stats.accounts[1], (GovernanceAccountRow{"azure:prod", 1, 20.0}));
    EXPECT_EQ(stats.accounts[2].account, "gcp:data");

    // failed 5 over buckets auth 2 + network 1 adds 2 to "unknown"; failed 1
    // with auth 3 keeps auth 3.
    const auto& tax = stats.error_taxonomy;
    EXPECT_EQ(tax.total_failed_checks, 6);
    // auth adds 2 and 3, giving 5 of 6 failed checks, which is 83.3%. Each percentage is taken
    // over the total of failed checks, so together they can pass 100.
    EXPECT_EQ(tax.categories[0], (GovernanceErrorCategoryRow{"auth", "Authentication / Authorization", 5, 83.3}));
    EXPECT_EQ(tax.categories[1].count, 1);
    EXPECT_EQ(tax.categories[6], (GovernanceErrorCategoryRow{"unknown", "Unknown", 2, 33.3}));

    // The last daily row is the current UTC day. Only the first history row falls in it, and its 5
    // of 10 checks give 50%.
    const auto& today = stats.daily.back();
    EXPECT_EQ(today.scan_runs, 1u);
    EXPECT_EQ(today.savings, 10.0);
    EXPECT_EQ(today.check_success_rate_pct, 50.0);
    // Index 26 is three days before today, which holds the two rows stamped there.
    EXPECT_EQ(stats.daily[26].scan_runs, 2u);

    // The trend of a shorter window leaves the older rows out.
    const auto week = compute_governance_stats(history, {}, 1);
    // A requested window of 1 is raised to 7. All five rows lie within the last four days, so the
    // scorecard still counts five runs.
    EXPECT_EQ(week.window_days, 7);
    EXPECT_EQ(week.scorecard.scan_runs, 5u);
}

TEST_F(GovernanceStats, LifecycleHygiene) {
    // Only "detected" is both open and past due; the closed record is past due but not counted,
    // and the in-progress one is due later.
    const auto stats = compute_governance_stats(
        {}, {lifecycle("detected", kNow - 1), lifecycle("closed", kNow - 1), lifecycle("in_progress", kNow + 60, "  "),
             lifecycle("Assigned", std::nullopt, "moved back")},
        std::nullopt);
    const auto& c = stats.scorecard;
    EXPECT_EQ(c.lifecycle_total, 4);
    // "Assigned" with a capital letter counts as open but not as assigned.
    EXPECT_EQ(c.lifecycle_open, 3);
    EXPECT_EQ(c.lifecycle_closed, 1);
    EXPECT_EQ(c.lifecycle_in_progress, 1);
    EXPECT_EQ(c.lifecycle_assigned, 0);
    EXPECT_EQ(c.overdue_open, 1);
    // Only the reopen reason "moved back" counts; a whitespace-only reason does not.
    EXPECT_EQ(c.reopened_open, 1);
    // Closure is 1 of all 4 records; overdue is 1 of the 3 open ones, which is 33.3%.
    EXPECT_EQ(c.closure_rate_pct, 25.0);
    EXPECT_EQ(c.overdue_rate_pct, 33.3);
}

// Thirteen findings cycle through four providers with costs 10, 20 up to 120, and the thirteenth
// costs 0.
std::vector<models::WastedResource> demo_findings() {
    std::vector<models::WastedResource> out;
    const char* providers[] = {"AWS", "Azure", "GCP", "DigitalOcean"};
    for (int i = 0; i < 13; ++i)
        out.push_back({"demo-" + std::to_string(i), providers[i % 4], "us-east-1", "EBS Volume", "idle",
                       i == 12 ? 0.0 : 10.0 * (i + 1), "DELETE"});
    return out;
}

TEST_F(GovernanceStats, DemoHistoryIsDeterministicPerWindow) {
    // The history is built from the window, the given "now" and the findings, so these figures are
    // fixed for kNow.
    const auto week = governance_helpers::generate_demo_governance_history(7, kNow, demo_findings());
    ASSERT_EQ(week.size(), 7u);
    std::int64_t failed = 0;
    for (const auto& r : week) failed += nlohmann::json::parse(*r.scan_meta)["scan_checks_failed"].get<std::int64_t>();
    EXPECT_EQ(failed, 4);
    EXPECT_EQ(week[0].id, 1);
    EXPECT_EQ(week[0].status, "success");
    // 118 800 seconds is one day and nine hours, so the first run is at 09:00 UTC on the first day
    // of the 7-day window; the next one comes an hour later.
    EXPECT_EQ(week[0].scanned_at, kToday - 7 * kDay + 118'800);
    EXPECT_EQ(week[1].scanned_at, week[0].scanned_at + 3'600);

    // Key 0: two accounts, 3 of 16 failed, 6 findings.
    const auto meta0 = nlohmann::json::parse(*week[0].scan_meta);
    EXPECT_EQ(meta0["scanned_accounts"], nlohmann::json::parse(R"(["aws-prod-main","aws-shared-services"])"));
    EXPECT_EQ(meta0["scan_checks_attempted"], 16);
    EXPECT_EQ(meta0["scan_error_buckets"], nlohmann::json::parse(R"({"auth":1,"network":1,"timeout":1})"));
    EXPECT_EQ(meta0["duration_ms"], 18'000);
    EXPECT_EQ(week[0].resource_count, 6);
    // Key 0, finding 0: factor 0.92 + 0.04 * (0 - 3) = 0.80.
    const auto costs0 = json::read_text<std::vector<models::WastedResource>>(week[0].results_json).value();
    // Finding 0 costs 10, and 10 times 0.80 gives 8.0.
    EXPECT_EQ(costs0[0].estimated_monthly_cost, 8.0);
    // Key 1: three accounts from "aws-shared-services", nothing failed, 7 findings.
    const auto meta1 = nlohmann::json::parse(*week[1].scan_meta);
    EXPECT_EQ(meta1["scanned_accounts"][0], "aws-shared-services");
    EXPECT_EQ(meta1["scanned_accounts"].size(), 3u);
    EXPECT_EQ(meta1["scan_error_buckets"], nlohmann::json::object());
    EXPECT_EQ(week[1].resource_count, 7);
    // Key 7 (day 1): the last three accounts.
    EXPECT_EQ(nlohmann::json::parse(*week[2].scan_meta)["scanned_accounts"],
              nlohmann::json::parse(R"(["azure-finance","gcp-analytics","do-edge"])"));

    // A 90-day window yields 83 rows; no window behaves like 30 days and yields 28.
    EXPECT_EQ(governance_helpers::generate_demo_governance_history(90, kNow, demo_findings()).size(), 83u);
    const auto month = governance_helpers::generate_demo_governance_history(std::nullopt, kNow, demo_findings());
    ASSERT_EQ(month.size(), 28u);
    // Moving "now" 60 seconds within the same day leaves the history unchanged.
    EXPECT_EQ(month, governance_helpers::generate_demo_governance_history(30, kNow + 60, demo_findings()));

    const auto stats = compute_governance_stats(month, {}, std::nullopt);
    // Across the default window the demo fails 20 of 451 checks, and only auth, network and
    // timeout receive failures.
    EXPECT_EQ(stats.scorecard.scan_checks_failed, 20);
    EXPECT_EQ(stats.scorecard.scan_checks_attempted, 451);
    EXPECT_LE(stats.accounts.size(), 5u);
    for (const auto& c : stats.error_taxonomy.categories) {
        const bool demo_category = c.category == "auth" || c.category == "network" || c.category == "timeout";
        EXPECT_EQ(c.count == 0, !demo_category) << c.category;
    }
}

}  // namespace
}  // namespace ovt
