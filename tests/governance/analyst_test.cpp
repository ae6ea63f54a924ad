// The analyst's bucket keys, breakdown rows and answers, the finding
// explanations and the lifecycle summary per org unit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "governance/analyst.hpp"
#include "governance/explanation.hpp"
#include "governance/workspace.hpp"

namespace ovt {
namespace {

// The key is lowercased, each space becomes its own underscore (two spaces give two), and
// separators at either end are trimmed, so "---" ends empty and "_AWS_" becomes "aws".
TEST(AnalystBuckets, KeysAndRows) {
    EXPECT_EQ(normalize_ai_bucket_key("  Block  Storage "), "block__storage");
    EXPECT_EQ(normalize_ai_bucket_key("---"), "");
    EXPECT_EQ(normalize_ai_bucket_key("\xC3\x89t\xC3\xA9 Cloud"), "t__cloud");
    EXPECT_EQ(normalize_ai_bucket_key("_AWS_"), "aws");

    // The arguments read as map, key, label, amount. The aws row below shows waste 1.0 with 2
    // findings, so the -20.0 entry counts as a finding but adds nothing to waste, and the first
    // label "AWS" is the one kept.
    AiBucketMap now, before;
    add_to_bucket(now, "aws", "AWS", 1.0);
    add_to_bucket(now, "aws", "aws", -20.0);
    add_to_bucket(now, "azure", "Azure", 1.0);
    add_to_bucket(now, "zz", "aws", 1.0);
    add_to_bucket(now, "gcp", "GCP", 0.0);
    add_to_bucket(before, "azure", "Azure", 3.0);
    // Shares are waste over the passed total: each 1.0 bucket gets 1.0 / 3.0 * 100, about 33.3.
    // The aws row has no deltas because "aws" is absent from `before`.
    const auto rows = build_ai_breakdown_rows(now, before, 3.0);
    ASSERT_EQ(rows.size(), 4u);
    // Equal waste: more findings first, then labels in byte order.
    EXPECT_EQ(rows[0], (AiAnalystBreakdownRow{"aws", "AWS", 1.0, 2, 1.0 / 3.0 * 100.0, std::nullopt, std::nullopt}));
    // Azure is in both maps, so its deltas are now minus before: 1.0 - 3.0 = -2.0 waste and 1 - 1
    // = 0 findings.
    EXPECT_EQ(rows[1].label, "Azure");
    EXPECT_EQ(rows[1].delta_monthly_waste, -2.0);
    EXPECT_EQ(rows[1].delta_findings, 0);
    // "zz" carries the label "aws", which sorts after "Azure" because uppercase bytes come first;
    // gcp, with zero waste, comes last.
    EXPECT_EQ(rows[2].key, "zz");
    EXPECT_EQ(rows[3].share_pct, 0.0);
    // A zero total gives share 0 rather than a division, and an empty earlier map leaves Azure
    // without deltas.
    EXPECT_EQ(build_ai_breakdown_rows(now, AiBucketMap{}, 0.0)[1].share_pct, 0.0);
    EXPECT_EQ(build_ai_breakdown_rows(now, AiBucketMap{}, 0.0)[1].delta_findings, std::nullopt);
    // Window days are held to 1..365, and an absent window means 30.
    EXPECT_EQ(clamp_analyst_window(0), 1);
    EXPECT_EQ(clamp_analyst_window(366), 365);
    EXPECT_EQ(clamp_analyst_window(std::nullopt), 30);
}

// One provider, no previous scan id and no resource types, so delta answers take their
// no-earlier-scan branch and resource-type answers find no data.
AiAnalystSummary summary_with_provider() {
    AiAnalystSummary s;
    s.basis = "latest_scan_in_window";
    s.total_monthly_waste = 120.0;
    s.total_findings = 4;
    s.providers = {{"aws", "AWS", 120.0, 4, 100.0, std::nullopt, std::nullopt}};
    s.notes = {"n1"};
    return s;
}

// Matching ignores case ("VENDOR"), "top account" picks the account intent over the provider one,
// and a question with none of the keywords, blank text included, falls back to overview.
// "instance" alone is not enough, but "instance type" is.
TEST(AnalystAnswers, IntentsFollowTheKeywordOrder) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "overview"},
        {"   ", "overview"},
        {"How did waste change from the previous scan?", "waste_delta"},
        {"Compare with last month", "waste_delta"},
        {"Which VENDOR costs us most?", "top_provider"},
        {"Show me the top account", "top_account"},
        {"Who is the biggest resource hog?", "top_resource_type"},
        {"Drill into the current highest-cost findings.", "top_provider"},
        {"Should I stop anything?", "top_provider"},
        {"instance", "overview"},
        {"instance type", "top_resource_type"},
        {"Show the top provider in this window.", "top_provider"},
        {"Show the top account in this window.", "top_account"},
        {"Compare this window against the previous scan.", "waste_delta"},
        {"Drill into the affected resources.", "overview"},
        {"Run a fresh scan.", "overview"},
        {"Ask for an overall waste summary.", "overview"},
    };
    const AiAnalystSummary s = summary_with_provider();
    // The window of 30 days is passed with each question; the streamed question names the failing
    // case.
    for (const auto& [question, intent] : cases)
        EXPECT_EQ(ai_analyst_runtime::answer_local_question(question, 30, s).intent, intent) << question;
}

TEST(AnalystAnswers, FramesCarryTheSummaryFigures) {
    AiAnalystSummary s = summary_with_provider();
    // Money is written with two decimals and the share with one; basis and notes are copied from
    // the summary unchanged.
    auto top = ai_analyst_runtime::answer_local_question("which provider?", 30, s);
    EXPECT_EQ(top.headline, "Top provider: AWS");
    EXPECT_EQ(top.summary,
              "In the last 30 days, AWS is the top provider at $120.00/month across 4 finding(s), representing 100.0% "
              "of the current waste view.");
    ASSERT_EQ(top.highlights.size(), 1u);
    EXPECT_EQ(top.highlights[0].dimension, "provider");
    EXPECT_EQ(top.follow_up_suggestions[0], "Show the top providers in the same window.");
    EXPECT_EQ(top.basis, "latest_scan_in_window");
    EXPECT_EQ(top.notes, (std::vector<std::string>{"n1"}));

    // "trend" selects the delta intent. Without previous_scan_id the answer says no delta can be
    // calculated, yet it still carries one highlight.
    auto delta = ai_analyst_runtime::answer_local_question("trend", 30, s);
    EXPECT_EQ(delta.summary,
              "There is no earlier completed scan in the selected window, so no delta can be calculated yet.");
    EXPECT_EQ(delta.highlights.size(), 1u);
    // With a previous scan, a negative waste delta is worded "decreased by" its absolute value:
    // -12.5 becomes $12.50.
    s.previous_scan_id = 4;
    s.delta_monthly_waste = -12.5;
    s.delta_findings = -3;
    EXPECT_EQ(ai_analyst_runtime::answer_local_question("trend", 30, s).summary,
              "Compared with the previous scan, estimated monthly waste decreased by $12.50 and findings changed by -3.");
    // A missing waste delta is read as zero and worded "held steady by $0.00".
    s.delta_monthly_waste.reset();
    EXPECT_NE(ai_analyst_runtime::answer_local_question("trend", 30, s).summary.find("held steady by $0.00"),
              std::string::npos);

    // "hello" matches no keyword, so the overview sums the totals and names the largest provider
    // bucket.
    EXPECT_EQ(ai_analyst_runtime::answer_local_question("hello", 30, s).summary,
              "The current 30-day local view shows $120.00/month across 4 finding(s). AWS is the largest provider "
              "bucket right now.");
    // The follow-ups offered here are both questions that the intent table above answers with the
    // overview.
    auto types = ai_analyst_runtime::answer_local_question("resource type", 7, s);
    EXPECT_EQ(types.headline, "No resource type data yet");
    EXPECT_EQ(types.summary, "No resource-type breakdown is available yet. Run a scan first.");
    EXPECT_EQ(types.follow_up_suggestions, (std::vector<std::string>{"Run a fresh scan.", "Ask for an overall waste summary."}));

    // A default summary with basis "empty" gives a no-findings message and no highlights, whatever
    // the question.
    AiAnalystSummary empty;
    empty.basis = "empty";
    auto none = ai_analyst_runtime::answer_local_question("", 30, empty);
    EXPECT_EQ(none.summary, "No local findings are available yet. Run a scan to populate the analyst view.");
    EXPECT_TRUE(none.highlights.empty());
}

// The fields in order are id, provider, region, type, details, cost, action; the provider defaults
// to "AWS".
models::WastedResource finding(std::string type, std::string details, std::string action, double cost,
                               std::string provider = "AWS") {
    return {"id-1", std::move(provider), "us-east-1", std::move(type), std::move(details), cost, std::move(action)};
}

TEST(FindingExplanations, TheRulesPickReasonCautionConfidenceAndPriority) {
    const auto volume = finding("EBS Volume", "Unattached volume vol-1 (8 GB)", "DELETE", 8.0);
    // The reason comes from the type and details ("Unattached" gives the not-attached storage
    // text), the caution from the DELETE action, and the rationale shows the cost with two
    // decimals.
    auto e = build_finding_explanation(volume, std::nullopt, false, false, false);
    EXPECT_EQ(e.detection_reason,
              "EBS Volume was flagged because this storage asset appears to be allocated but not attached to an active "
              "workload or routing path.");
    EXPECT_EQ(e.evidence_summary, "Evidence from the current AWS scan: Unattached volume vol-1 (8 GB)");
    EXPECT_EQ(e.action_caution,
              "Delete only after confirming retention, restore, and owner handoff requirements are already satisfied.");
    EXPECT_EQ(e.estimation_rationale,
              "Estimated monthly impact is 8.00 based on the scanner's AWS heuristics for this storage asset and its "
              "observed state.");
    EXPECT_EQ(e.confidence_level, "high");
    EXPECT_EQ(e.review_priority, "high");
    // At cost 8, status "assigned" with the first flag set keeps priority high; at cost 1500 the
    // same inputs give urgent, while no status with all flags false stays high.
    EXPECT_EQ(build_finding_explanation(volume, "assigned", true, false, false).review_priority, "high");
    auto costly = volume;
    costly.estimated_monthly_cost = 1500;
    EXPECT_EQ(build_finding_explanation(costly, "assigned", true, false, false).review_priority, "urgent");
    EXPECT_EQ(build_finding_explanation(costly, std::nullopt, false, false, false).review_priority, "high");
    // With status "closed", setting either the second or the third flag alone makes the 8.00
    // volume urgent.
    EXPECT_EQ(build_finding_explanation(volume, "closed", true, true, false).review_priority, "urgent");
    EXPECT_EQ(build_finding_explanation(volume, "closed", false, false, true).review_priority, "urgent");

    // Idle details on a compute type give the underused-capacity reason.
    EXPECT_EQ(build_finding_explanation(finding("RDS Instance", "idle for 7 days", "RIGHTSIZE", 1), std::nullopt,
                                        true, false, false)
                  .detection_reason,
              "RDS Instance was flagged because recent runtime signals suggest this compute capacity is idle or "
              "materially underused.");
    // Details with both "orphan" and "idle" on a storage type still take the not-attached reason.
    EXPECT_NE(build_finding_explanation(finding("Disk", "orphan and idle", "DELETE", 1), std::nullopt, true, false, false)
                  .detection_reason.find("not attached"),
              std::string::npos);
    EXPECT_NE(build_finding_explanation(finding("Snapshot", "old snapshot", "ARCHIVE", 1), std::nullopt, true, false,
                                        false)
                  .detection_reason.find("for this snapshot set."),
              std::string::npos);
    // Details that match no pattern give the generic resource-type reason.
    EXPECT_EQ(build_finding_explanation(finding("Old AMI", "older than 90 days", "REVIEW", 1), std::nullopt, true,
                                        false, false)
                  .detection_reason,
              "Old AMI was flagged because the current scan matched a resource waste pattern for this resource type.");

    // Whitespace-only details count as blank: the reason and evidence fall back to the type and
    // action, and confidence drops to low.
    auto blank = build_finding_explanation(finding("EBS Volume", "   ", "DELETE", 8.0), std::nullopt, true, false, false);
    EXPECT_EQ(blank.detection_reason,
              "EBS Volume was flagged because the scan found a likely storage optimization candidate for a DELETE action.");
    EXPECT_EQ(blank.evidence_summary, "Evidence came from the current AWS scan result and the matched action type DELETE.");
    EXPECT_EQ(blank.confidence_level, "low");
    // A blank provider is written as "provider", and the lowercase "archive" still selects the
    // archive caution.
    EXPECT_EQ(build_finding_explanation(finding("x", "y", "archive", 0, " "), std::nullopt, true, false, false)
                  .evidence_summary,
              "Evidence from the current provider scan: y");
    EXPECT_EQ(build_finding_explanation(finding("x", "y", "archive", 0), std::nullopt, true, false, false).action_caution,
              "Confirm retention, restore expectations, and access frequency before moving this item to a colder tier.");

    // A zero cost gives low confidence, low priority and the hygiene-signal rationale.
    auto quiet = finding("VM", "looks fine", "REVIEW", 0);
    auto q = build_finding_explanation(quiet, std::nullopt, false, false, false);
    EXPECT_EQ(q.confidence_level, "low");
    EXPECT_EQ(q.review_priority, "low");
    EXPECT_EQ(q.estimation_rationale,
              "Estimated monthly impact is currently zero or unavailable; treat this as a control or hygiene signal "
              "first.");
    // Any cost above zero, even 0.01, lifts priority to medium.
    quiet.estimated_monthly_cost = 0.01;
    EXPECT_EQ(build_finding_explanation(quiet, std::nullopt, false, false, false).review_priority, "medium");
    // A NaN cost with the padded, mixed-case status "In_Progress " and the first flag set still
    // ends at medium.
    quiet.estimated_monthly_cost = std::nan("");
    EXPECT_EQ(build_finding_explanation(quiet, "In_Progress ", true, false, false).review_priority, "medium");
}

TEST(OrgUnitLifecycle, RecordsCountUnderTheirOwnersOrgUnit) {
    // o2 has no org unit, o3 points at a unit id that the list below lacks, and o9 used in the
    // records is not an owner at all.
    const std::vector<db::FindingOwnerRecord> owners{
        {"o1", "One", std::nullopt, std::string("u1"), "owner", true, 1, 1},
        {"o2", "Two", std::nullopt, std::nullopt, "owner", true, 1, 1},
        {"o3", "Three", std::nullopt, std::string("ghost"), "owner", false, 1, 1},
        {"o4", "Four", std::nullopt, std::string("u2"), "owner", true, 1, 1},
    };
    const std::vector<db::OrgUnitRecord> units{{"u1", "Platform", std::nullopt, false, 1, 1},
                                               {"u2", "Apps", std::nullopt, true, 1, 1},
                                               {"unassigned-org", "Nobody", std::nullopt, true, 1, 1}};
    auto record = [](std::string status, std::optional<std::string> owner) {
        db::FindingLifecycleRecord r;
        // The status doubles as resource id so each record is told apart.
        r.resource_id = status;
        r.status = std::move(status);
        r.owner_id = std::move(owner);
        return r;
    };
    // Without records no rows come back, not even zeroed ones for the known units.
    EXPECT_TRUE(governance::summarize_org_unit_lifecycle(owners, units, {}).empty());
    const auto rows = governance::summarize_org_unit_lifecycle(
        owners, units,
        {record("detected", std::nullopt), record("closed", "o2"), record("assigned", "o9"), record("Closed", "o1"),
         record("verified", "o1"), record("triaged", "o3"), record("in_progress", "o4")});
    ASSERT_EQ(rows.size(), 4u);
    // The unowned "detected", o2's "closed" and the unknown owner o9's "assigned" all land in
    // "unassigned-org", giving a total of 3.
    EXPECT_EQ(rows[0], (ApiOrgUnitLifecycleRow{"unassigned-org", "Nobody", 1, 0, 1, 0, 0, 1, 3}));
    // "Closed" with a capital letter adds to u1's total of 2 but to none of its status columns;
    // only "verified" is counted.
    EXPECT_EQ(rows[1], (ApiOrgUnitLifecycleRow{"u1", "Platform", 0, 0, 0, 0, 1, 0, 2}));
    // Equal totals: names in byte order.
    EXPECT_EQ(rows[2].org_unit_name, "Apps");
    // The unit id "ghost" is not in the list, so its row keeps that id and takes the name
    // "Unassigned".
    EXPECT_EQ(rows[3], (ApiOrgUnitLifecycleRow{"ghost", "Unassigned", 0, 1, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace ovt

namespace ovt {
namespace {

// Infinite and NaN amounts serialise as 0.0, in the text form and in the JSON value alike.
TEST(HandoffPackageAnswers, NonFiniteAmountsAreWrittenAsZero) {
    ApiHandoffPackageSummary s;
    s.identified_savings_monthly = std::numeric_limits<double>::infinity();
    s.estimated_co2e_kg_monthly = std::nan("");
    const std::string text = json::write_text(s);
    EXPECT_NE(text.find(R"("identified_savings_monthly":0.0,"estimated_co2e_kg_monthly":0.0)"), std::string::npos)
        << text;
    ApiHandoffPackageDetail d;
    d.identified_savings_monthly = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(json::write_value(d)["identified_savings_monthly"], 0.0);
}

}  // namespace
}  // namespace ovt
