// Current findings and scan history through their commands.
#include <SQLiteCpp/Database.h>

#include "fixture.hpp"
#include "platform/clock.hpp"
#include "store/findings.hpp"

namespace ovt::commands::test {
namespace {

// A valid finding without action_type; the listing fills that member in.
Json finding(std::string id, double cost) {
    return {{"id", std::move(id)},   {"provider", "AWS"}, {"region", "us-east-1"}, {"resource_type", "EBS Volume"},
            {"details", "idle"}, {"estimated_monthly_cost", cost}};
}

TEST_F(CommandsTest, CurrentFindingsReplaceClearAndHandled) {
    // Fixes the clock so the RESET audit rows carry a known time.
    const platform::ScopedFakeClock clock(1'700'000'000);
    EXPECT_TRUE(ok("get_scan_results").empty());
    EXPECT_EQ(ok("replace_scan_results", {{"resources", {finding("a", 1.5), finding("b", 2.0)}}}), nullptr);
    const Json listed = ok("get_scan_results");
    ASSERT_EQ(listed.size(), 2u);
    // A missing action_type is listed as DELETE.
    EXPECT_EQ(listed[0]["action_type"], "DELETE");
    EXPECT_EQ(members(host.call_ordered("get_scan_results")->at(0)),
              (Names{"id", "provider", "region", "resource_type", "details", "estimated_monthly_cost", "action_type"}));

    // A duplicate id rolls the replacement back whole.
    EXPECT_FALSE(refused("replace_scan_results", {{"resources", {finding("c", 1.0), finding("c", 2.0)}}}).empty());
    // The failed replace left the earlier findings as they were.
    EXPECT_EQ(ok("get_scan_results"), listed);
    Json missing = finding("d", 1.0);
    missing.erase("details");
    // details is required in each resource.
    EXPECT_TRUE(refused("replace_scan_results", {{"resources", {missing}}}).starts_with("invalid args `resources` "));

    // Marking handled removes a finding from the current list; an id never listed is still
    // recorded as handled.
    EXPECT_EQ(ok("mark_resource_handled", {{"id", "a"}, {"provider", "AWS"}, {"note", "Manual"}}), nullptr);
    EXPECT_EQ(ok("mark_resource_handled", {{"id", "not-listed"}, {"provider", "GCP"}}), nullptr);
    EXPECT_EQ(ok("get_scan_results").size(), 1u);
    EXPECT_EQ(*db::get_handled_resources(*pool), (Names{"a", "not-listed"}));
    // provider is required; note is not.
    EXPECT_TRUE(refused("mark_resource_handled", {{"id", "a"}}).starts_with("invalid args `provider` "));
    // Replacing and marking write no audit rows.
    EXPECT_EQ(audit_count(), 0u);

    EXPECT_EQ(ok("clear_scan_results"), nullptr);
    // Clearing an already empty list still succeeds and still writes a RESET row, hence two.
    EXPECT_EQ(ok("clear_scan_results"), nullptr);
    EXPECT_TRUE(ok("get_scan_results").empty());
    const auto resets = audit("RESET");
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[0].target, "ALL");
    EXPECT_EQ(resets[0].details, "Cleared all scan results");
    EXPECT_EQ(resets[0].created_at, 1'700'000'000);
    // Replacing with an empty array adds no audit row.
    EXPECT_EQ(ok("replace_scan_results", {{"resources", Json::array()}}), nullptr);
    EXPECT_EQ(audit_count(), 2u);
}

// Rows are inserted straight into the table so the commands read text they did not write.
TEST_F(CommandsTest, ScanHistoryNewestFirstAndDeletion) {
    EXPECT_TRUE(ok("get_scan_history").empty());
    {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection.has_value());
        connection->db().exec(
            "INSERT INTO scan_history (scanned_at, total_waste, resource_count, status, results_json, scan_meta) "
            "VALUES (100, 1.5, 1, 'completed', 'not json', NULL), (300, 0.0, 0, 'completed', '[]', '{\"a\":1}')");
    }
    const Json history = ok("get_scan_history");
    ASSERT_EQ(history.size(), 2u);
    // Newest scanned_at comes first; results_json and scan_meta are returned as stored text,
    // invalid JSON included, and NULL as null.
    EXPECT_EQ(history[0]["scanned_at"], 300);
    EXPECT_EQ(history[0]["scan_meta"], R"({"a":1})");
    EXPECT_EQ(history[1]["results_json"], "not json");
    EXPECT_EQ(history[1]["scan_meta"], nullptr);
    EXPECT_EQ(members(host.call_ordered("get_scan_history")->at(0)),
              (Names{"id", "scanned_at", "total_waste", "resource_count", "status", "results_json", "scan_meta"}));

    // An unknown id deletes nothing and succeeds.
    EXPECT_EQ(ok("delete_scan_history", {{"id", 999}}), nullptr);
    EXPECT_EQ(ok("get_scan_history").size(), 2u);
    // id must be an integer; a string, a fraction or 1e30, which is beyond int64, is refused.
    for (Json bad : {Json("1"), Json(1.5), Json(1e30)})
        EXPECT_TRUE(refused("delete_scan_history", {{"id", bad}}).starts_with("invalid args `id` "));
    EXPECT_EQ(ok("delete_scan_history", {{"id", history[0]["id"]}}), nullptr);
    EXPECT_EQ(ok("delete_scan_history", {{"id", history[1]["id"]}}), nullptr);
    EXPECT_TRUE(ok("get_scan_history").empty());
}

}  // namespace
}  // namespace ovt::commands::test
