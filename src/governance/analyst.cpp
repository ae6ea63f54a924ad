/*
 * Implements the store-free parts of the local analyst: normalising bucket keys, accumulating
 * findings into buckets, turning buckets into ranked breakdown rows, and answering free-text
 * questions. Findings go through add_to_bucket under keys from normalize_ai_bucket_key, and
 * build_ai_breakdown_rows then sorts the buckets so the largest comes first. The answer builders
 * rely on that order when they name the front row or take the first three as highlights.
 * answer_local_question classifies a question into an intent by keyword and dispatches to the
 * matching builder, which writes text from an AiAnalystSummary.
 */
#include "governance/analyst.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "util/text.hpp"

namespace ovt {

// Out-of-range values are clamped, not rejected: 0 becomes 1 and 400 becomes 365.
std::int64_t clamp_analyst_window(std::optional<std::int64_t> window_days) {
    return window_days ? std::clamp<std::int64_t>(*window_days, 1, 365) : 30;
}

// Each code point is replaced, not each byte, so a multi-byte letter becomes a single '_'. Inner
// runs are kept: "  AWS Prod - East " gives "aws_prod___east".
std::string normalize_ai_bucket_key(std::string_view input) {
    const std::u32string lower = text::decode_utf8(text::to_lower(text::trim(input)));
    std::string key;
    key.reserve(lower.size());
    for (char32_t c : lower) {
        // Only ASCII letters and digits survive; a lowered non-ASCII letter lies above 'z' and
        // becomes '_'.
        const bool keep = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
        key.push_back(keep ? static_cast<char>(c) : '_');
    }
    const auto first = key.find_first_not_of('_');
    // An input that is all underscores, or empty, yields an empty key. Returning here also keeps
    // find_last_not_of from giving npos below.
    if (first == std::string::npos) return {};
    return key.substr(first, key.find_last_not_of('_') - first + 1);
}

void add_to_bucket(AiBucketMap& buckets, const std::string& key, std::string_view label, double cost) {
    // try_emplace opens the bucket only on the first call for a key, so the first label is kept
    // and later, different labels are ignored. The finding count rises on every call, including
    // zero and negative costs.
    auto [it, opened] = buckets.try_emplace(key);
    if (opened) it->second.label = std::string(label);
    it->second.waste += std::max(cost, 0.0);
    ++it->second.findings;
}

std::vector<AiAnalystBreakdownRow> build_ai_breakdown_rows(const AiBucketMap& buckets,
                                                           const std::optional<AiBucketMap>& previous,
                                                           double total_monthly_waste) {
    std::vector<AiAnalystBreakdownRow> rows;
    rows.reserve(buckets.size());
    // If previous is absent or empty, no comparison is made and every delta stays empty.
    const bool compare = previous && !previous->empty();
    for (const auto& [key, b] : buckets) {
        // share_pct example: 50 of a 200 total gives 25.0. A total of zero or less gives 0 instead
        // of dividing.
        AiAnalystBreakdownRow row{key, b.label, b.waste, b.findings,
                                  total_monthly_waste > 0 ? b.waste / total_monthly_waste * 100.0 : 0.0,
                                  std::nullopt, std::nullopt};
        if (compare) {
            // A key missing from previous leaves its deltas empty rather than measuring them
            // against zero.
            if (const auto it = previous->find(key); it != previous->end()) {
                row.delta_monthly_waste = b.waste - it->second.waste;
                row.delta_findings = b.findings - it->second.findings;
            }
        }
        rows.push_back(std::move(row));
    }
    // Rows start in the map's key order, and stable_sort keeps that order among rows equal on
    // waste, findings and label.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.estimated_monthly_waste != b.estimated_monthly_waste)
            return a.estimated_monthly_waste > b.estimated_monthly_waste;
        if (a.findings != b.findings) return a.findings > b.findings;
        return a.label < b.label;
    });
    return rows;
}

}  // namespace ovt

namespace ovt::ai_analyst_runtime {

namespace {

bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// Matching is by substring on the trimmed, ASCII-lowered text, and the first rule that matches
// wins. For example, "compare providers" is waste_delta, not top_provider.
std::string pick_intent(std::string_view question) {
    const std::string q = text::ascii_lower(text::trim(question));
    if (q.empty()) return "overview";
    if (has_any(q, {"delta", "trend", "change", "compare", "last week", "last month", "increase", "decrease"}))
        return "waste_delta";
    if (has_any(q, {"provider", "cloud vendor", "vendor"})) return "top_provider";
    if (has_any(q, {"account", "workspace", "subscription"})) return "top_account";
    if (has_any(q, {"resource type", "resource kind", "service type", "instance type", "which type"}))
        return "top_resource_type";
    // Generic ranking words go to the resource-type answer only when "resource" also appears, and
    // otherwise to the provider answer; "who has the most?" is top_provider.
    if (has_any(q, {"who", "highest", "largest", "most", "top"}))
        return q.find("resource") != std::string::npos ? "top_resource_type" : "top_provider";
    return "overview";
}

std::vector<AiAnalystAnswerHighlight> highlights(std::string_view dimension,
                                                 const std::vector<AiAnalystBreakdownRow>& rows) {
    std::vector<AiAnalystAnswerHighlight> out;
    // Takes at most the first three rows, so the order from build_ai_breakdown_rows decides which
    // ones appear.
    for (std::size_t i = 0; i < rows.size() && i < 3; ++i) {
        const auto& r = rows[i];
        out.push_back({std::string(dimension), r.key, r.label, r.estimated_monthly_waste, r.findings, r.share_pct,
                       r.delta_monthly_waste, r.delta_findings});
    }
    return out;
}

// Copies basis and notes from the summary unchanged and leaves headline, summary text, highlights
// and suggestions to the caller.
AiAnalystLocalAnswer frame(std::string intent, std::int64_t window_days, const AiAnalystSummary& summary) {
    AiAnalystLocalAnswer a;
    a.intent = std::move(intent);
    a.window_days = window_days;
    a.basis = summary.basis;
    a.notes = summary.notes;
    return a;
}

AiAnalystLocalAnswer waste_delta(std::int64_t window_days, const AiAnalystSummary& s) {
    AiAnalystLocalAnswer a = frame("waste_delta", window_days, s);
    a.headline = "Waste delta";
    // Only previous_scan_id is tested. When it is set, a missing delta or findings change prints
    // as 0.
    if (!s.previous_scan_id) {
        a.summary = "There is no earlier completed scan in the selected window, so no delta can be calculated yet.";
    } else {
        const double delta = s.delta_monthly_waste.value_or(0.0);
        // The direction word carries the sign, and fabs drops it: -12.5 prints as "decreased by
        // $12.50".
        const char* direction = delta > 0 ? "increased" : (delta < 0 ? "decreased" : "held steady");
        a.summary = fmt::format(
            "Compared with the previous scan, estimated monthly waste {} by ${:.2f} and findings changed by {}.",
            direction, std::fabs(delta), s.delta_findings.value_or(0));
    }
    a.highlights = highlights("provider", s.providers);
    a.follow_up_suggestions = {"Show the top provider in this window.", "Show the top account in this window.",
                               "Drill into the current highest-cost findings."};
    return a;
}

AiAnalystLocalAnswer overview(std::int64_t window_days, const AiAnalystSummary& s) {
    AiAnalystLocalAnswer a = frame("overview", window_days, s);
    a.headline = "Local waste overview";
    // Zero or negative findings take the empty-state text even when providers has rows.
    if (s.total_findings <= 0) {
        a.summary = "No local findings are available yet. Run a scan to populate the analyst view.";
    } else if (!s.providers.empty()) {
        a.summary = fmt::format(
            "The current {}-day local view shows ${:.2f}/month across {} finding(s). {} is the largest provider "
            "bucket right now.",
            window_days, s.total_monthly_waste, s.total_findings, s.providers.front().label);
    } else {
        a.summary = fmt::format("The current {}-day local view shows ${:.2f}/month across {} finding(s).", window_days,
                                s.total_monthly_waste, s.total_findings);
    }
    a.highlights = highlights("provider", s.providers);
    a.follow_up_suggestions = {"Which provider has the most waste?", "Which account has the most waste?",
                               "How did waste change from the previous scan?"};
    return a;
}

}  // namespace

AiAnalystLocalAnswer build_top_dimension_answer(std::string_view intent, std::int64_t window_days,
                                                const AiAnalystSummary& summary, std::string_view dimension,
                                                std::string_view noun, const std::vector<AiAnalystBreakdownRow>& rows,
                                                std::string_view empty_text) {
    AiAnalystLocalAnswer a = frame(std::string(intent), window_days, summary);
    // Set before the empty check, so an empty rows list yields no highlights.
    a.highlights = highlights(dimension, rows);
    if (rows.empty()) {
        a.headline = fmt::format("No {} data yet", noun);
        a.summary = std::string(empty_text);
        a.follow_up_suggestions = {"Run a fresh scan.", "Ask for an overall waste summary."};
        return a;
    }
    const auto& top = rows.front();
    a.headline = fmt::format("Top {}: {}", noun, top.label);
    a.summary = fmt::format(
        "In the last {} days, {} is the top {} at ${:.2f}/month across {} finding(s), representing {:.1f}% of the "
        "current waste view.",
        window_days, top.label, noun, top.estimated_monthly_waste, top.findings, top.share_pct);
    // The plural only appends "s" to the dimension, giving "resource types" or "accounts".
    a.follow_up_suggestions = {fmt::format("Show the top {}s in the same window.", dimension),
                               "Compare this window against the previous scan.", "Drill into the affected resources."};
    return a;
}

AiAnalystLocalAnswer answer_local_question(std::string_view question, std::int64_t window_days,
                                           const AiAnalystSummary& summary) {
    // waste_delta and the three top_* intents have their own builders, and everything else,
    // including an empty question, goes to overview. Each top_* call passes the same string as
    // dimension and noun.
    const std::string intent = pick_intent(question);
    if (intent == "waste_delta") return waste_delta(window_days, summary);
    if (intent == "top_provider")
        return build_top_dimension_answer(intent, window_days, summary, "provider", "provider", summary.providers,
                                          "No provider-level waste is available yet. Run a scan first.");
    if (intent == "top_account")
        return build_top_dimension_answer(
            intent, window_days, summary, "account", "account", summary.accounts,
            "No account-level attribution is available yet. Run a scan with account mapping enabled.");
    if (intent == "top_resource_type")
        return build_top_dimension_answer(intent, window_days, summary, "resource type", "resource type",
                                          summary.resource_types,
                                          "No resource-type breakdown is available yet. Run a scan first.");
    return overview(window_days, summary);
}

}  // namespace ovt::ai_analyst_runtime

namespace ovt {

// Defines the four JSON readers, whose field lists are the json::Record specializations in
// analyst.hpp.
OVT_JSON_DEFINE_READ(AiAnalystSummary)
OVT_JSON_DEFINE_READ(AiAnalystDrilldownResponse)
OVT_JSON_DEFINE_READ(AiAnalystAnswerHighlight)
OVT_JSON_DEFINE_READ(AiAnalystLocalAnswer)

}  // namespace ovt
