/*
 * Exercises the findings functions in db on a store supplied by the StoreTest fixture. Covered are
 * saving, reading, clearing and marking current findings, recording cleanups that feed the
 * dashboard stats, and keeping scan history. Each test writes through a db function and checks the
 * result through the matching read function, or by querying tables directly with raw_int, raw_text
 * or raw(). The fixture's clock_ fixes the times the store writes, so set_unix must come before
 * the write whose time is checked. Several tests force a failure part way through a call to show
 * that the call's writes land whole or not at all.
 */
#include <gtest/gtest.h>

#include <limits>

#include "model/finding_json.hpp"
#include "store/findings.hpp"
#include "store/records_json.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"

namespace ovt::testing {
namespace {

using models::WastedResource;

// Builds a finding that differs from the others only in id, cost and action, so equality in these
// tests turns on those three fields. The default action DELETE is also what a read yields for a
// row whose action is NULL.
WastedResource finding(std::string id, double cost, std::string action = "DELETE") {
    return {std::move(id), "AWS", "us-east-1", "EBS", "unattached", cost, std::move(action)};
}

using FindingsTest = StoreTest;

// Each save replaces the whole set instead of merging: after the second save only c remains, and
// the empty save leaves nothing. The expected vector keeps b before a, so this comparison also
// fixes the order reads return.
TEST_F(FindingsTest, SavingReplacesTheFindingsAsAWhole) {
    ASSERT_TRUE(db::save_scan_results(pool(), {finding("b", 2.0), finding("a", 1.0, "REVIEW")}));
    EXPECT_EQ(db::get_scan_results(pool()).value(),
              (std::vector<WastedResource>{finding("b", 2.0), finding("a", 1.0, "REVIEW")}));
    // The query yields 1 only if every row of the save carries one scanned_at and that value is
    // 1700000000.
    EXPECT_EQ(raw_int("SELECT MIN(scanned_at) = MAX(scanned_at) AND MIN(scanned_at) = 1700000000 FROM scanned_resources"), 1);

    ASSERT_TRUE(db::save_scan_results(pool(), {finding("c", 3.0)}));
    EXPECT_EQ(db::get_scan_results(pool()).value(), std::vector<WastedResource>{finding("c", 3.0)});

    ASSERT_TRUE(db::save_scan_results(pool(), {}));
    EXPECT_TRUE(db::get_scan_results(pool()).value().empty());
}

// The third finding repeats id x, so the save fails with SQLite's unique-constraint message. x and
// y, written earlier in the same call, are gone afterwards and old survives, so replacing the
// previous set happens in one transaction.
TEST_F(FindingsTest, DuplicateIdsRollBackAndLeaveTheOldFindings) {
    ASSERT_TRUE(db::save_scan_results(pool(), {finding("old", 9.0)}));
    auto saved = db::save_scan_results(pool(), {finding("x", 1.0), finding("y", 2.0), finding("x", 3.0)});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "UNIQUE constraint failed: scanned_resources.id");
    EXPECT_EQ(db::get_scan_results(pool()).value(), std::vector<WastedResource>{finding("old", 9.0)});
}

// save_scan_record takes the findings for the history row, the total waste, the metadata and the
// findings that become the current set. It returns the new history id, and the history row and the
// new current set commit together.
TEST_F(FindingsTest, AScanRecordLandsWholeOrNotAtAll) {
    ASSERT_TRUE(db::save_scan_results(pool(), {finding("old", 9.0)}));
    const nlohmann::json meta = {{"attempted", 2}};
    // A failing current-findings write takes the history row with it.
    auto failed = db::save_scan_record(pool(), {finding("x", 1.0)}, 4.0, meta, {finding("x", 1.0), finding("x", 3.0)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM scan_history"), 0);
    EXPECT_EQ(db::get_scan_results(pool()).value(), std::vector<WastedResource>{finding("old", 9.0)});

    // A cost that is not a number is stored as 0.0, never as NULL.
    auto id = db::save_scan_record(pool(), {finding("x", 1.0), finding("x", 3.0)}, 4.0, meta,
                                   {finding("x", std::numeric_limits<double>::quiet_NaN())});
    // Duplicate ids are accepted in the first list because it only goes into the history row.
    // resource_count is 2, the size of that list, while the current set holds the single x, whose
    // NaN cost reads back as 0.0.
    ASSERT_TRUE(id) << id.error();
    const auto history = db::get_scan_history(pool()).value();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id, *id);
    EXPECT_EQ(history[0].resource_count, 2);
    EXPECT_EQ(db::get_scan_results(pool()).value(), std::vector<WastedResource>{finding("x", 0.0)});
}

// A row written outside the store with the text 'lots' as its cost and a NULL action still reads:
// the cost becomes 0.0 and the action DELETE, instead of the read failing.
TEST_F(FindingsTest, ReadingToleratesColumnsItCannotRead) {
    raw().exec("INSERT INTO scanned_resources (id, provider, region, resource_type, details, estimated_monthly_cost, "
               "scanned_at, action_type) VALUES ('odd', 'AWS', 'r', 't', 'd', 'lots', 1, NULL)");
    auto results = db::get_scan_results(pool()).value();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].estimated_monthly_cost, 0.0);
    EXPECT_EQ(results[0].action_type, "DELETE");
}

// Clearing adds exactly one audit row, RESET on ALL. The audit log is read back with both optional
// arguments left empty.
TEST_F(FindingsTest, ClearingEmptiesTheFindingsAndLeavesAnAuditRow) {
    ASSERT_TRUE(db::save_scan_results(pool(), {finding("a", 1.0)}));
    ASSERT_TRUE(db::clear_scan_results(pool()));
    EXPECT_TRUE(db::get_scan_results(pool()).value().empty());
    auto logs = db::get_audit_logs(pool(), std::nullopt, std::nullopt, 10, 0).value();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].action, "RESET");
    EXPECT_EQ(logs[0].target, "ALL");
    EXPECT_EQ(logs[0].details, "Cleared all scan results");
}

// Marking a twice keeps one handled row. The second call, at 1700000500 with no note, replaces the
// first, so handled_at is the later time and note is NULL, which COALESCE shows as 'null'. a also
// leaves the current set.
TEST_F(FindingsTest, MarkingHandledRemovesTheFindingAndReplacesTheHandledRow) {
    ASSERT_TRUE(db::save_scan_results(pool(), {finding("a", 1.0), finding("b", 2.0)}));
    ASSERT_TRUE(db::mark_resource_handled(pool(), "a", "AWS", "first"));
    clock_->set_unix(1'700'000'500);
    ASSERT_TRUE(db::mark_resource_handled(pool(), "a", "AWS", std::nullopt));
    EXPECT_EQ(db::get_scan_results(pool()).value(), std::vector<WastedResource>{finding("b", 2.0)});
    EXPECT_EQ(db::get_handled_resources(pool()).value(), std::vector<std::string>{"a"});
    EXPECT_EQ(raw_text("SELECT handled_at || ':' || COALESCE(note, 'null') FROM handled_resources"), "1700000500:null");
}

// An empty store yields a default-constructed DashboardStats.
TEST_F(FindingsTest, CleanupsBuildTheDashboardSeries) {
    EXPECT_EQ(db::get_stats(pool()).value(), db::DashboardStats{});
    ASSERT_TRUE(db::save_scan_results(pool(), {finding("v1", 10.0), finding("v2", 5.0), finding("v3", 2.5),
                                              finding("keep", 4.25)}));
    const std::pair<const char*, double> cleanups[] = {{"v1", 10.0}, {"v2", 5.0}, {"v3", 2.5}};
    std::int64_t t = 100;
    // Each cleanup gets its own time, 100 apart, so the series has three separate points.
    for (const auto& [id, amount] : cleanups) {
        clock_->set_unix(t);
        ASSERT_TRUE(db::record_cleanup(pool(), id, "EBS", amount));
        t += 100;
    }
    const auto stats = db::get_stats(pool()).value();
    // total_savings is 4.25, the cost of keep, the only finding not cleaned up, and
    // wasted_resource_count is 1. Each cleanup therefore removes its finding from the current set.
    EXPECT_EQ(stats.total_savings, 4.25);
    EXPECT_EQ(stats.wasted_resource_count, 1);
    EXPECT_EQ(stats.cleanup_count, 3);
    // The history series is cumulative: 10, then 10 + 5 = 15, then 15 + 2.5 = 17.5, each paired
    // with its cleanup time.
    EXPECT_EQ(json::write_text(stats),
              R"({"total_savings":4.25,"wasted_resource_count":1,"cleanup_count":3,"history":[[100,10.0],[200,15.0],[300,17.5]]})");

    auto logs = db::get_audit_logs(pool(), std::nullopt, std::nullopt, 10, 0).value();
    ASSERT_EQ(logs.size(), 3u);
    // Logs come newest first, so v1, written at 100, is last. The saved amount is written without
    // trailing zeros: 10.0 appears as $10 and 2.5 as $2.5.
    EXPECT_EQ(logs.back().details, "Deleted EBS (Saved $10)");
    EXPECT_EQ(logs.back().target, "v1");
    EXPECT_EQ(logs.back().created_at, 100);
    EXPECT_EQ(logs.front().details, "Deleted EBS (Saved $2.5)");
}

// The trigger aborts the audit insert. The cleanup then fails with the trigger's message and
// leaves neither a cleanup_history row nor the removal of v1, so the three writes share one
// transaction.
TEST_F(FindingsTest, AFailedCleanupLeavesNothingBehind) {
    ASSERT_TRUE(db::save_scan_results(pool(), {finding("v1", 10.0)}));
    raw().exec("CREATE TRIGGER no_audit BEFORE INSERT ON audit_logs BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
    auto done = db::record_cleanup(pool(), "v1", "EBS", 10.0);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "audit refused");
    EXPECT_EQ(raw_int("SELECT COUNT(*) FROM cleanup_history"), 0);
    EXPECT_EQ(db::get_scan_results(pool()).value().size(), 1u);
}

// History ids run 1, 2, 3 in save order.
TEST_F(FindingsTest, HistoryIsNewestFirstAndIdsAreReused) {
    const nlohmann::json meta = {{"duration_ms", 12}, {"scanned_accounts", {"a"}}};
    clock_->set_unix(100);
    const auto first = db::save_scan_history(pool(), {finding("a", 1.5)}, 1.5, 1, meta).value();
    const auto second = db::save_scan_history(pool(), {}, 0.0, 0, meta).value();
    clock_->set_unix(50);
    const auto third = db::save_scan_history(pool(), {}, 0.0, 0, nullptr).value();
    EXPECT_EQ((std::vector<std::int64_t>{first, second, third}), (std::vector<std::int64_t>{1, 2, 3}));

    // Rows list by scanned_at descending, so rows 1 and 2, saved at 100, come before row 3, saved
    // at 50.
    auto items = db::get_scan_history(pool()).value();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, 2);  // same second as row 1: the later row first
    EXPECT_EQ(items[1].id, 1);
    EXPECT_EQ(items[2].id, 3);
    // results_json holds the findings as a JSON array with fields in declaration order; scan_meta
    // holds the metadata as compact JSON.
    EXPECT_EQ(items[1].results_json,
              R"([{"id":"a","provider":"AWS","region":"us-east-1","resource_type":"EBS","details":"unattached","estimated_monthly_cost":1.5,"action_type":"DELETE"}])");
    EXPECT_EQ(items[1].scan_meta, std::optional<std::string>(R"({"duration_ms":12,"scanned_accounts":["a"]})"));
    EXPECT_EQ(items[1].status, "completed");

    // Deleting an id that does not exist still succeeds. After row 3 is deleted, the next save is
    // given id 3 again, so the freed highest id is reused.
    ASSERT_TRUE(db::delete_scan_history(pool(), 3));
    ASSERT_TRUE(db::delete_scan_history(pool(), 999));
    EXPECT_EQ(db::save_scan_history(pool(), {}, 0.0, 0, meta).value(), 3);
}

// A row inserted without scan_meta, as an older store holds, reads scan_meta as nullopt and writes
// it as null. Its status takes the column default completed, and the stored 1 reads as 1.0.
TEST_F(FindingsTest, OlderHistoryRowsWithoutMetadataReadAbsent) {
    raw().exec("INSERT INTO scan_history (scanned_at, total_waste, resource_count, results_json) VALUES (7, 1, 0, '[]')");
    auto items = db::get_scan_history(pool()).value();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].scan_meta, std::nullopt);
    EXPECT_EQ(items[0].total_waste, 1.0);
    EXPECT_EQ(json::write_text(items[0]),
              R"({"id":1,"scanned_at":7,"total_waste":1.0,"resource_count":0,"status":"completed","results_json":"[]","scan_meta":null})");
}

}  // namespace
}  // namespace ovt::testing
