// The scan's pure helpers: progress numbering, account selection, pre-check
// failures, thresholds, rule gates, step estimates, attribution and the
// metadata readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/attribution.hpp"
#include "scan/progress.hpp"
#include "scan/provider_registry.hpp"
#include "scan/scan_runtime.hpp"
#include "scan/thresholds.hpp"

namespace {

using namespace ovt;
using Names = std::vector<std::string>;

// One (current, total) pair read from a "scan-progress" payload; the defaulted equality lets whole
// vectors of them be compared with EXPECT_EQ.
struct Shown {
    std::uint64_t current, total;
    bool operator==(const Shown&) const = default;
};

// Records what an emitter sends.
struct Recorder {
    // Every event in arrival order, name and payload, including events that are not progress
    // events.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    // The lambda captures this, so the Recorder must outlive any emitter that holds the returned
    // sink.
    EventSink sink() {
        return [this](std::string_view e, const nlohmann::ordered_json& p) { events.emplace_back(e, p); };
    }
    // Keeps only "scan-progress" events and reads their current and total members; other event
    // names are skipped.
    std::vector<Shown> numbers() const {
        std::vector<Shown> out;
        for (const auto& [e, p] : events)
            if (e == "scan-progress") out.push_back({p["current"].get<std::uint64_t>(), p["total"].get<std::uint64_t>()});
        return out;
    }
};

// Traces the numbering: with estimate 5 and seven steps, the total stays 5 until the count reaches
// it, then runs one ahead (5/6, 6/7, 7/8), and the closing event settles at 7/7. With fewer steps
// than estimated, the closing event jumps to the estimate (5/5). An estimate of 0 still shows 1/2
// before closing at 1/1.
TEST(ScanProgressEmitter, NumbersKeepTheTotalAheadUntilTheClosingEvent) {
    struct Case {
        std::uint64_t estimate;
        // How many emit_progress calls come before the single emit_complete.
        int announcements;
        std::vector<Shown> expected;  // the announcements, then the closing event
    };
    const std::vector<Case> cases{
        {5, 7, {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {7, 7}}},
        {5, 2, {{1, 5}, {2, 5}, {5, 5}}},
        {5, 0, {{5, 5}}},
        {0, 1, {{1, 2}, {1, 1}}},
    };
    for (const auto& c : cases) {
        Recorder r;
        ScanProgressEmitter emitter(r.sink(), c.estimate);
        // Each call advances the shared counter by one.
        for (int i = 0; i < c.announcements; ++i) emitter.emit_progress("step");
        // The closing event is always the last entry in expected, so the loop checks the final
        // number too.
        emitter.emit_complete("done");
        EXPECT_EQ(r.numbers(), c.expected) << "estimate " << c.estimate << ", " << c.announcements << " steps";
    }
}

// Checks the member order of a progress payload, that other event names pass through unchanged,
// and that a copy of the emitter shares its counter.
TEST(ScanProgressEmitter, PayloadShapeAndOtherEventsPassThrough) {
    Recorder r;
    ScanProgressEmitter emitter(r.sink(), 3);
    // The copy is taken before anything is sent and is const, yet it can still emit and advance
    // the count it shares with the original.
    const ScanProgressEmitter copy = emitter;
    emitter.emit_progress("AWS dev: Checking Snapshots...");
    nlohmann::ordered_json other = {{"anything", 1}};
    // A non-progress event does not advance the counter, which is why the copy's progress event
    // below is numbered 2, not 3.
    emitter.emit("update-progress", other);
    copy.emit("scan-progress", nlohmann::ordered_json{{"current", 99}, {"total", 99}, {"message", "next"}});
    ASSERT_EQ(r.events.size(), 3u);
    // ordered_json keeps insertion order, so comparing the dumped text also fixes the order
    // current, total, message.
    EXPECT_EQ(r.events[0].second.dump(), R"({"current":1,"total":3,"message":"AWS dev: Checking Snapshots..."})");
    EXPECT_EQ(r.events[1].first, "update-progress");
    EXPECT_EQ(r.events[1].second, other);
    // The copy numbers from the same counter; the caller's numbers are replaced.
    EXPECT_EQ(r.events[2].second.dump(), R"({"current":2,"total":3,"message":"next"})");
}

// A selection, when present, overrides the profile argument: only entries starting with the exact
// lowercase "aws_local:" are kept, with that prefix stripped once, and order and duplicates are
// preserved. An empty selection yields nothing even with a profile given. Without a selection, the
// profile is trimmed and a blank one yields nothing.
TEST(ScanRuntime, ProfilesToScanFromSelectionOrProfileArgument) {
    using Sel = std::optional<std::vector<std::string>>;
    struct Case {
        Sel selection;
        std::optional<std::string> profile;
        Names expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, " dev ", {"dev"}},
        {std::nullopt, "  ", {}},
        {std::nullopt, std::nullopt, {}},
        {Names{}, "dev", {}},
        {Names{"aws_local:dev"}, "other", {"dev"}},
        // One prefix is taken off: the key names the profile "aws_local:dev".
        {Names{"aws_local:aws_local:dev"}, std::nullopt, {"aws_local:dev"}},
        {Names{"aws_local:"}, std::nullopt, {""}},
        {Names{"AWS_LOCAL:dev", "acct-1", "kubernetes:local"}, std::nullopt, {}},
        {Names{"aws_local:b", "x", "aws_local:a", "aws_local:b"}, std::nullopt, {"b", "a", "b"}},
    };
    // The returned vector is compared whole, so order and duplicates both count.
    for (const auto& c : cases)
        EXPECT_EQ(scan_runtime::resolve_aws_profiles_to_scan(c.selection, c.profile), c.expected);
}

// Matching is by exact id, with no prefix stripping or case folding, and the result follows store
// order. Unlike the AWS profile resolver, an empty selection here keeps every account.
TEST(ScanRuntime, StoredAccountsKeepStoreOrderAndAppearOnce) {
    std::vector<db::CloudProfile> stored(2);
    stored[0].id = "a";
    stored[1].id = "b";
    auto ids = [](const std::vector<db::CloudProfile>& accounts) {
        Names out;
        for (const auto& a : accounts) out.push_back(a.id);
        return out;
    };
    EXPECT_EQ(ids(scan_runtime::filter_cloud_profiles_by_selection(stored, std::nullopt)), (Names{"a", "b"}));
    EXPECT_EQ(ids(scan_runtime::filter_cloud_profiles_by_selection(stored, Names{})), (Names{"a", "b"}));
    // The selection's order and its duplicate "b" have no effect: the store's order wins and each
    // account appears once.
    EXPECT_EQ(ids(scan_runtime::filter_cloud_profiles_by_selection(stored, Names{"b", "a", "b"})), (Names{"a", "b"}));
    EXPECT_EQ(ids(scan_runtime::filter_cloud_profiles_by_selection(stored, Names{"aws_local:a", "A", "zz"})), Names{});
}

// The list holds at most six entries, and pushes past that are dropped. The summary joins the
// first three with " | " and adds "+N more" for the rest, where N is the stored count minus three.
// After seven pushes, six are kept and the summary says "+3 more". An empty list gives no summary.
TEST(ScanRuntime, PrecheckFailuresKeepSixAndSummarizeThree) {
    std::vector<std::string> failures;
    EXPECT_EQ(scan_runtime::summarize_credential_precheck_failures(failures), std::nullopt);
    // Each entry is stored as "label: error".
    for (int i = 1; i <= 3; ++i) scan_runtime::push_credential_precheck_failure(failures, "L" + std::to_string(i), "e");
    EXPECT_EQ(scan_runtime::summarize_credential_precheck_failures(failures), "L1: e | L2: e | L3: e");
    scan_runtime::push_credential_precheck_failure(failures, "L4", "e");
    EXPECT_EQ(scan_runtime::summarize_credential_precheck_failures(failures), "L1: e | L2: e | L3: e | +1 more");
    for (int i = 5; i <= 7; ++i) scan_runtime::push_credential_precheck_failure(failures, "L" + std::to_string(i), "e");
    ASSERT_EQ(failures.size(), 6u);
    EXPECT_EQ(failures.back(), "L6: e");
    EXPECT_EQ(scan_runtime::summarize_credential_precheck_failures(failures), "L1: e | L2: e | L3: e | +3 more");
}

// Runs of whitespace collapse to one space and the ends are trimmed. A text of exactly 220
// characters is kept whole; a longer one is cut to 220 and "..." is appended.
TEST(ScanRuntime, CompactionCollapsesWhiteSpaceAndCutsAt220Characters) {
    const std::string exact(220, 'x');
    EXPECT_EQ(scan_runtime::compact_scan_error(exact), exact);
    EXPECT_EQ(scan_runtime::compact_scan_error(exact + "y"), exact + "...");
    // Characters, not bytes: 221 two-byte letters are cut after 220 of them.
    std::string wide;
    for (int i = 0; i < 221; ++i) wide += "é";
    // Each "é" is two bytes in UTF-8, so 220 characters are the first 440 bytes.
    EXPECT_EQ(scan_runtime::compact_scan_error(wide), wide.substr(0, 440) + "...");
    EXPECT_EQ(scan_runtime::compact_scan_error(" access\n\t  denied  "), "access denied");
    std::vector<std::string> failures;
    // The push compacts the error text before storing it, so the newline and indent become one
    // space.
    scan_runtime::push_credential_precheck_failure(failures, "Azure (prod)", "line one\n   line two");
    EXPECT_EQ(failures.front(), "Azure (prod): line one line two");
}

// Layering as the cases show: no entry for the provider gives the global policy. An object entry
// starts from the literal defaults {2.0, 5.0, 7} and reads only string values, with a leading "+"
// or "-" accepted. An unparsable string falls back to that field's global value, and a non-object
// entry gives the literal defaults. Provider keys are case-sensitive. An account's own policy JSON
// wins only when it has all three fields; an incomplete or invalid one is ignored.
TEST(Thresholds, ProviderPolicyLayers) {
    const models::ScanPolicy global{3.0, 8.0, 14};
    // Builds the map type the resolver takes from JSON text; std::less<> lets it be searched with
    // a string_view or char pointer.
    auto policies = [](const char* text) {
        std::map<std::string, nlohmann::json, std::less<>> m;
        const nlohmann::json parsed = nlohmann::json::parse(text);
        for (const auto& [k, v] : parsed.items()) m.emplace(k, v);
        return m;
    };
    struct Case {
        const char* provider_policies;
        const char* provider;
        std::optional<std::string> own;
        models::ScanPolicy expected;
    };
    const std::vector<Case> cases{
        {"{}", "azure", std::nullopt, global},
        {R"({"azure":{"cpu":"10"}})", "azure", std::nullopt, {10.0, 5.0, 7}},   // literal defaults, not the globals
        {R"({"azure":{"cpu":10}})", "azure", std::nullopt, {2.0, 5.0, 7}},      // a number is not read
        {R"({"azure":{"cpu":"abc"}})", "azure", std::nullopt, {3.0, 5.0, 7}},   // an unparsable text takes the global
        {R"({"Azure":{"cpu":"10"}})", "azure", std::nullopt, global},          // keys match exactly
        {R"({"aws":{"days":"30"}})", "aws", std::nullopt, {2.0, 5.0, 30}},
        {R"({"aws":{"days":"+30","net":"-1.5"}})", "aws", std::nullopt, {2.0, -1.5, 30}},
        {R"({"aws":"not an object"})", "aws", std::nullopt, {2.0, 5.0, 7}},
        {R"({"azure":{"cpu":"10"}})", "azure", R"({"cpu_percent":1,"network_mb":5,"lookback_days":14})",
         {1.0, 5.0, 14}},
        {R"({"azure":{"cpu":"10"}})", "azure", R"({"cpu_percent":1})", {10.0, 5.0, 7}},  // incomplete: ignored
        {"{}", "azure", "not json", global},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_provider_scan_policy(global, policies(c.provider_policies), c.provider, c.own), c.expected)
            << c.provider_policies << " / " << c.own.value_or("-");
}

// No set means every rule is on; a set enables only names that match exactly, with case counted,
// and an empty set turns every rule off.
TEST(Thresholds, RuleGateAndStepEstimates) {
    using Set = std::set<std::string, std::less<>>;
    EXPECT_TRUE(rule_enabled(std::nullopt, "anything"));
    EXPECT_FALSE(rule_enabled(Set{}, "aws_ebs_unattached"));
    EXPECT_TRUE(rule_enabled(Set{"aws_ebs_unattached"}, "aws_ebs_unattached"));
    EXPECT_FALSE(rule_enabled(Set{"aws_ebs_unattached"}, "AWS_EBS_UNATTACHED"));

    struct Case {
        const char* provider;
        RuleSet rules;
        std::uint64_t expected;
    };
    // Provider names match regardless of case. With no set the counts are fixed per provider. With
    // a set, the aws cases show aws_rds_idle counting two steps and other names one, and the
    // estimate never drops below one.
    const std::vector<Case> cases{
        {"AWS", std::nullopt, 19},
        {"aws", Set{"aws_rds_idle", "aws_ebs_unattached"}, 3},
        {"aws", Set{"aws_ebs_unattached"}, 1},
        {"aws", Set{}, 1},
        {"Azure", std::nullopt, 14},
        {"gcp", std::nullopt, 11},
        {"gcp", Set{"a", "b", "c", "d"}, 4},
        {"oracle", std::nullopt, 6},
        {"oracle", Set{}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(estimate_rule_step_count(c.provider, c.rules), c.expected) << c.provider;
}

// An explicit timeout is clamped to 5..45, with zero and negatives raised to 5. Without one, the
// second argument is used, capped at 45; even UINT64_MAX comes out as 45.
TEST(Thresholds, ValidationTimeoutIsClampedToFiveToFortyFive) {
    EXPECT_EQ(scan::validation_timeout_secs(0, 10), 5);
    EXPECT_EQ(scan::validation_timeout_secs(-3, 10), 5);
    EXPECT_EQ(scan::validation_timeout_secs(300, 10), 45);
    EXPECT_EQ(scan::validation_timeout_secs(std::nullopt, 10), 10);
    EXPECT_EQ(scan::validation_timeout_secs(std::nullopt, 1000), 45);
    EXPECT_EQ(scan::validation_timeout_secs(std::nullopt, UINT64_MAX), 45);
}

// Fixes type, size, cost and action, so tests vary only the id, provider and region.
models::WastedResource finding(std::string id, std::string provider = "AWS", std::string region = "us-east-1") {
    return {std::move(id), std::move(provider), std::move(region), "EBS Volume", "10 GB (gp3)", 0.8, "DELETE"};
}

// The key joins provider, region, type, id and action with "|", each trimmed. A "|" inside the id
// is joined as is, unescaped.
TEST(Attribution, KeysAreTrimmedMembersAndTheLastAccountWins) {
    auto f = finding("vol-1", " AWS ");
    EXPECT_EQ(resource_attribution_key(f), "AWS|us-east-1|EBS Volume|vol-1|DELETE");
    f.id = "a|b";
    EXPECT_EQ(resource_attribution_key(f), "AWS|us-east-1|EBS Volume|a|b|DELETE");

    std::vector<models::WastedResource> all{finding("vol-1"), finding("vol-2"), finding("vol-3")};
    AttributionMap map;
    // Each call attributes the findings from the given index onward. The second call re-attributes
    // vol-3, and the third starts at the end of the vector, so it adds nothing; the last call
    // covering a finding wins.
    attribute_results_for_account(all, 0, "aws_local:dev", "AWS (dev)", map);
    attribute_results_for_account(all, 2, "acct-9", "Azure (prod)", map);
    attribute_results_for_account(all, 3, "nobody", "Nobody", map);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("AWS|us-east-1|EBS Volume|vol-1|DELETE").account_id, "aws_local:dev");
    EXPECT_EQ(map.at("AWS|us-east-1|EBS Volume|vol-3|DELETE"), (ScanFindingAttribution{"acct-9", "Azure (prod)"}));
}

// The account reader trims entries, drops non-strings and empty strings, and removes duplicates,
// keeping first-seen order; a non-array member gives nothing.
TEST(Attribution, MetadataReadersTolerateEverything) {
    EXPECT_EQ(extract_scan_meta_accounts(R"({"scanned_accounts":[" a ","a",5,"","b"]})"), (Names{"a", "b"}));
    EXPECT_EQ(extract_scan_meta_accounts(R"({"scanned_accounts":"a"})"), Names{});
    // Covers absent metadata, JSON null, a top-level array and truncated JSON; each yields empty
    // results rather than an error.
    for (const std::optional<std::string>& meta : {std::optional<std::string>{}, std::optional<std::string>{"null"},
                                                   std::optional<std::string>{"[]"}, std::optional<std::string>{"{"}}) {
        EXPECT_TRUE(extract_scan_meta_accounts(meta).empty());
        EXPECT_TRUE(extract_scan_meta_attribution(meta).empty());
    }
    const auto map = extract_scan_meta_attribution(R"j({"resource_attribution":{
        "k1": {"account_id": "   ", "account_name": 7},
        "k2": {"account_name": " AWS (dev) "},
        " k3 ": {"account_id": "acct", "account_name": "Azure (prod)"},
        "k4": "not an object"}})j");
    // k1 is dropped because its id is blank and its name is not a string, and k4 because it is not
    // an object. Values are trimmed and a missing id becomes "", but the key " k3 " stays
    // untrimmed.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("k2"), (ScanFindingAttribution{"", "AWS (dev)"}));
    EXPECT_EQ(map.at(" k3 ").account_id, "acct");
}

}  // namespace
