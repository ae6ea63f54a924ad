/*
 * Tests metric storage against the fixture database. A save replaces rows in the latest-value
 * table and appends every sample to the history table, as one all-or-nothing step. A snapshot
 * counts, for one collection time, all rows, the rows strictly below 2 % CPU and the rows strictly
 * above 80 %. Without a window, the newest 24 collection times come back oldest first. With a
 * window in days, counts are averaged within fixed buckets whose size depends on the window.
 */
#include <gtest/gtest.h>

#include "store/metrics.hpp"
#include "store/records_json.hpp"
#include "store_fixture.hpp"

namespace ovt::testing {
namespace {

using MetricsTest = StoreTest;

// Builds a sample with only the fields these tests compare. Name, network and connection values
// stay empty.
db::MetricSample sample(std::string id, std::optional<double> cpu, std::string source = "scan") {
    db::MetricSample s;
    s.metric.id = std::move(id);
    s.metric.provider = "AWS";
    s.metric.region = "us-east-1";
    s.metric.resource_type = "EC2";
    s.metric.status = "running";
    s.metric.cpu_utilization = cpu;
    s.source = std::move(source);
    s.account_id = "acc";
    return s;
}

// One collection of `total` rows at time t: `idle` below 2 % CPU, `busy` above 80 %, the rest at 50 %.
void collect(SQLite::Database& db, std::int64_t t, int total, int idle, int busy) {
    // One prepared insert serves every row; reset lets it be bound and run again. Example: total
    // 3, idle 1, busy 1 gives r0 at 1.0, r1 at 95.0 and r2 at 50.0.
    SQLite::Statement st(db, "INSERT INTO resource_metrics_history (resource_id, cpu_utilization, collected_at) VALUES (?, ?, ?)");
    for (int i = 0; i < total; ++i) {
        st.bind(1, "r" + std::to_string(i));
        st.bind(2, i < idle ? 1.0 : i < idle + busy ? 95.0 : 50.0);
        st.bind(3, static_cast<std::int64_t>(t));
        st.exec();
        st.reset();
    }
}

// The first save writes one row; the second, at time 2000, writes three.
TEST_F(MetricsTest, SavingReplacesTheLatestSamplesAndAppendsTheHistory) {
    ASSERT_TRUE(db::save_resource_metrics(pool(), {sample("old", 10.0)}));
    clock_->set_unix(2000);
    // Two samples share id "a". The later one ("second", 3.0) is the one kept as latest, while the
    // history keeps all three.
    ASSERT_TRUE(db::save_resource_metrics(pool(), {sample("a", 1.0, "first"), sample("b", std::nullopt),
                                                   sample("a", 3.0, "second")}));
    auto metrics = db::get_all_metrics(pool()).value();
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[0].id, "a");
    EXPECT_EQ(metrics[0].source, "second");
    EXPECT_EQ(metrics[0].updated_at, 2000);
    EXPECT_EQ(metrics[1].id, "b");  // unknown CPU last among equal times
    EXPECT_EQ(json::write_text(metrics[1]),
              R"({"id":"b","provider":"AWS","region":"us-east-1","resource_type":"EC2","name":null,"status":"running","cpu_utilization":null,"network_in_mb":null,"connections":null,"updated_at":2000,"source":"scan","account_id":"acc"})");
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM resource_metrics_history WHERE collected_at = 2000"), 3);
    // One history row from the first save plus three from the second.
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM resource_metrics_history"), 4);
}

// Stored NULLs come back as 0 and "" instead of failing the read.
TEST_F(MetricsTest, NullTimesAndTextsReadAsZeroAndEmpty) {
    raw().exec("INSERT INTO resource_metrics (id, provider, status, updated_at) VALUES ('n', 'AWS', NULL, NULL)");
    auto metrics = db::get_all_metrics(pool()).value();
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_EQ(metrics[0].updated_at, 0);
    EXPECT_EQ(metrics[0].status, "");
    EXPECT_EQ(metrics[0].region, "");
}

// A trigger refuses the history insert for "bad". The whole save is expected to roll back,
// including "fine" in both tables, and SQLite's message is passed through unchanged.
TEST_F(MetricsTest, AFailedSaveKeepsBothTables) {
    ASSERT_TRUE(db::save_resource_metrics(pool(), {sample("keep", 10.0)}));
    raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON resource_metrics_history WHEN NEW.resource_id = 'bad' "
               "BEGIN SELECT RAISE(ABORT, 'history refused'); END");
    auto saved = db::save_resource_metrics(pool(), {sample("fine", 1.0), sample("bad", 1.0)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "history refused");
    auto metrics = db::get_all_metrics(pool()).value();
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_EQ(metrics[0].id, "keep");
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM resource_metrics_history"), 1);
}

// There are 31 collection times: 1000 to 1029, and 2000. The newest 24 are 1007 to 1029 plus 2000.
TEST_F(MetricsTest, SnapshotsWithoutAWindowAreTheNewest24CollectionsOldestFirst) {
    {
        auto db = raw();
        for (int i = 0; i < 30; ++i) collect(db, 1000 + i, 3, 1, 1);
        // Exactly 2 and exactly 80 count as neither; no CPU counts only in the total.
        SQLite::Statement st(db, "INSERT INTO resource_metrics_history (resource_id, cpu_utilization, collected_at) "
                                 "VALUES ('x', 2.0, 2000), ('y', 80.0, 2000), ('z', NULL, 2000)");
        st.exec();
    }
    // The first snapshot has 3 rows, one idle and one busy, as written by collect.
    auto snapshots = db::get_monitor_snapshots(pool(), std::nullopt).value();
    ASSERT_EQ(snapshots.size(), 24u);
    EXPECT_EQ(snapshots.front(), (db::MonitorSnapshot{1007, 3, 1, 1}));
    EXPECT_EQ(snapshots.back(), (db::MonitorSnapshot{2000, 3, 0, 0}));
    EXPECT_EQ(json::write_text(snapshots.back()),
              R"({"collected_at":2000,"total_resources":3,"idle_resources":0,"high_load_resources":0})");
}

// Averages are rounded half up. Totals 4 and 5 give 5, idle 2 and 1 give 2, busy 0 and 1 give 1.
// Buckets start at multiples of their size, so the bucket here starts at now - 10800.
TEST_F(MetricsTest, WindowedSnapshotsAverageEachBucket) {
    const std::int64_t now = 10'000'000 - 10'000'000 % 86'400;  // a day boundary
    clock_->set_unix(now);
    {
        auto db = raw();
        // Two collections in one 3-hour bucket: totals 4 and 5 average 4.5 and round to 5.
        collect(db, now - 10'800, 4, 2, 0);
        collect(db, now - 10'800 + 60, 5, 1, 1);
        collect(db, now - 2 * 86'400, 2, 0, 2);   // outside one day, inside 90
        collect(db, now - 100 * 86'400, 9, 0, 0);  // outside every window
    }
    auto day = db::get_monitor_snapshots(pool(), 0).value();  // 0 days counts as 1
    ASSERT_EQ(day.size(), 1u);
    // The collection two days old is outside the one-day window.
    EXPECT_EQ(day[0], (db::MonitorSnapshot{now - 10'800, 5, 2, 1}));

    auto quarter = db::get_monitor_snapshots(pool(), 200).value();  // 200 days counts as 90, 1-day buckets
    ASSERT_EQ(quarter.size(), 2u);
    // The pair of collections falls in the one-day bucket starting at now - 86400, keeping the
    // same averages.
    EXPECT_EQ(quarter[0], (db::MonitorSnapshot{now - 2 * 86'400, 2, 0, 2}));
    EXPECT_EQ(quarter[1], (db::MonitorSnapshot{now - 86'400, 5, 2, 1}));
}

// now is not on a 3-hour boundary, but collections 10800 s apart still land one per 3-hour bucket.
TEST_F(MetricsTest, WindowedSnapshotsUseTheBucketOfTheirWindow) {
    const std::int64_t now = 50'000'000;
    clock_->set_unix(now);
    {
        auto db = raw();
        for (int i = 0; i < 100; ++i) collect(db, now - i * 10'800, 1, 0, 0);  // one per 3-hour bucket
    }
    auto week = db::get_monitor_snapshots(pool(), 7).value();
    ASSERT_EQ(week.size(), 57u);  // the collections of the last 7 days, bounds included, one per 3-hour bucket
    auto month = db::get_monitor_snapshots(pool(), 30).value();
    ASSERT_EQ(month.size(), 26u);  // 100 collections three hours apart fall into 26 12-hour buckets
    EXPECT_LT(month.front().collected_at, month.back().collected_at);
    // Every 30-day bucket starts on a multiple of 43200 s (12 hours).
    for (const auto& s : month) EXPECT_EQ(s.collected_at % 43'200, 0);
}

}  // namespace
}  // namespace ovt::testing
