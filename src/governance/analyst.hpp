/*
 * Declares the local analyst's data records, its bucket helpers and its question answerer, and
 * describes each record to the JSON layer. The four record structs are plain aggregates with
 * defaulted equality. The json::Record specializations at the end list, for each struct, the JSON
 * key tied to each member, and analyst.cpp compiles the readers. AiBucketMap collects per-key
 * totals, which build_ai_breakdown_rows turns into the AiAnalystBreakdownRow vectors that
 * AiAnalystSummary holds.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "model/wire/reports.hpp"

// The local analyst's records and its rules that need no store: bucket keys,
// breakdown rows and the answers to free-text questions.
namespace ovt {

// The window clamped to 1 .. 365 days, 30 when none is given.
std::int64_t clamp_analyst_window(std::optional<std::int64_t> window_days);

// Input to answer_local_question. The breakdown vectors are read as sorted largest first: the
// front row is reported as the top bucket, and the first three rows become highlights.
struct AiAnalystSummary {
    // The default of 30 matches clamp_analyst_window's value when no window is given. The answers
    // take window_days from their own argument, not from this field.
    std::int64_t window_days = 30;
    // Copied as-is into every local answer, as notes are.
    std::string basis;
    std::optional<std::int64_t> latest_scan_id;
    std::optional<std::int64_t> latest_scan_at;
    std::uint64_t scan_count_in_window = 0;
    double total_monthly_waste = 0.0;
    std::int64_t total_findings = 0;
    // The delta answer tests only this field; when it is set, empty delta fields print as 0.
    std::optional<std::int64_t> previous_scan_id;
    std::optional<std::int64_t> previous_scan_at;
    std::optional<double> previous_total_monthly_waste;
    std::optional<std::int64_t> previous_total_findings;
    // A positive value is reported as an increase and a negative one as a decrease, in both cases
    // by its absolute value.
    std::optional<double> delta_monthly_waste;
    std::optional<std::int64_t> delta_findings;
    std::vector<std::string> scanned_accounts;
    std::vector<AiAnalystBreakdownRow> accounts;
    std::vector<AiAnalystBreakdownRow> providers;
    std::vector<AiAnalystBreakdownRow> resource_types;
    std::vector<std::string> notes;

    // Defaulted equality compares every member, with doubles compared by exact value.
    bool operator==(const AiAnalystSummary&) const = default;
};

struct AiAnalystDrilldownResponse {
    std::int64_t window_days = 30;
    std::string basis;
    std::optional<std::int64_t> latest_scan_id;
    std::optional<std::int64_t> latest_scan_at;
    std::string dimension;
    std::string selected_key;
    std::string selected_label;
    double total_monthly_waste = 0.0;
    std::int64_t total_findings = 0;
    std::vector<AiAnalystDrilldownRow> rows;
    std::vector<std::string> notes;

    bool operator==(const AiAnalystDrilldownResponse&) const = default;
};

// One of up to three breakdown rows copied into an answer, tagged with the dimension name:
// "provider", "account" or "resource type".
struct AiAnalystAnswerHighlight {
    std::string dimension;
    std::string key;
    std::string label;
    double estimated_monthly_waste = 0.0;
    std::int64_t findings = 0;
    double share_pct = 0.0;
    // Left empty when the previous buckets had no entry for this key, or when there was nothing to
    // compare.
    std::optional<double> delta_monthly_waste;
    std::optional<std::int64_t> delta_findings;

    bool operator==(const AiAnalystAnswerHighlight&) const = default;
};

// Every builder sets intent and window_days from its call, and basis and notes from the summary.
struct AiAnalystLocalAnswer {
    // answer_local_question sets one of "overview", "waste_delta", "top_provider", "top_account"
    // or "top_resource_type".
    std::string intent;
    std::int64_t window_days = 30;
    std::string headline;
    std::string summary;
    std::vector<AiAnalystAnswerHighlight> highlights;
    // Fixed follow-up prompts chosen per intent; the top-dimension prompts name the dimension.
    std::vector<std::string> follow_up_suggestions;
    std::string basis;
    std::vector<std::string> notes;

    bool operator==(const AiAnalystLocalAnswer&) const = default;
};

// One bucket of a breakdown: its label (set by the finding that opened it),
// waste and finding count.
struct AiBucket {
    std::string label;
    double waste = 0.0;
    // Counts every add, including findings whose cost was zero or negative.
    std::int64_t findings = 0;
};
using AiBucketMap = std::map<std::string, AiBucket>;

// Lower-cased (full Unicode), every character other than an ASCII letter or
// digit replaced by "_", leading and trailing "_" removed; may be empty.
std::string normalize_ai_bucket_key(std::string_view text);

// Adds a finding's cost (negative counts as 0) to the bucket of `key`,
// opening it with `label`.
void add_to_bucket(AiBucketMap& buckets, const std::string& key, std::string_view label, double cost);

// One row per bucket with its share of `total_monthly_waste` and its change
// against the same key of `previous` (consulted when not empty); sorted by
// waste, then findings (both descending), then label.
std::vector<AiAnalystBreakdownRow> build_ai_breakdown_rows(const AiBucketMap& buckets,
                                                           const std::optional<AiBucketMap>& previous,
                                                           double total_monthly_waste);

}  // namespace ovt

namespace ovt::ai_analyst_runtime {

// Picks the intent by fixed keyword rules and fills its answer from the summary.
AiAnalystLocalAnswer answer_local_question(std::string_view question, std::int64_t window_days,
                                           const AiAnalystSummary& summary);

// Builds a top-N answer over any breakdown. dimension tags the highlights and forms the follow-up
// plural, noun goes into the headline and summary, and empty_text becomes the summary when rows is
// empty.
AiAnalystLocalAnswer build_top_dimension_answer(std::string_view intent, std::int64_t window_days,
                                                const AiAnalystSummary& summary, std::string_view dimension,
                                                std::string_view noun, const std::vector<AiAnalystBreakdownRow>& rows,
                                                std::string_view empty_text);

}  // namespace ovt::ai_analyst_runtime

namespace ovt {

// Keys are spelled like the members, and the member pointers tie each key to its member. Renaming
// a member therefore only needs the pointer updated and leaves the JSON key unchanged.
template <>
struct json::Record<AiAnalystSummary> {
    using T = AiAnalystSummary;
    static constexpr std::string_view name = "struct AiAnalystSummary";
    static constexpr auto fields = std::tuple{
        json::field("window_days", &T::window_days),
        json::field("basis", &T::basis),
        json::field("latest_scan_id", &T::latest_scan_id),
        json::field("latest_scan_at", &T::latest_scan_at),
        json::field("scan_count_in_window", &T::scan_count_in_window),
        json::field("total_monthly_waste", &T::total_monthly_waste),
        json::field("total_findings", &T::total_findings),
        json::field("previous_scan_id", &T::previous_scan_id),
        json::field("previous_scan_at", &T::previous_scan_at),
        json::field("previous_total_monthly_waste", &T::previous_total_monthly_waste),
        json::field("previous_total_findings", &T::previous_total_findings),
        json::field("delta_monthly_waste", &T::delta_monthly_waste),
        json::field("delta_findings", &T::delta_findings),
        json::field("scanned_accounts", &T::scanned_accounts),
        json::field("accounts", &T::accounts),
        json::field("providers", &T::providers),
        json::field("resource_types", &T::resource_types),
        json::field("notes", &T::notes),
    };
};

template <>
struct json::Record<AiAnalystDrilldownResponse> {
    using T = AiAnalystDrilldownResponse;
    static constexpr std::string_view name = "struct AiAnalystDrilldownResponse";
    static constexpr auto fields = std::tuple{
        json::field("window_days", &T::window_days),
        json::field("basis", &T::basis),
        json::field("latest_scan_id", &T::latest_scan_id),
        json::field("latest_scan_at", &T::latest_scan_at),
        json::field("dimension", &T::dimension),
        json::field("selected_key", &T::selected_key),
        json::field("selected_label", &T::selected_label),
        json::field("total_monthly_waste", &T::total_monthly_waste),
        json::field("total_findings", &T::total_findings),
        json::field("rows", &T::rows),
        json::field("notes", &T::notes),
    };
};

template <>
struct json::Record<AiAnalystAnswerHighlight> {
    using T = AiAnalystAnswerHighlight;
    static constexpr std::string_view name = "struct AiAnalystAnswerHighlight";
    static constexpr auto fields = std::tuple{
        json::field("dimension", &T::dimension),
        json::field("key", &T::key),
        json::field("label", &T::label),
        json::field("estimated_monthly_waste", &T::estimated_monthly_waste),
        json::field("findings", &T::findings),
        json::field("share_pct", &T::share_pct),
        json::field("delta_monthly_waste", &T::delta_monthly_waste),
        json::field("delta_findings", &T::delta_findings),
    };
};

// Fields are listed in the struct's member order.
template <>
struct json::Record<AiAnalystLocalAnswer> {
    using T = AiAnalystLocalAnswer;
    static constexpr std::string_view name = "struct AiAnalystLocalAnswer";
    static constexpr auto fields = std::tuple{
        json::field("intent", &T::intent),
        json::field("window_days", &T::window_days),
        json::field("headline", &T::headline),
        json::field("summary", &T::summary),
        json::field("highlights", &T::highlights),
        json::field("follow_up_suggestions", &T::follow_up_suggestions),
        json::field("basis", &T::basis),
        json::field("notes", &T::notes),
    };
};

// Compiled once, in analyst.cpp.
OVT_JSON_DECLARE_READ(AiAnalystSummary)
OVT_JSON_DECLARE_READ(AiAnalystDrilldownResponse)
OVT_JSON_DECLARE_READ(AiAnalystAnswerHighlight)
OVT_JSON_DECLARE_READ(AiAnalystLocalAnswer)

}  // namespace ovt
