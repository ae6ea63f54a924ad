/*
 * Declares the value records behind the governance, Kubernetes and AI report answers, and gives
 * each one a json::Record specialization that maps every member to a JSON key through a tuple of
 * json::field entries built from member pointers. A handler fills a response struct, which holds a
 * window header, scalar totals and vectors of row structs, and hands it to the writer. Each nested
 * member, such as scorecard, daily, error_taxonomy or totals, has its own specialization in this
 * header. Every struct defaults operator==, which compares members one by one in declaration
 * order.
 */
#pragma once

// Governance, Kubernetes and AI report answers. Written only: json::write_text
// for UI and API answers (declaration order), json::write_sorted_value where a
// handler embeds the record in a larger value tree (members by name).
// Non-finite numbers are written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace ovt {

// Estimated kg CO2e per month for each US dollar of monthly savings.
inline constexpr double CO2E_KG_PER_USD = 0.42;

// Totals and rates of one window.
struct GovernanceScorecard {
    // Scan-run and finding counts here are unsigned 64-bit, while the check and lifecycle counters
    // further down are signed. Each is written with its own member type, so only the signed group
    // can ever hold a negative value.
    std::uint64_t scan_runs = 0;
    std::uint64_t findings = 0;
    std::uint64_t positive_scan_runs = 0;
    double positive_scan_rate_pct = 0.0;
    double identified_savings = 0.0;
    // Unit is kg CO2e per month. CO2E_KG_PER_USD converts a monthly dollar figure into this unit:
    // for example, 250 USD times 0.42 gives 105 kg.
    double estimated_co2e_kg_monthly = 0.0;
    double avg_savings_per_scan = 0.0;
    double avg_findings_per_scan = 0.0;
    std::uint64_t active_accounts = 0;
    std::uint64_t active_providers = 0;
    // Attempted, succeeded and failed are three separate signed counters. Nothing in this struct
    // derives one from the others or checks that succeeded plus failed equals attempted.
    std::int64_t scan_checks_attempted = 0;
    std::int64_t scan_checks_succeeded = 0;
    std::int64_t scan_checks_failed = 0;
    // A double, so a ratio taken over zero attempted checks (0.0 / 0.0) is NaN and goes out as
    // null. Because doubles compare with plain ==, a scorecard holding that NaN also compares
    // unequal to an exact copy of itself.
    double scan_check_success_rate_pct = 0.0;
    // Optional, so an unset value stays distinct from a timestamp of 0. Two scorecards differ
    // under operator== when only one of them has a value here.
    std::optional<std::int64_t> last_scan_at;
    // The lifecycle state counts are independent fields written as given. No check ties open,
    // assigned, in_progress, verified and closed to lifecycle_total.
    std::int64_t lifecycle_total = 0;
    std::int64_t lifecycle_open = 0;
    std::int64_t lifecycle_assigned = 0;
    std::int64_t lifecycle_in_progress = 0;
    std::int64_t lifecycle_verified = 0;
    std::int64_t lifecycle_closed = 0;
    // Overdue and reopened counts are stored next to their rate fields rather than derived from
    // them here. The producer must keep each count and its rate consistent.
    std::int64_t overdue_open = 0;
    std::int64_t reopened_open = 0;
    double closure_rate_pct = 0.0;
    double overdue_rate_pct = 0.0;
    double reopened_rate_pct = 0.0;

    // Compares all 26 members, including the optional last_scan_at and every double. Tests that
    // build an expected scorecard must therefore match each rate exactly.
    bool operator==(const GovernanceScorecard&) const = default;
};

// day_ts, day_label and day_date describe the same day in three separate members. Nothing here
// ties them together, so the producer must fill all three consistently.
struct GovernanceDailyPoint {
    std::int64_t day_ts = 0;
    std::string day_label;
    std::string day_date;
    // These figures mirror the scorecard's scan, finding, savings and check totals for a single
    // day, but the keys differ: this record writes savings rather than identified_savings, and
    // check_success_rate_pct rather than scan_check_success_rate_pct.
    std::uint64_t scan_runs = 0;
    std::uint64_t positive_scan_runs = 0;
    std::uint64_t findings = 0;
    double savings = 0.0;
    double estimated_co2e_kg_monthly = 0.0;
    std::int64_t scan_checks_attempted = 0;
    std::int64_t scan_checks_succeeded = 0;
    std::int64_t scan_checks_failed = 0;
    double check_success_rate_pct = 0.0;

    bool operator==(const GovernanceDailyPoint&) const = default;
};

// positive_scan_runs comes last in this row but second in the daily point. Since write_text
// follows each record's own tuple, the two objects list this key in different positions.
struct GovernanceProviderRow {
    std::string provider;
    std::uint64_t scan_runs = 0;
    std::uint64_t findings = 0;
    double savings = 0.0;
    double estimated_co2e_kg_monthly = 0.0;
    std::uint64_t positive_scan_runs = 0;

    bool operator==(const GovernanceProviderRow&) const = default;
};

struct GovernanceAccountRow {
    std::string account;
    std::uint64_t scan_runs = 0;
    // A double beside the unsigned scan_runs. It is stored as given and is not computed from any
    // other member of this struct.
    double coverage_pct = 0.0;

    bool operator==(const GovernanceAccountRow&) const = default;
};

// count is signed. ratio_pct is stored beside it rather than computed from the enclosing
// taxonomy's total_failed_checks, so the two can disagree unless the producer derives one from the
// other.
struct GovernanceErrorCategoryRow {
    std::string category;
    std::string label;
    std::int64_t count = 0;
    double ratio_pct = 0.0;

    bool operator==(const GovernanceErrorCategoryRow&) const = default;
};

struct GovernanceErrorTaxonomy {
    // A free-form string written alongside the counts. Nothing in this struct checks that the
    // category rows match it.
    std::string taxonomy_version;
    std::int64_t total_failed_checks = 0;
    std::vector<GovernanceErrorCategoryRow> categories;

    bool operator==(const GovernanceErrorTaxonomy&) const = default;
};

// The stats, trend and taxonomy answers open with the same four window members, with the same
// names, types and order. Each struct and each record declares them separately, so changing one
// answer's header does not carry over to the others.
struct GovernanceStatsResponse {
    std::int64_t generated_at = 0;
    std::int64_t window_days = 0;
    std::int64_t window_start_ts = 0;
    std::int64_t window_end_ts = 0;
    // Held by value, and its own Record specialization supplies the inner keys. A
    // default-constructed response therefore carries a zeroed scorecard rather than none at all.
    GovernanceScorecard scorecard;
    // The three row vectors start empty. Their element order is whatever order the producer
    // appends rows in.
    std::vector<GovernanceDailyPoint> daily;
    std::vector<GovernanceProviderRow> providers;
    std::vector<GovernanceAccountRow> accounts;
    GovernanceErrorTaxonomy error_taxonomy;

    bool operator==(const GovernanceStatsResponse&) const = default;
};

// Reuses GovernanceDailyPoint, the same type the stats answer uses, so both answers emit identical
// per-day objects for the same input.
struct GovernanceTrendResponse {
    std::int64_t generated_at = 0;
    std::int64_t window_days = 0;
    std::int64_t window_start_ts = 0;
    std::int64_t window_end_ts = 0;
    std::vector<GovernanceDailyPoint> daily;

    bool operator==(const GovernanceTrendResponse&) const = default;
};

// Pairs the window header with the GovernanceErrorTaxonomy type embedded in the stats answer. That
// value can be copied between the two answers without conversion.
struct GovernanceErrorTaxonomyResponse {
    std::int64_t generated_at = 0;
    std::int64_t window_days = 0;
    std::int64_t window_start_ts = 0;
    std::int64_t window_end_ts = 0;
    GovernanceErrorTaxonomy error_taxonomy;

    bool operator==(const GovernanceErrorTaxonomyResponse&) const = default;
};

// The three AI row types share a findings and estimated_monthly_waste pair and differ only in
// their first key. They are distinct types, so a vector of one cannot be assigned to another.
struct AiCategoryRow {
    std::string category;
    std::int64_t findings = 0;
    double estimated_monthly_waste = 0.0;

    bool operator==(const AiCategoryRow&) const = default;
};

struct AiProviderRow {
    std::string provider;
    std::int64_t findings = 0;
    double estimated_monthly_waste = 0.0;

    bool operator==(const AiProviderRow&) const = default;
};

struct AiRecommendationRow {
    std::string recommendation;
    std::int64_t findings = 0;
    double estimated_monthly_waste = 0.0;

    bool operator==(const AiRecommendationRow&) const = default;
};

// Unlike the governance answers, this header has no window start or end members. The two totals
// are stored rather than summed from the row vectors, so the producer must keep them consistent
// with those rows.
struct AiGovernanceReportResponse {
    std::int64_t generated_at = 0;
    std::int64_t window_days = 0;
    std::int64_t total_findings = 0;
    double total_estimated_monthly_waste = 0.0;
    std::vector<AiCategoryRow> categories;
    std::vector<AiProviderRow> providers;
    std::vector<AiRecommendationRow> recommendations;

    bool operator==(const AiGovernanceReportResponse&) const = default;
};

// One line of the local analyst's summary.
struct AiAnalystBreakdownRow {
    // key and label are both plain strings written unchanged. The struct does not require them to
    // differ or to be non-empty.
    std::string key;
    std::string label;
    double estimated_monthly_waste = 0.0;
    std::int64_t findings = 0;
    // A stored double. A share computed by dividing by a zero total would be NaN and be written as
    // null.
    double share_pct = 0.0;
    // The delta fields are optional, unlike every other figure in the row, so a row can carry no
    // delta at all. Under operator==, an engaged 0 and an empty optional are different values.
    std::optional<double> delta_monthly_waste;
    std::optional<std::int64_t> delta_findings;

    bool operator==(const AiAnalystBreakdownRow&) const = default;
};

// One finding of the analyst's drill-down.
struct AiAnalystDrilldownRow {
    // Only the two account members are optional. An absent account stays distinct from an empty
    // name, while the other descriptive members are plain strings that default to empty.
    std::optional<std::string> account_id;
    std::optional<std::string> account_name;
    std::string provider;
    std::string region;
    std::string resource_type;
    std::string resource_id;
    std::string details;
    std::string action_type;
    // The one numeric member of the drill-down row. Every other member is text.
    double estimated_monthly_waste = 0.0;

    bool operator==(const AiAnalystDrilldownRow&) const = default;
};

// K8s category, provider and action rows share the findings and estimated_monthly_waste pair with
// the AI rows but are separate types, so K8s and AI rows cannot be mixed in one vector.
struct K8sCategoryRow {
    std::string category;
    std::int64_t findings = 0;
    double estimated_monthly_waste = 0.0;

    bool operator==(const K8sCategoryRow&) const = default;
};

struct K8sProviderRow {
    std::string provider;
    std::int64_t findings = 0;
    double estimated_monthly_waste = 0.0;

    bool operator==(const K8sProviderRow&) const = default;
};

struct K8sActionRow {
    std::string action_type;
    std::int64_t findings = 0;
    double estimated_monthly_waste = 0.0;

    bool operator==(const K8sActionRow&) const = default;
};

// offender_key and provider are separate members. The same offender_key can therefore appear in
// two rows with different providers.
struct K8sTopOffenderRow {
    std::string offender_key;
    std::string provider;
    std::int64_t findings = 0;
    double estimated_monthly_waste = 0.0;

    bool operator==(const K8sTopOffenderRow&) const = default;
};

struct K8sClusterSummaryRow {
    std::string cluster;
    std::int64_t findings = 0;
    double estimated_monthly_waste = 0.0;

    bool operator==(const K8sClusterSummaryRow&) const = default;
};

// provider comes before category here. write_text emits provider, category, findings,
// estimated_monthly_waste, while name-sorted output gives category, estimated_monthly_waste,
// findings, provider.
struct K8sCategoryProviderRow {
    std::string provider;
    std::string category;
    std::int64_t findings = 0;
    double estimated_monthly_waste = 0.0;

    bool operator==(const K8sCategoryProviderRow&) const = default;
};

// This row type fills both the full K8s report and the action plan, so any change to it alters
// both answers at once.
struct K8sHighConfidenceActionRow {
    std::string action_key;
    std::string recommendation;
    // priority is a signed 64-bit integer written as given. No ordering of high_confidence_actions
    // by priority is kept in this struct.
    std::int64_t priority = 0;
    std::int64_t findings = 0;
    double estimated_monthly_waste = 0.0;

    bool operator==(const K8sHighConfidenceActionRow&) const = default;
};

// Seven row vectors follow the same four header members used by the action plan. The totals are
// stored, not summed from the rows.
struct K8sGovernanceReportResponse {
    std::int64_t generated_at = 0;
    std::int64_t window_days = 0;
    std::int64_t total_findings = 0;
    double total_estimated_monthly_waste = 0.0;
    std::vector<K8sCategoryRow> categories;
    std::vector<K8sProviderRow> providers;
    std::vector<K8sActionRow> actions;
    std::vector<K8sTopOffenderRow> top_offenders;
    std::vector<K8sClusterSummaryRow> cluster_summary;
    std::vector<K8sCategoryProviderRow> category_by_provider;
    std::vector<K8sHighConfidenceActionRow> high_confidence_actions;

    bool operator==(const K8sGovernanceReportResponse&) const = default;
};

// Carries only the header and the high-confidence actions, so it can be filled from the same
// values as the full report's matching members.
struct K8sActionPlanResponse {
    std::int64_t generated_at = 0;
    std::int64_t window_days = 0;
    std::int64_t total_findings = 0;
    double total_estimated_monthly_waste = 0.0;
    std::vector<K8sHighConfidenceActionRow> high_confidence_actions;

    bool operator==(const K8sActionPlanResponse&) const = default;
};

// GPU figures of one node; counts are numbers, not integers.
struct K8sGpuNodeRow {
    std::string node;
    double allocatable_gpus = 0.0;
    double requested_gpus = 0.0;
    double limits_gpus = 0.0;
    // A stored double kept beside the three GPU figures rather than derived from them in this
    // struct.
    double request_ratio_pct = 0.0;

    bool operator==(const K8sGpuNodeRow&) const = default;
};

// `totals` sums every node under the node name "TOTAL".
struct K8sGpuSummaryResponse {
    // kubeconfig_path is a plain string, while context is optional, so only the context can be
    // absent.
    std::string kubeconfig_path;
    std::optional<std::string> context;
    std::vector<K8sGpuNodeRow> nodes;
    // Uses the same K8sGpuNodeRow type and record as each entry in nodes, so the totals object has
    // exactly the same keys as a node.
    K8sGpuNodeRow totals;

    bool operator==(const K8sGpuSummaryResponse&) const = default;
};

// One generated report file (its path is kept apart, never answered).
struct ApiReportArtifact {
    std::string report_id;
    std::string format;
    std::string content_type;
    std::string filename;
    // size_bytes is unsigned and created_at is signed. Each member is written with its own type.
    std::uint64_t size_bytes = 0;
    std::int64_t created_at = 0;
    // Optional, so an artifact without a scan history link differs under operator== from one
    // linked to id 0.
    std::optional<std::int64_t> scan_history_id;
    bool include_esg = false;

    bool operator==(const ApiReportArtifact&) const = default;
};

// This is an explicit specialization of json::Record. It must be visible before any code that
// writes the type, and keeping it in this header next to the struct ensures that.
template <>
struct json::Record<GovernanceScorecard> {
    using T = GovernanceScorecard;
    // The text is the C++ type name with a struct prefix, but the compiler does not tie this
    // string to the type, so a rename must update it by hand.
    static constexpr std::string_view name = "struct GovernanceScorecard";
    // Class template argument deduction builds the tuple type from the json::field entries. The
    // key string and member pointer are given separately: renaming a member leaves its JSON key
    // unchanged, while removing a member breaks compilation until its entry is removed too.
    static constexpr auto fields = std::tuple{
        json::field("scan_runs", &T::scan_runs),
        json::field("findings", &T::findings),
        json::field("positive_scan_runs", &T::positive_scan_runs),
        json::field("positive_scan_rate_pct", &T::positive_scan_rate_pct),
        json::field("identified_savings", &T::identified_savings),
        json::field("estimated_co2e_kg_monthly", &T::estimated_co2e_kg_monthly),
        json::field("avg_savings_per_scan", &T::avg_savings_per_scan),
        json::field("avg_findings_per_scan", &T::avg_findings_per_scan),
        json::field("active_accounts", &T::active_accounts),
        json::field("active_providers", &T::active_providers),
        json::field("scan_checks_attempted", &T::scan_checks_attempted),
        json::field("scan_checks_succeeded", &T::scan_checks_succeeded),
        json::field("scan_checks_failed", &T::scan_checks_failed),
        json::field("scan_check_success_rate_pct", &T::scan_check_success_rate_pct),
        json::field("last_scan_at", &T::last_scan_at),
        json::field("lifecycle_total", &T::lifecycle_total),
        json::field("lifecycle_open", &T::lifecycle_open),
        json::field("lifecycle_assigned", &T::lifecycle_assigned),
        json::field("lifecycle_in_progress", &T::lifecycle_in_progress),
        json::field("lifecycle_verified", &T::lifecycle_verified),
        json::field("lifecycle_closed", &T::lifecycle_closed),
        json::field("overdue_open", &T::overdue_open),
        json::field("reopened_open", &T::reopened_open),
        json::field("closure_rate_pct", &T::closure_rate_pct),
        json::field("overdue_rate_pct", &T::overdue_rate_pct),
        json::field("reopened_rate_pct", &T::reopened_rate_pct),
    };
};

// Twelve entries, one for each member, with keys equal to the member names and in the struct's
// order.
template <>
struct json::Record<GovernanceDailyPoint> {
    using T = GovernanceDailyPoint;
    static constexpr std::string_view name = "struct GovernanceDailyPoint";
    static constexpr auto fields = std::tuple{
        json::field("day_ts", &T::day_ts),
        json::field("day_label", &T::day_label),
        json::field("day_date", &T::day_date),
        json::field("scan_runs", &T::scan_runs),
        json::field("positive_scan_runs", &T::positive_scan_runs),
        json::field("findings", &T::findings),
        json::field("savings", &T::savings),
        json::field("estimated_co2e_kg_monthly", &T::estimated_co2e_kg_monthly),
        json::field("scan_checks_attempted", &T::scan_checks_attempted),
        json::field("scan_checks_succeeded", &T::scan_checks_succeeded),
        json::field("scan_checks_failed", &T::scan_checks_failed),
        json::field("check_success_rate_pct", &T::check_success_rate_pct),
    };
};

template <>
struct json::Record<GovernanceProviderRow> {
    using T = GovernanceProviderRow;
    static constexpr std::string_view name = "struct GovernanceProviderRow";
    static constexpr auto fields = std::tuple{
        json::field("provider", &T::provider),
        json::field("scan_runs", &T::scan_runs),
        json::field("findings", &T::findings),
        json::field("savings", &T::savings),
        json::field("estimated_co2e_kg_monthly", &T::estimated_co2e_kg_monthly),
        json::field("positive_scan_runs", &T::positive_scan_runs),
    };
};

// Worked example: write_text emits account, scan_runs, coverage_pct, while write_sorted_value
// emits account, coverage_pct, scan_runs.
template <>
struct json::Record<GovernanceAccountRow> {
    using T = GovernanceAccountRow;
    static constexpr std::string_view name = "struct GovernanceAccountRow";
    static constexpr auto fields = std::tuple{
        json::field("account", &T::account),
        json::field("scan_runs", &T::scan_runs),
        json::field("coverage_pct", &T::coverage_pct),
    };
};

template <>
struct json::Record<GovernanceErrorCategoryRow> {
    using T = GovernanceErrorCategoryRow;
    static constexpr std::string_view name = "struct GovernanceErrorCategoryRow";
    static constexpr auto fields = std::tuple{
        json::field("category", &T::category),
        json::field("label", &T::label),
        json::field("count", &T::count),
        json::field("ratio_pct", &T::ratio_pct),
    };
};

// categories is a vector of GovernanceErrorCategoryRow, so this entry depends on the
// specialization declared just above it.
template <>
struct json::Record<GovernanceErrorTaxonomy> {
    using T = GovernanceErrorTaxonomy;
    static constexpr std::string_view name = "struct GovernanceErrorTaxonomy";
    static constexpr auto fields = std::tuple{
        json::field("taxonomy_version", &T::taxonomy_version),
        json::field("total_failed_checks", &T::total_failed_checks),
        json::field("categories", &T::categories),
    };
};

// Three of the nine entries hold further records (scorecard, error_taxonomy, and the row vectors
// through their element types). The writer therefore walks the nested specializations declared
// earlier in this header.
template <>
struct json::Record<GovernanceStatsResponse> {
    using T = GovernanceStatsResponse;
    static constexpr std::string_view name = "struct GovernanceStatsResponse";
    static constexpr auto fields = std::tuple{
        json::field("generated_at", &T::generated_at),
        json::field("window_days", &T::window_days),
        json::field("window_start_ts", &T::window_start_ts),
        json::field("window_end_ts", &T::window_end_ts),
        json::field("scorecard", &T::scorecard),
        json::field("daily", &T::daily),
        json::field("providers", &T::providers),
        json::field("accounts", &T::accounts),
        json::field("error_taxonomy", &T::error_taxonomy),
    };
};

template <>
struct json::Record<GovernanceTrendResponse> {
    using T = GovernanceTrendResponse;
    static constexpr std::string_view name = "struct GovernanceTrendResponse";
    static constexpr auto fields = std::tuple{
        json::field("generated_at", &T::generated_at),
        json::field("window_days", &T::window_days),
        json::field("window_start_ts", &T::window_start_ts),
        json::field("window_end_ts", &T::window_end_ts),
        json::field("daily", &T::daily),
    };
};

template <>
struct json::Record<GovernanceErrorTaxonomyResponse> {
    using T = GovernanceErrorTaxonomyResponse;
    static constexpr std::string_view name = "struct GovernanceErrorTaxonomyResponse";
    static constexpr auto fields = std::tuple{
        json::field("generated_at", &T::generated_at),
        json::field("window_days", &T::window_days),
        json::field("window_start_ts", &T::window_start_ts),
        json::field("window_end_ts", &T::window_end_ts),
        json::field("error_taxonomy", &T::error_taxonomy),
    };
};

template <>
struct json::Record<AiCategoryRow> {
    using T = AiCategoryRow;
    static constexpr std::string_view name = "struct AiCategoryRow";
    static constexpr auto fields = std::tuple{
        json::field("category", &T::category),
        json::field("findings", &T::findings),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
    };
};

template <>
struct json::Record<AiProviderRow> {
    using T = AiProviderRow;
    static constexpr std::string_view name = "struct AiProviderRow";
    static constexpr auto fields = std::tuple{
        json::field("provider", &T::provider),
        json::field("findings", &T::findings),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
    };
};

template <>
struct json::Record<AiRecommendationRow> {
    using T = AiRecommendationRow;
    static constexpr std::string_view name = "struct AiRecommendationRow";
    static constexpr auto fields = std::tuple{
        json::field("recommendation", &T::recommendation),
        json::field("findings", &T::findings),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
    };
};

// Sorted output moves categories ahead of generated_at and puts recommendations after providers.
// write_text keeps the header and totals first.
template <>
struct json::Record<AiGovernanceReportResponse> {
    using T = AiGovernanceReportResponse;
    static constexpr std::string_view name = "struct AiGovernanceReportResponse";
    static constexpr auto fields = std::tuple{
        json::field("generated_at", &T::generated_at),
        json::field("window_days", &T::window_days),
        json::field("total_findings", &T::total_findings),
        json::field("total_estimated_monthly_waste", &T::total_estimated_monthly_waste),
        json::field("categories", &T::categories),
        json::field("providers", &T::providers),
        json::field("recommendations", &T::recommendations),
    };
};

// The two optional delta members are listed like any other field. Whether they are present in the
// JSON depends only on their engaged state.
template <>
struct json::Record<AiAnalystBreakdownRow> {
    using T = AiAnalystBreakdownRow;
    static constexpr std::string_view name = "struct AiAnalystBreakdownRow";
    static constexpr auto fields = std::tuple{
        json::field("key", &T::key),
        json::field("label", &T::label),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
        json::field("findings", &T::findings),
        json::field("share_pct", &T::share_pct),
        json::field("delta_monthly_waste", &T::delta_monthly_waste),
        json::field("delta_findings", &T::delta_findings),
    };
};

template <>
struct json::Record<AiAnalystDrilldownRow> {
    using T = AiAnalystDrilldownRow;
    static constexpr std::string_view name = "struct AiAnalystDrilldownRow";
    static constexpr auto fields = std::tuple{
        json::field("account_id", &T::account_id),
        json::field("account_name", &T::account_name),
        json::field("provider", &T::provider),
        json::field("region", &T::region),
        json::field("resource_type", &T::resource_type),
        json::field("resource_id", &T::resource_id),
        json::field("details", &T::details),
        json::field("action_type", &T::action_type),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
    };
};

template <>
struct json::Record<K8sCategoryRow> {
    using T = K8sCategoryRow;
    static constexpr std::string_view name = "struct K8sCategoryRow";
    static constexpr auto fields = std::tuple{
        json::field("category", &T::category),
        json::field("findings", &T::findings),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
    };
};

template <>
struct json::Record<K8sProviderRow> {
    using T = K8sProviderRow;
    static constexpr std::string_view name = "struct K8sProviderRow";
    static constexpr auto fields = std::tuple{
        json::field("provider", &T::provider),
        json::field("findings", &T::findings),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
    };
};

template <>
struct json::Record<K8sActionRow> {
    using T = K8sActionRow;
    static constexpr std::string_view name = "struct K8sActionRow";
    static constexpr auto fields = std::tuple{
        json::field("action_type", &T::action_type),
        json::field("findings", &T::findings),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
    };
};

template <>
struct json::Record<K8sTopOffenderRow> {
    using T = K8sTopOffenderRow;
    static constexpr std::string_view name = "struct K8sTopOffenderRow";
    static constexpr auto fields = std::tuple{
        json::field("offender_key", &T::offender_key),
        json::field("provider", &T::provider),
        json::field("findings", &T::findings),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
    };
};

template <>
struct json::Record<K8sClusterSummaryRow> {
    using T = K8sClusterSummaryRow;
    static constexpr std::string_view name = "struct K8sClusterSummaryRow";
    static constexpr auto fields = std::tuple{
        json::field("cluster", &T::cluster),
        json::field("findings", &T::findings),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
    };
};

// The tuple keeps the struct's order of provider, then category.
template <>
struct json::Record<K8sCategoryProviderRow> {
    using T = K8sCategoryProviderRow;
    static constexpr std::string_view name = "struct K8sCategoryProviderRow";
    static constexpr auto fields = std::tuple{
        json::field("provider", &T::provider),
        json::field("category", &T::category),
        json::field("findings", &T::findings),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
    };
};

template <>
struct json::Record<K8sHighConfidenceActionRow> {
    using T = K8sHighConfidenceActionRow;
    static constexpr std::string_view name = "struct K8sHighConfidenceActionRow";
    static constexpr auto fields = std::tuple{
        json::field("action_key", &T::action_key),
        json::field("recommendation", &T::recommendation),
        json::field("priority", &T::priority),
        json::field("findings", &T::findings),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
    };
};

// Eleven entries in total: four header members followed by seven arrays, in the struct's order.
template <>
struct json::Record<K8sGovernanceReportResponse> {
    using T = K8sGovernanceReportResponse;
    static constexpr std::string_view name = "struct K8sGovernanceReportResponse";
    static constexpr auto fields = std::tuple{
        json::field("generated_at", &T::generated_at),
        json::field("window_days", &T::window_days),
        json::field("total_findings", &T::total_findings),
        json::field("total_estimated_monthly_waste", &T::total_estimated_monthly_waste),
        json::field("categories", &T::categories),
        json::field("providers", &T::providers),
        json::field("actions", &T::actions),
        json::field("top_offenders", &T::top_offenders),
        json::field("cluster_summary", &T::cluster_summary),
        json::field("category_by_provider", &T::category_by_provider),
        json::field("high_confidence_actions", &T::high_confidence_actions),
    };
};

template <>
struct json::Record<K8sActionPlanResponse> {
    using T = K8sActionPlanResponse;
    static constexpr std::string_view name = "struct K8sActionPlanResponse";
    static constexpr auto fields = std::tuple{
        json::field("generated_at", &T::generated_at),
        json::field("window_days", &T::window_days),
        json::field("total_findings", &T::total_findings),
        json::field("total_estimated_monthly_waste", &T::total_estimated_monthly_waste),
        json::field("high_confidence_actions", &T::high_confidence_actions),
    };
};

template <>
struct json::Record<K8sGpuNodeRow> {
    using T = K8sGpuNodeRow;
    static constexpr std::string_view name = "struct K8sGpuNodeRow";
    static constexpr auto fields = std::tuple{
        json::field("node", &T::node),
        json::field("allocatable_gpus", &T::allocatable_gpus),
        json::field("requested_gpus", &T::requested_gpus),
        json::field("limits_gpus", &T::limits_gpus),
        json::field("request_ratio_pct", &T::request_ratio_pct),
    };
};

// totals and each element of nodes are written through the same K8sGpuNodeRow record.
template <>
struct json::Record<K8sGpuSummaryResponse> {
    using T = K8sGpuSummaryResponse;
    static constexpr std::string_view name = "struct K8sGpuSummaryResponse";
    static constexpr auto fields = std::tuple{
        json::field("kubeconfig_path", &T::kubeconfig_path),
        json::field("context", &T::context),
        json::field("nodes", &T::nodes),
        json::field("totals", &T::totals),
    };
};

// Eight entries, matching the eight struct members. Sorted output gives content_type, created_at,
// filename, format, include_esg, report_id, scan_history_id, size_bytes, while write_text starts
// with report_id.
template <>
struct json::Record<ApiReportArtifact> {
    using T = ApiReportArtifact;
    static constexpr std::string_view name = "struct ApiReportArtifact";
    static constexpr auto fields = std::tuple{
        json::field("report_id", &T::report_id),
        json::field("format", &T::format),
        json::field("content_type", &T::content_type),
        json::field("filename", &T::filename),
        json::field("size_bytes", &T::size_bytes),
        json::field("created_at", &T::created_at),
        json::field("scan_history_id", &T::scan_history_id),
        json::field("include_esg", &T::include_esg),
    };
};


// Compiled once, in reports.cpp.
OVT_JSON_DECLARE_READ(GovernanceScorecard)
OVT_JSON_DECLARE_READ(GovernanceDailyPoint)
OVT_JSON_DECLARE_READ(GovernanceProviderRow)
OVT_JSON_DECLARE_READ(GovernanceAccountRow)
OVT_JSON_DECLARE_READ(GovernanceErrorCategoryRow)
OVT_JSON_DECLARE_READ(GovernanceErrorTaxonomy)
OVT_JSON_DECLARE_READ(GovernanceStatsResponse)
OVT_JSON_DECLARE_READ(GovernanceTrendResponse)
OVT_JSON_DECLARE_READ(GovernanceErrorTaxonomyResponse)
OVT_JSON_DECLARE_READ(AiCategoryRow)
OVT_JSON_DECLARE_READ(AiProviderRow)
OVT_JSON_DECLARE_READ(AiRecommendationRow)
OVT_JSON_DECLARE_READ(AiGovernanceReportResponse)
OVT_JSON_DECLARE_READ(AiAnalystBreakdownRow)
OVT_JSON_DECLARE_READ(AiAnalystDrilldownRow)
OVT_JSON_DECLARE_READ(K8sCategoryRow)
OVT_JSON_DECLARE_READ(K8sProviderRow)
OVT_JSON_DECLARE_READ(K8sActionRow)
OVT_JSON_DECLARE_READ(K8sTopOffenderRow)
OVT_JSON_DECLARE_READ(K8sClusterSummaryRow)
OVT_JSON_DECLARE_READ(K8sCategoryProviderRow)
OVT_JSON_DECLARE_READ(K8sHighConfidenceActionRow)
OVT_JSON_DECLARE_READ(K8sGovernanceReportResponse)
OVT_JSON_DECLARE_READ(K8sActionPlanResponse)
OVT_JSON_DECLARE_READ(K8sGpuNodeRow)
OVT_JSON_DECLARE_READ(K8sGpuSummaryResponse)
OVT_JSON_DECLARE_READ(ApiReportArtifact)

}  // namespace ovt
