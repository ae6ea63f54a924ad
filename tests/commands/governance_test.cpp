// The governance workspace and local analyst commands over a fixture store.
#include <regex>

#include <SQLiteCpp/Database.h>

#include "fixture.hpp"
#include "platform/clock.hpp"
#include "scan/hooks.hpp"
#include "store/findings.hpp"
#include "store/governance.hpp"

namespace ovt::commands::test {
namespace {

// Start time for the fake clock. Every created_at and updated_at that the tests expect is this
// value or this value plus the seconds the clock has been advanced, for example 1700000000 in the
// literal JSON.
constexpr std::int64_t kNow = 1'700'000'000;

// Adds helpers to CommandsTest that write to the store directly. Tests use them to set up state
// without going through the commands under test.
class GovernanceCommands : public CommandsTest {
public:
    // Removes any demo findings generator a test installed, so the 13-finding generator from the
    // statistics test does not leak into later tests.
    void TearDown() override { scan::set_demo_findings(nullptr); }

    // Runs raw SQL on a pooled connection. Because this function returns void, ASSERT_TRUE can be
    // used here, and it ends the helper early if no connection is available.
    void exec(const std::string& sql) {
        auto connection = pool->acquire();
        ASSERT_TRUE(connection.has_value());
        connection->db().exec(sql);
    }

    // Writes a lifecycle row straight through the store layer, so it skips the transition checks
    // that assign_finding_owner_record applies. That is how tests get rows into verified or closed
    // states.
    void lifecycle_row(const std::string& id, const std::string& status, const std::string& owner) {
        db::FindingLifecycleRecord r;
        r.resource_id = id;
        r.provider = "AWS";
        r.status = status;
        r.owner_id = owner;
        // Only closed rows get a closed_at value. The fixed timestamps of 1 lie far before kNow,
        // so later command updates are easy to tell apart.
        r.closed_at = status == "closed" ? std::optional<std::int64_t>(5) : std::nullopt;
        r.created_at = 1;
        r.updated_at = 1;
        ASSERT_TRUE(db::save_finding_lifecycle(*pool, r));
    }

    // Merges extra over the base id and displayName, so extra can override either. It goes through
    // ok(), so the upsert must succeed.
    Json owner(std::string id, std::string name, Json extra = Json::object()) {
        Json args{{"id", std::move(id)}, {"displayName", std::move(name)}};
        args.update(extra);
        return ok("upsert_finding_owner_record", args);
    }

    // The clock starts at kNow. Tests advance it to show that created_at is kept while updated_at
    // moves.
    platform::ScopedFakeClock clock{kNow};
};

TEST_F(GovernanceCommands, OwnersRoundTrip) {
    // The padded inputs show how values are normalised: id, name and org unit are trimmed, a
    // whitespace-only email becomes null, and role " Manager " becomes "manager".
    const Json first = owner("  o1 ", " Zed ", {{"role", " Manager "}, {"email", "   "}, {"orgUnitId", " u1 "}});
    EXPECT_EQ(first, Json::parse(R"({"id":"o1","display_name":"Zed","email":null,"org_unit_id":"u1","role":"manager",
                                     "is_active":true,"created_at":1700000000,"updated_at":1700000000})"));
    // After advancing 10 seconds, the second upsert must show created_at still kNow and updated_at
    // kNow + 10.
    clock->advance_seconds(10);
    const Json again = owner("o1", "Zed", {{"role", "boss"}, {"isActive", false}});
    EXPECT_EQ(again["role"], "manager");
    EXPECT_EQ(again["created_at"], kNow);
    EXPECT_EQ(again["updated_at"], kNow + 10);
    EXPECT_EQ(again["org_unit_id"], nullptr);
    // Omitting isActive keeps the false stored by the previous upsert, unlike orgUnitId, which is
    // cleared when omitted.
    EXPECT_EQ(owner("o1", "Zed")["is_active"], false);
    EXPECT_EQ(owner("o2", "Amy", {{"role", "boss"}})["role"], "owner");

    // o2 is listed first. Here o2 both sorts first by display name ("Amy" before "Zed") and was
    // created later, so either ordering would give this result.
    const Json listed = ok("list_finding_owner_records");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], "o2");
    EXPECT_EQ(listed[1]["id"], "o1");
    // call_ordered keeps member order, so this pins the field order of each serialized owner
    // record.
    EXPECT_EQ(members(host.call_ordered("list_finding_owner_records")->at(0)),
              (Names{"id", "display_name", "email", "org_unit_id", "role", "is_active", "created_at", "updated_at"}));

    // Refused before the store is opened.
    EXPECT_EQ(unreachable.call("upsert_finding_owner_record", {{"id", " "}, {"displayName", "x"}}).error(),
              "id and display_name are required");
    // A missing displayName fails argument parsing itself, which gives the "invalid args" prefix
    // rather than the blank-field message.
    EXPECT_TRUE(refused("upsert_finding_owner_record", {{"id", "o3"}}).starts_with("invalid args `displayName` "));
    // isActive must be a JSON boolean; the integer 1 is refused.
    EXPECT_TRUE(refused("upsert_finding_owner_record", {{"id", "o3"}, {"displayName", "x"}, {"isActive", 1}})
                    .starts_with("invalid args `isActive` "));
    // Owner upserts and refusals write no audit rows.
    EXPECT_EQ(audit_count(), 0u);
}

TEST_F(GovernanceCommands, OrgUnitsRoundTripAndLifecycleSummary) {
    // A whitespace-only parentId becomes null. The name is trimmed but its case is kept, so
    // "platform" stays lowercase.
    const Json unit = ok("upsert_org_unit_record", {{"id", " u1 "}, {"name", " platform "}, {"parentId", "  "}});
    EXPECT_EQ(unit, Json::parse(R"({"id":"u1","name":"platform","parent_id":null,"is_active":true,
                                    "created_at":1700000000,"updated_at":1700000000})"));
    // Creates u2 inactive with a parent "u9" that names no unit; the upsert still succeeds.
    EXPECT_EQ(members(*host.call_ordered("upsert_org_unit_record", {{"id", "u2"}, {"name", "Apps"}, {"parentId", " u9 "},
                                                                    {"isActive", false}})),
              (Names{"id", "name", "parent_id", "is_active", "created_at", "updated_at"}));
    clock->advance_seconds(5);
    // Omitting isActive keeps the stored false, a parent equal to the unit's own id is accepted,
    // and created_at stays kNow while updated_at becomes kNow + 5.
    const Json kept = ok("upsert_org_unit_record", {{"id", "u2"}, {"name", "Apps"}, {"parentId", "u2"}});
    EXPECT_EQ(kept["is_active"], false);
    EXPECT_EQ(kept["parent_id"], "u2");
    EXPECT_EQ(kept["created_at"], kNow);
    EXPECT_EQ(kept["updated_at"], kNow + 5);
    ok("upsert_org_unit_record", {{"id", "u3"}, {"name", "Zeta"}});

    // The test pins the order Zeta, platform, Apps, with the inactive Apps last; this is not plain
    // alphabetical order.
    const Json units = ok("list_org_unit_records");
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0]["name"], "Zeta");
    EXPECT_EQ(units[1]["name"], "platform");
    EXPECT_EQ(units[2]["name"], "Apps");
    // A tab-only name counts as blank and is refused before the store is opened.
    EXPECT_EQ(unreachable.call("upsert_org_unit_record", {{"id", "u4"}, {"name", "\t"}}).error(),
              "id and name are required");

    // With no lifecycle rows the summary is an empty array, even though org units exist.
    EXPECT_EQ(ok("get_org_unit_lifecycle_summary"), Json::array());
    owner("o1", "One", {{"orgUnitId", "u1"}});
    lifecycle_row("r1", "assigned", "o1");
    lifecycle_row("r2", "closed", "o1");
    // "nobody" names no owner record, so r3 cannot be tied to any org unit.
    lifecycle_row("r3", "detected", "nobody");
    // u1 gets r1 (assigned) and r2 (closed), giving total 2. r3 falls into the "unassigned-org"
    // bucket. Units u2 and u3 have no findings and do not appear, which leaves 2 entries.
    const Json summary = ok("get_org_unit_lifecycle_summary");
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0], Json::parse(R"({"org_unit_id":"u1","org_unit_name":"platform","detected":0,"triaged":0,
        "assigned":1,"in_progress":0,"verified":0,"closed":1,"total":2})"));
    EXPECT_EQ(summary[1]["org_unit_id"], "unassigned-org");
    // The raw lifecycle list includes r3 even though it has no owner record.
    EXPECT_EQ(ok("list_finding_lifecycle_records").size(), 3u);
    EXPECT_EQ(audit_count(), 0u);
}

TEST_F(GovernanceCommands, LifecycleMovesThroughAssignmentAndDeactivation) {
    owner("o1", "One");
    owner("o2", "Two");
    // An inactive owner, used to show that assignment and transfer refuse it.
    owner("off", "Off", {{"isActive", false}});

    // A new lifecycle row trims the resource id, stores a blank provider as "unknown", and stamps
    // assigned_at and updated_at with the clock.
    const Json created = ok("assign_finding_owner_record", {{"resourceId", " r1 "}, {"provider", " "}, {"ownerId", "o1"}});
    EXPECT_EQ(created, Json::parse(R"({"resource_id":"r1","provider":"unknown","status":"assigned","owner_id":"o1",
        "due_at":null,"assigned_at":1700000000,"in_progress_at":null,"verified_at":null,"closed_at":null,
        "reopen_reason":null,"evidence_note":null,"created_at":1700000000,"updated_at":1700000000})"));
    clock->advance_seconds(60);
    // Reassigning an existing row 60 seconds later changes owner and provider, but assigned_at
    // stays at the first assignment time, kNow.
    const Json moved = ok("assign_finding_owner_record", {{"resourceId", "r1"}, {"provider", "AWS"}, {"ownerId", "o2"}});
    EXPECT_EQ(moved["assigned_at"], kNow);
    EXPECT_EQ(moved["updated_at"], kNow + 60);
    EXPECT_EQ(moved["owner_id"], "o2");
    EXPECT_EQ(moved["provider"], "AWS");

    // An inactive owner gets the same refusal as a missing one.
    EXPECT_EQ(refused("assign_finding_owner_record", {{"resourceId", "r1"}, {"provider", "AWS"}, {"ownerId", "off"}}),
              "owner_id 'off' not found or inactive");
    // An empty resource id is refused before the store is opened.
    EXPECT_EQ(unreachable.call("assign_finding_owner_record", {{"resourceId", ""}, {"provider", "AWS"}, {"ownerId", "o1"}})
                  .error(),
              "resource_id and owner_id are required");

    lifecycle_row("rv", "verified", "o1");
    // Verified cannot move back to assigned. The following check shows the refusal left the owner
    // unchanged.
    EXPECT_EQ(refused("assign_finding_owner_record", {{"resourceId", "rv"}, {"provider", "AWS"}, {"ownerId", "o2"}}),
              "invalid lifecycle transition: verified -> assigned");
    EXPECT_EQ(db::get_finding_lifecycle(*pool, "rv").value()->owner_id, "o1");
    lifecycle_row("rc", "closed", "o1");
    // A null reason and a whitespace-only reason are both treated as missing when reopening a
    // closed finding.
    for (Json reason : {Json(nullptr), Json("   ")})
        EXPECT_EQ(refused("assign_finding_owner_record",
                          {{"resourceId", "rc"}, {"provider", "AWS"}, {"ownerId", "o2"}, {"reopenReason", reason}}),
                  "reopen_reason is required when moving a closed finding back to triaged or assigned");
    const Json reopened = ok("assign_finding_owner_record",
                             {{"resourceId", "rc"}, {"provider", "AWS"}, {"ownerId", "o2"}, {"reopenReason", " again "}});
    EXPECT_EQ(reopened["reopen_reason"], "again");
    EXPECT_EQ(reopened["closed_at"], nullptr);
    EXPECT_EQ(reopened["assigned_at"], kNow + 60);

    // o2 now holds r1, rc (open); give it a closed one too.
    lifecycle_row("r-closed", "closed", "o2");
    // o2 holds the open findings r1 and rc, so deactivating it without a transfer target is
    // refused.
    EXPECT_EQ(refused("deactivate_finding_owner_record", {{"ownerId", "o2"}}),
              "owner has open findings; transfer_to_owner_id is required before deactivation");
    // The transfer target is trimmed before the comparison, so " o2 " counts as the same owner.
    EXPECT_EQ(refused("deactivate_finding_owner_record", {{"ownerId", "o2"}, {"transferToOwnerId", " o2 "}}),
              "transfer_to_owner_id must be different from owner_id");
    // The inactive "off" cannot receive the findings.
    EXPECT_EQ(refused("deactivate_finding_owner_record", {{"ownerId", "o2"}, {"transferToOwnerId", "off"}}),
              "transfer_to_owner_id not found or inactive");
    // Refused deactivations leave o2 active.
    EXPECT_EQ(ok("list_finding_owner_records")[1]["is_active"], true);
    const Json done = ok("deactivate_finding_owner_record", {{"ownerId", " o2 "}, {"transferToOwnerId", "o1"}});
    EXPECT_EQ(done, Json::parse(R"({"id":"o2","is_active":false,"migrated_open_findings":2})"));
    // The unknown owner "ghost", which has no open findings, still gets an answer even though the
    // transfer target equals the owner. Only the field order is checked here.
    EXPECT_EQ(members(*host.call_ordered("deactivate_finding_owner_record", {{"ownerId", "ghost"}, {"transferToOwnerId", "ghost"}})),
              (Names{"id", "is_active", "migrated_open_findings"}));
    EXPECT_EQ(db::get_finding_lifecycle(*pool, "r-closed").value()->owner_id, "o2");
    EXPECT_EQ(db::get_finding_lifecycle(*pool, "rc").value()->owner_id, "o1");
    // A blank owner id is refused before the store is opened.
    EXPECT_EQ(unreachable.call("deactivate_finding_owner_record", {{"ownerId", "  "}}).error(), "owner_id is required");
}

// Builds a default handoff payload with padded enum text, a negative count, a path-like summary
// filename and an unknown "extra" key. Entries in extra replace the defaults.
Json package(Json extra = Json::object()) {
    Json p{{"scope_type", " filtered "},        {"audience", " owner "},
           {"include_sensitive_fields", true},  {"findings_count", -4},
           {"identified_savings_monthly", 12.3456}, {"estimated_co2e_kg_monthly", 5.25},
           {"summary_filename", "../../etc/handoff.txt"}, {"findings_filename", "handoff.csv"},
           {"manifest_filename", "handoff.json"}, {"summary_text", "Summary\n"},
           {"findings_csv", "a,b\n"},           {"manifest_json", R"({"schema_name":"ovt_handoff_manifest"})"},
           {"extra", 1}};
    p.update(extra);
    return p;
}

TEST_F(GovernanceCommands, HandoffPackagesAreCreatedAndReadBack) {
    EXPECT_EQ(ok("list_handoff_package_records"), Json::array());
    // A blank package_id makes the command generate one. The regex expects "handoff_" followed by
    // a version-4 UUID.
    const Json created = ok("create_handoff_package_record", {{"payload", package({{"package_id", "   "}})}});
    const std::string id = created["package_id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("handoff_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_EQ(created["scope_type"], "filtered");
    EXPECT_EQ(created["audience"], "owner");
    // The negative findings_count of -4 is stored as 0.
    EXPECT_EQ(created["findings_count"], 0);
    EXPECT_EQ(created["identified_savings_monthly"], 12.3456);
    EXPECT_EQ(created["created_at"], kNow);
    // The path-like summary filename loses its directory separators and comes back as
    // "_.._etc_handoff.txt"; the other names are kept.
    EXPECT_EQ(created["artifacts"], Json::parse(R"({"summary_txt":"_.._etc_handoff.txt","findings_csv":"handoff.csv",
                                                    "manifest_json":"handoff.json"})"));
    // List entries carry only metadata and artifact names, not the text bodies. This pins their
    // field order.
    EXPECT_EQ(members(*host.call_ordered("list_handoff_package_records")->begin()),
              (Names{"package_id", "scope_type", "audience", "include_sensitive_fields", "findings_count",
                     "identified_savings_monthly", "estimated_co2e_kg_monthly", "created_at", "artifacts"}));
    // Each successful create writes one audit row whose target is the package id.
    const auto rows = audit("HANDOFF_PACKAGE_CREATED");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].target, id);
    // The audit details round savings to two decimals (12.3456 becomes 12.35), while the record
    // keeps 12.3456.
    EXPECT_EQ(rows[0].details, "scope_type=filtered audience=owner findings=0 savings_monthly=12.35 sensitive=true");

    ok("create_handoff_package_record", {{"payload", package({{"package_id", " pkg-b "}, {"manifest_json", "not json"},
                                                              {"include_sensitive_fields", false}})}});
    EXPECT_EQ(audit("HANDOFF_PACKAGE_CREATED")[1].details,
              "scope_type=filtered audience=owner findings=0 savings_monthly=12.35 sensitive=false");
    // Reusing an id surfaces SQLite's UNIQUE constraint message.
    EXPECT_TRUE(contains(refused("create_handoff_package_record", {{"payload", package({{"package_id", "pkg-b"}})}}),
                         "UNIQUE constraint failed"));
    Json missing = package();
    missing.erase("manifest_json");
    // A payload without manifest_json fails argument parsing, and the message names the missing
    // field.
    const std::string refusal = refused("create_handoff_package_record", {{"payload", missing}});
    EXPECT_TRUE(refusal.starts_with("invalid args `payload` ")) << refusal;
    EXPECT_TRUE(contains(refusal, "manifest_json")) << refusal;

    const Json list = ok("list_handoff_package_records");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["package_id"], "pkg-b");  // same second: id descending
    EXPECT_EQ(list[1]["package_id"], id);

    // The lookup id is trimmed too.
    const Json detail = ok("get_handoff_package_record", {{"packageId", " pkg-b "}});
    EXPECT_EQ(detail["summary_text"], "Summary\n");
    EXPECT_EQ(detail["findings_csv"], "a,b\n");
    EXPECT_EQ(detail["manifest_json"], Json::object());
    EXPECT_EQ(ok("get_handoff_package_record", {{"packageId", id}})["manifest_json"]["schema_name"],
              "ovt_handoff_manifest");
    // A blank id reaches the store and is reported as not found, rather than being refused during
    // argument checks.
    EXPECT_EQ(refused("get_handoff_package_record", {{"packageId", "  "}}), "handoff package id not found");
}

TEST_F(GovernanceCommands, StatisticsFromTheStoreAndInDemoMode) {
    // One completed scan 10000 seconds before kNow, so it is inside the window. Its meta supplies
    // the check counts, one timeout error and one scanned account.
    exec("INSERT INTO scan_history (scanned_at, total_waste, resource_count, status, results_json, scan_meta) VALUES "
         "(1699990000, 0, 1, 'completed', '[{\"id\":\"a\",\"provider\":\"aws\",\"region\":\"r\",\"resource_type\":\"t\","
         "\"details\":\"d\",\"estimated_monthly_cost\":12.5}]', "
         "'{\"scan_checks_attempted\":4,\"scan_checks_succeeded\":3,\"scan_checks_failed\":1,"
         "\"scan_error_buckets\":{\"timeout\":1},\"scanned_accounts\":[\"aws_local:dev\"]}')");
    lifecycle_row("r1", "closed", "o1");
    // A requested 3-day window comes back as 7.
    const Json stats = ok("get_governance_stats", {{"windowDays", 3}});
    EXPECT_EQ(stats["window_days"], 7);
    // Identified savings come from the 12.5 in results_json, not from the total_waste column,
    // which is 0.
    EXPECT_EQ(stats["scorecard"]["identified_savings"], 12.5);
    // A single lifecycle row that is closed gives a 100% closure rate.
    EXPECT_EQ(stats["scorecard"]["closure_rate_pct"], 100.0);
    EXPECT_EQ(stats["accounts"][0]["account"], "aws_local:dev");
    // The timeout bucket lands at index 2 of the taxonomy categories with count 1.
    EXPECT_EQ(stats["error_taxonomy"]["categories"][2]["count"], 1);
    EXPECT_EQ(members(*host.call_ordered("get_governance_stats")),
              (Names{"generated_at", "window_days", "window_start_ts", "window_end_ts", "scorecard", "daily",
                     "providers", "accounts", "error_taxonomy"}));
    // Demo mode answers the generated demo data without a store.
    EXPECT_TRUE(unreachable.call("get_governance_stats", {{"demoMode", true}}).has_value());
    // Replaces the demo data with 13 identical AWS findings. The demo statistics asserted below
    // come from this generator rather than a store.
    scan::set_demo_findings([] {
        return std::vector<models::WastedResource>(13, {"d", "AWS", "us-east-1", "EBS Volume", "idle", 10.0, "DELETE"});
    });
    // A null windowDays is accepted alongside demoMode.
    const auto demo = unreachable.call("get_governance_stats", {{"demoMode", true}, {"windowDays", nullptr}});
    ASSERT_TRUE(demo.has_value()) << demo.error();
    EXPECT_EQ((*demo)["scorecard"]["scan_runs"], 28);
    EXPECT_EQ((*demo)["scorecard"]["scan_checks_failed"], 20);
    // Without demo mode the command needs the store, so the unreachable host fails.
    EXPECT_FALSE(unreachable.call("get_governance_stats", {{"demoMode", false}}).has_value());
}

// Two completed scans and the current findings table.
void seed_analyst_fixture(GovernanceCommands& t) {
    // Attribution is keyed by provider|region|type|id|action. The second key uses lowercase "aws"
    // and an empty account_id.
    const std::string attribution =
        R"("resource_attribution":{"AWS|us-east-1|EBS Volume|vol-1|DELETE":{"account_id":"111","account_name":"Prod"},)"
        R"("aws|us-west-2|EC2 Instance|i-1|RIGHTSIZE":{"account_id":"","account_name":"Shared Dev"}})";
    // The latest scan has a padded provider " aws" and a negative Azure cost.
    const std::string latest =
        R"([{"id":"vol-1","provider":"AWS","region":"us-east-1","resource_type":"EBS Volume","details":"Unattached volume","estimated_monthly_cost":80.0},)"
        R"({"id":"i-1","provider":" aws","region":"us-west-2","resource_type":"EC2 Instance","details":"idle","estimated_monthly_cost":40.0,"action_type":"RIGHTSIZE"},)"
        R"({"id":"ip-1","provider":"Azure","region":"eu","resource_type":"Public IP","details":"unassigned","estimated_monthly_cost":-20.0}])";
    const std::string previous =
        R"([{"id":"vol-1","provider":"AWS","region":"us-east-1","resource_type":"EBS Volume","details":"x","estimated_monthly_cost":100.0}])";
    // Statuses vary on purpose. With a 30-day window from kNow (start 1697408000), scans 1 and 2
    // count; "COMPLETED" matches, the leading-space " completed" of scan 3 does not, and scan 4 is
    // too old.
    t.exec("INSERT INTO scan_history (id, scanned_at, total_waste, resource_count, status, results_json, scan_meta) VALUES "
           "(1, 1699000000, 100, 1, 'completed', '" + previous + "', '{" + attribution + "}'), "
           "(2, 1699500000, 120, 3, 'COMPLETED', '" + latest + "', '{\"scanned_accounts\":[\"aws_local:dev\",\"111\"]," + attribution + "}'), "
           "(3, 1699600000, 0, 0, ' completed', '[]', NULL), "
           "(4, 1600000000, 0, 0, 'completed', '[]', NULL)");
}

TEST_F(GovernanceCommands, AnalystSummaryDrilldownAndAnswersOnAFixture) {
    // An empty store gives basis "empty" and two guidance notes.
    const Json empty = ok("get_ai_analyst_summary");
    EXPECT_EQ(empty["basis"], "empty");
    EXPECT_EQ(empty["notes"], Json::parse(R"(["Run a scan to populate AI Analyst with local findings.",
                                              "No findings are available in the selected analyst window yet."])"));
    // An empty question on an empty store still answers, with the no-findings summary.
    EXPECT_EQ(ok("ask_ai_analyst_local", {{"question", ""}})["summary"],
              "No local findings are available yet. Run a scan to populate the analyst view.");

    seed_analyst_fixture(*this);
    const Json s = ok("get_ai_analyst_summary", {{"windowDays", 30}});
    EXPECT_EQ(s["basis"], "latest_scan_in_window");
    EXPECT_EQ(s["latest_scan_id"], 2);
    EXPECT_EQ(s["scan_count_in_window"], 2);
    EXPECT_EQ(s["previous_scan_id"], 1);
    // The deltas compare scan 2 with scan 1: waste 120 − 100 = 20 and findings 3 − 1 = 2.
    EXPECT_EQ(s["total_monthly_waste"], 120.0);
    EXPECT_EQ(s["total_findings"], 3);
    EXPECT_EQ(s["delta_monthly_waste"], 20.0);
    EXPECT_EQ(s["delta_findings"], 2);
    EXPECT_EQ(s["scanned_accounts"], Json::parse(R"(["aws_local:dev","111"])"));
    // vol-1 "AWS" and i-1 " aws" merge under key "aws", giving 2 findings and 100% share. Its
    // delta_findings is 2 − 1 = 1.
    EXPECT_EQ(s["providers"][0], Json::parse(R"({"key":"aws","label":"AWS","estimated_monthly_waste":120.0,
        "findings":2,"share_pct":100.0,"delta_monthly_waste":20.0,"delta_findings":1})"));
    // Azure is absent from the previous scan, so its finding delta is null.
    EXPECT_EQ(s["providers"][1]["delta_findings"], nullptr);
    ASSERT_EQ(s["accounts"].size(), 2u);
    // Account keys come from account_id "111", or from the account name "Shared Dev" as
    // "shared_dev" when the id is empty. 111's waste fell from 100 to 80, giving −20. The
    // unattributed Azure finding adds no account.
    EXPECT_EQ(s["accounts"][0]["key"], "111");
    EXPECT_EQ(s["accounts"][0]["delta_monthly_waste"], -20.0);
    EXPECT_EQ(s["accounts"][1]["key"], "shared_dev");
    EXPECT_EQ(s["notes"], Json::array());
    // notes is the 18th member of the summary.
    EXPECT_EQ(members(*host.call_ordered("get_ai_analyst_summary"))[17], "notes");

    const Json d = ok("get_ai_analyst_drilldown", {{"dimension", " Provider "}, {"key", "aws"}});
    EXPECT_EQ(d["dimension"], "provider");
    EXPECT_EQ(d["selected_label"], "AWS");
    ASSERT_EQ(d["rows"].size(), 2u);
    EXPECT_EQ(d["rows"][0]["account_id"], "111");
    // An empty account_id becomes null, while the account name is kept.
    EXPECT_EQ(d["rows"][1]["account_id"], nullptr);
    EXPECT_EQ(d["rows"][1]["account_name"], "Shared Dev");
    EXPECT_EQ(ok("get_ai_analyst_drilldown", {{"dimension", "provider"}, {"key", "AWS"}})["rows"], Json::array());
    // windowDays 0 is raised to 1. No scan falls in the last day and the findings table is empty,
    // so the basis is "empty".
    const Json region = ok("get_ai_analyst_drilldown", {{"dimension", "region"}, {"key", "eu"}, {"windowDays", 0}});
    EXPECT_EQ(region["selected_label"], "eu");
    EXPECT_EQ(region["window_days"], 1);
    EXPECT_EQ(region["basis"], "empty");
    // Drilldown requires key.
    EXPECT_TRUE(refused("get_ai_analyst_drilldown", {{"dimension", "provider"}}).starts_with("invalid args `key` "));

    // The question is classified by intent, and the headline names the top provider.
    const Json answer = ok("ask_ai_analyst_local", {{"question", "Which provider wastes most?"}});
    EXPECT_EQ(answer["intent"], "top_provider");
    EXPECT_EQ(answer["headline"], "Top provider: AWS");
    // windowDays 1000 is capped at 365.
    EXPECT_EQ(ok("ask_ai_analyst_local", {{"question", "What changed?"}, {"windowDays", 1000}})["window_days"], 365);
    EXPECT_EQ(ok("ask_ai_analyst_local", {{"question", "What changed?"}})["summary"],
              "Compared with the previous scan, estimated monthly waste increased by $20.00 and findings changed by 2.");
    // A numeric question is refused during argument checks.
    EXPECT_TRUE(refused("ask_ai_analyst_local", {{"question", 3}}).starts_with("invalid args `question` "));
    EXPECT_EQ(unreachable.call("get_ai_analyst_summary").has_value(), false);
}

TEST_F(GovernanceCommands, FallbackToCurrentFindingsAndEnrichedResults) {
    // Fills only the current findings table. With no scan history the analyst falls back to these
    // rows, and there are no accounts because there is no attribution.
    ASSERT_TRUE(db::save_scan_results(*pool, {{"vol-1", "AWS", "us-east-1", "EBS Volume", "Unattached volume", 80.0, "DELETE"},
                                              {"i-9", "GCP", "eu", "VM", "looks fine", 0.0, "REVIEW"}}));
    const Json fallback = ok("get_ai_analyst_summary");
    EXPECT_EQ(fallback["basis"], "current_findings_fallback");
    EXPECT_EQ(fallback["accounts"], Json::array());
    EXPECT_EQ(fallback["providers"].size(), 2u);
    EXPECT_EQ(fallback["notes"], Json::parse(R"(["No completed historical scan was found in the selected window. Showing the current findings table instead."])"));
    // The drilldown fallback note uses shorter wording than the summary note.
    EXPECT_EQ(ok("get_ai_analyst_drilldown", {{"dimension", "provider"}, {"key", "gcp"}})["notes"],
              Json::parse(R"(["No completed historical scan was found in the selected window. Showing current findings."])"));

    seed_analyst_fixture(*this);
    db::FindingLifecycleRecord r;
    r.resource_id = "vol-1";
    r.provider = "AWS";
    r.status = "In_Progress ";
    r.owner_id = "o1";
    // The due time lies one second before the fake clock's now, so the finding is overdue.
    r.due_at = kNow - 1;
    r.created_at = r.updated_at = 1;
    ASSERT_TRUE(db::save_finding_lifecycle(*pool, r));
    // Enriched rows follow the two current findings, not the scan history. vol-1 picks up account
    // 111 and "Prod" from the attribution saved with the seeded scans.
    const Json enriched = ok("get_enriched_scan_results");
    ASSERT_EQ(enriched.size(), 2u);
    EXPECT_EQ(enriched[0]["account_id"], "111");
    EXPECT_EQ(enriched[0]["account_name"], "Prod");
    EXPECT_EQ(enriched[0]["lifecycle_status"], "In_Progress ");
    EXPECT_EQ(enriched[0]["owner_assigned"], true);
    EXPECT_EQ(enriched[0]["is_overdue"], true);
    EXPECT_EQ(enriched[0]["review_priority"], "urgent");
    EXPECT_EQ(enriched[0]["confidence_level"], "high");
    // i-9 has no attribution and no lifecycle row, and its priority is low.
    EXPECT_EQ(enriched[1]["account_id"], nullptr);
    EXPECT_EQ(enriched[1]["lifecycle_status"], nullptr);
    EXPECT_EQ(enriched[1]["review_priority"], "low");
    EXPECT_EQ(members(*host.call_ordered("get_enriched_scan_results")->begin()).size(), 19u);
}

}  // namespace
}  // namespace ovt::commands::test
