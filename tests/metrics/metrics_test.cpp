// Monitoring rows and one whole collection with a scripted connection test
// and a registered live step.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <thread>

#include "metrics/collect.hpp"
#include "providers/live_ops.hpp"
#include "scan/scan_fixture.hpp"
#include "store/accounts.hpp"
#include "store/metrics.hpp"

namespace ovt::scan::test {
namespace {

using models::WastedResource;

db::MonitorMetric row(std::string id, std::string provider, std::optional<std::string> account) {
    db::MonitorMetric m;
    m.id = std::move(id);
    m.provider = std::move(provider);
    m.account_id = std::move(account);
    return m;
}

TEST(MonitorRows, RepeatedIdsAreNumberedPerProviderAndAccount) {
    metrics::UsedKeys used;
    metrics::Rows rows;
    for (auto m : {row("x", "AWS", "a"), row("x", "AWS", "a"), row("x#2", "AWS", "a"), row("x", "AWS", "b"),
                   row("x", "Digital Ocean", ""), row("x", "digital-ocean", std::nullopt), row("x", "AWS", "a")})
        metrics::push_monitor_metric(m, used, rows);
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"x", "x#2", "x#2#2", "x", "x", "x#2", "x#3"}));

    for (auto [action, status] : std::vector<std::pair<std::string, std::string>>{
             {"delete", "waste_candidate"}, {"Archive", "archive_candidate"}, {"RIGHTSIZE", "rightsizing_candidate"},
             {" DELETE", "finding"}, {"", "finding"}})
        EXPECT_EQ(metrics::monitor_status_from_action(action), status) << action;
}

TEST(MonitorRows, FindingsBecomeRowsOfTheAccount) {
    db::CloudProfile account;
    account.id = "acc-1";
    account.provider = "digitalocean";
    metrics::UsedKeys used;
    metrics::Rows rows;
    metrics::push_finding_metrics({{"d-1", "whatever", "  ", "Droplet", "two\n   words ", 5.0, "DELETE"},
                                   {"d-2", "x", " nyc1", "Volume", std::string(300, 'a'), 1.0, "REVIEW"},
                                   {"d-3", "x", "nyc1", "Volume", " \t ", 1.0, "DELETE"}},
                                  account, 77, "digitalocean_live", used, rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].provider, "DigitalOcean");
    EXPECT_EQ(rows[0].region, "-");
    EXPECT_EQ(rows[0].name, "two words");
    EXPECT_EQ(rows[0].status, "waste_candidate");
    EXPECT_EQ(rows[0].source, "digitalocean_live");
    EXPECT_EQ(rows[0].account_id, "acc-1");
    EXPECT_EQ(rows[0].updated_at, 77);
    EXPECT_EQ(rows[1].region, " nyc1");
    EXPECT_EQ(rows[1].name->size(), 120u);
    EXPECT_EQ(rows[2].name, std::nullopt);
}

TEST(MonitorRows, TestLimitsAreClamped) {
    EXPECT_EQ(metrics::account_test_limit(2), std::chrono::seconds(5));
    EXPECT_EQ(metrics::account_test_limit(120), std::chrono::seconds(30));
    EXPECT_EQ(metrics::account_test_limit(-1), std::chrono::seconds(5));
    EXPECT_EQ(metrics::account_test_limit(std::nullopt), std::chrono::seconds(8));
}

class Collection : public ScanFixture {
protected:
    void TearDown() override {
        providers::register_live_metrics("civo", nullptr);
        ScanFixture::TearDown();
    }
    std::string account(std::string provider, std::string name, std::string credentials) {
        return db::save_cloud_profile(*pool, provider, name, credentials, std::nullopt, std::nullopt, std::nullopt)
            .value();
    }
    std::int64_t count(const std::string& sql) {
        SQLite::Database db(db_path.string());
        return db.execAndGet(sql).getInt64();
    }
};

TEST_F(Collection, TheSnapshotHoldsConnectivityLiveAndLatestRowsSortedAndStored) {
    const std::string ok = account("civo", "main", R"({"token":"t"})");
    const std::string wrong_case = account("Civo", "upper", R"({"token":"t"})");
    const std::string refused = account("civo", "bad", R"({"token":"no"})");
    const std::string empty = account("civo", "empty", "   ");
    std::vector<std::string> tested;
    set_connection_tester([&](const ConnectionTestArgs& args, std::stop_token) -> Result<std::string> {
        tested.push_back(args.credentials);
        if (args.credentials == R"({"token":"no"})") return fail("denied");
        return std::string("ok");
    });
    int live_runs = 0;
    providers::register_live_metrics("civo", [&](const providers::LiveInput& in) {
        ++live_runs;
        EXPECT_EQ(in.credentials, R"({"token":"t"})");
        return std::vector<WastedResource>{{"vm-1", "Civo", "lon1", "Instance", "idle vm", 3.0, "DELETE"}};
    });
    ASSERT_TRUE(db::save_scan_results(*pool, {{"vol-9", "aws", "us-east-1", "EBS Volume", " spaced", 1.0, "ARCHIVE"},
                                              {"vm-1", "Civo", "lon1", "Instance", "", 3.0, "DELETE"}}));

    auto rows = metrics::collect_metrics(db_path);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(tested.size(), 3u);  // no test without credentials
    EXPECT_EQ(live_runs, 1);       // only the connected account with the exact key

    std::vector<std::tuple<std::string, std::string, std::string, std::string>> got;
    for (const auto& r : *rows) got.emplace_back(r.provider, r.id, r.status, r.source.value_or(""));
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> expected{
                       {"AWS", "vol-9", "archive_candidate", "latest_scan"},
                       {"Civo", "profile:" + ok, "connected", "profile_probe"},
                       {"Civo", "profile:" + wrong_case, "connected", "profile_probe"},
                       {"Civo", "profile:" + refused, "auth_error", "profile_probe"},
                       {"Civo", "profile:" + empty, "credentials_missing", "profile_config"},
                       {"Civo", "vm-1", "waste_candidate", "civo_live"},
                       {"Civo", "vm-1", "waste_candidate", "latest_scan"}};
    std::sort(expected.begin() + 1, expected.begin() + 5);  // the account rows by their generated ids
    EXPECT_EQ(got, expected) << "sorted by provider, resource type, id";
    EXPECT_EQ((*rows)[0].name, " spaced");
    EXPECT_EQ(count("SELECT COUNT(*) FROM resource_metrics_history"), 7);
    EXPECT_EQ(count("SELECT COUNT(*) FROM resource_metrics"), 6);  // the two vm-1 rows share the key
}

TEST_F(Collection, NothingToMeasureKeepsThePreviousSnapshot) {
    db::MonitorMetric kept;
    kept.id = "old";
    kept.provider = "AWS";
    ASSERT_TRUE(db::save_resource_metrics(*pool, std::vector<db::MonitorMetric>{kept}));
    auto rows = metrics::collect_metrics(db_path);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM resource_metrics WHERE id = 'old'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM resource_metrics_history"), 1);
}

TEST_F(Collection, ALiveStepPastItsLimitAddsNothing) {
    account("civo", "slow", R"({"token":"t"})");
    set_connection_tester([](const ConnectionTestArgs&, std::stop_token) -> Result<std::string> { return "ok"; });
    providers::register_live_metrics("civo", [](const providers::LiveInput& in) {
        while (!in.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::vector<WastedResource>{{"late", "Civo", "lon1", "Instance", "", 1.0, "DELETE"}};
    });
    metrics::CollectOptions options;
    options.live_limit = std::chrono::milliseconds(100);
    auto rows = metrics::collect_metrics(db_path, options);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].status, "connected");
}

}  // namespace
}  // namespace ovt::scan::test
