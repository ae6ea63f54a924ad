/*
 * Builds the AI Analyst summary and drilldown from stored scan history, plus the enriched current
 * findings list. A window of days selects completed history rows. The first selected row in
 * history order is treated as the latest scan and the second as the previous one, which supplies
 * deltas. Findings are parsed from each row's results JSON and summed into buckets by account
 * (through that scan's attribution map), provider and resource type, then turned into breakdown
 * rows against the total waste. When no completed scan falls in the window, both views fall back
 * to the current findings table, and then to an empty answer. current_enriched_scan_results joins
 * current findings with the first completed scan's attribution and the lifecycle records, and adds
 * an explanation to each.
 */
#include "commands/analyst.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "governance/explanation.hpp"
#include "governance/workspace.hpp"
#include "model/finding_json.hpp"
#include "store/findings.hpp"
#include "store/governance.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// Seconds per day; scanned_at and now_ts are compared as seconds.
constexpr std::int64_t kDay = 86'400;

// The completed rows at or after the window's cutoff, in history order.
std::vector<const db::ScanHistoryItem*> completed_in_window(const std::vector<db::ScanHistoryItem>& history,
                                                            std::int64_t window_days) {
    // Example: a 7-day window gives a cutoff of now minus 604800, and a row stamped exactly at the
    // cutoff is included. Status is compared ignoring ASCII case.
    const std::int64_t cutoff = governance::now_ts() - window_days * kDay;
    std::vector<const db::ScanHistoryItem*> rows;
    for (const auto& row : history)
        if (text::iequals_ascii(row.status, "completed") && row.scanned_at >= cutoff) rows.push_back(&row);
    return rows;
}

// A trimmed text's bucket key, "unknown" when nothing of it is left.
std::string bucket_key(std::string_view trimmed) {
    // Text with nothing left after normalizing goes into a shared "unknown" bucket instead of an
    // empty key.
    std::string key = normalize_ai_bucket_key(trimmed);
    return key.empty() ? "unknown" : key;
}

struct Buckets {
    AiBucketMap accounts;
    AiBucketMap providers;
    AiBucketMap resource_types;
};

void add_account(AiBucketMap& buckets, const models::WastedResource& f, const AttributionMap& attribution) {
    const auto it = attribution.find(resource_attribution_key(f));
    // Findings with no attribution entry stay out of the account buckets, so the account rows can
    // sum to less than the total.
    if (it == attribution.end()) return;
    const std::string id = text::trim(it->second.account_id);
    const std::string name = text::trim(it->second.account_name);
    // The label prefers the name and the key prefers the id. For example, with id "" and name
    // "Prod", the key is bucket_key("Prod") and the label is "Prod".
    const std::string& label = name.empty() ? id : name;
    if (label.empty()) return;
    add_to_bucket(buckets, id.empty() ? bucket_key(label) : id, label, f.estimated_monthly_cost);
}

void add_text(AiBucketMap& buckets, std::string_view value, double cost) {
    const std::string trimmed = text::trim(value);
    // Blank providers and resource types are left out of their buckets.
    if (trimmed.empty()) return;
    add_to_bucket(buckets, bucket_key(trimmed), trimmed, cost);
}

Buckets bucket_findings(const std::vector<models::WastedResource>& findings, const AttributionMap* attribution) {
    Buckets b;
    for (const auto& f : findings) {
        // A null attribution skips the account buckets entirely; the summary uses this for a
        // previous scan with no attribution.
        if (attribution) add_account(b.accounts, f, *attribution);
        add_text(b.providers, f.provider, f.estimated_monthly_cost);
        add_text(b.resource_types, f.resource_type, f.estimated_monthly_cost);
    }
    return b;
}

double waste_of(const std::vector<models::WastedResource>& findings) {
    double total = 0.0;
    // Negative costs count as zero in the totals, though the buckets receive each raw cost.
    for (const auto& f : findings) total += std::max(f.estimated_monthly_cost, 0.0);
    return total;
}

Result<std::vector<models::WastedResource>> read_findings(const std::string& results_json) {
    return json::read_text<std::vector<models::WastedResource>>(results_json);
}

}  // namespace

AiAnalystSource latest_ai_source_for_window(const std::vector<db::ScanHistoryItem>& history,
                                            std::int64_t window_days) {
    AiAnalystSource source;
    source.basis = "empty";
    const auto rows = completed_in_window(history, window_days);
    if (rows.empty()) return source;
    // Rows keep history order, so this is the first completed row inside the window.
    const db::ScanHistoryItem& latest = *rows.front();
    source.basis = "latest_scan_in_window";
    source.latest_scan_id = latest.id;
    source.latest_scan_at = latest.scanned_at;
    // A parse failure leaves the findings empty but keeps the basis as latest_scan_in_window, and
    // a note records the error.
    if (auto findings = read_findings(latest.results_json)) {
        source.findings = std::move(*findings);
    } else {
        source.notes.push_back(fmt::format("Stored scan payload could not be fully parsed: {}", findings.error()));
    }
    source.attribution = extract_scan_meta_attribution(latest.scan_meta);
    return source;
}

AiAnalystSummary compute_ai_analyst_summary(std::int64_t window_days, std::string basis,
                                            std::optional<std::int64_t> latest_scan_id,
                                            std::optional<std::int64_t> latest_scan_at,
                                            std::optional<std::int64_t> previous_scan_id,
                                            std::optional<std::int64_t> previous_scan_at,
                                            const std::optional<std::vector<models::WastedResource>>& previous_findings,
                                            std::uint64_t scan_count_in_window, std::vector<std::string> scanned_accounts,
                                            const std::vector<models::WastedResource>& findings,
                                            const AttributionMap& attribution,
                                            const std::optional<AttributionMap>& previous_attribution,
                                            std::vector<std::string> notes) {
    AiAnalystSummary s;
    s.window_days = window_days;
    s.basis = std::move(basis);
    s.latest_scan_id = latest_scan_id;
    s.latest_scan_at = latest_scan_at;
    s.scan_count_in_window = scan_count_in_window;
    s.total_monthly_waste = waste_of(findings);
    s.total_findings = static_cast<std::int64_t>(findings.size());
    s.previous_scan_id = previous_scan_id;
    s.previous_scan_at = previous_scan_at;
    s.scanned_accounts = std::move(scanned_accounts);

    std::optional<AiBucketMap> prev_accounts, prev_providers, prev_types;
    if (previous_findings) {
        s.previous_total_monthly_waste = waste_of(*previous_findings);
        s.previous_total_findings = static_cast<std::int64_t>(previous_findings->size());
        // For example, 120 now against 150 before gives -30.
        s.delta_monthly_waste = s.total_monthly_waste - *s.previous_total_monthly_waste;
        s.delta_findings = s.total_findings - *s.previous_total_findings;
        // Account deltas are computed only when the previous attribution has entries; otherwise
        // prev_accounts stays nullopt.
        const bool with_accounts = previous_attribution && !previous_attribution->empty();
        Buckets prev = bucket_findings(*previous_findings, with_accounts ? &*previous_attribution : nullptr);
        if (with_accounts) prev_accounts = std::move(prev.accounts);
        prev_providers = std::move(prev.providers);
        prev_types = std::move(prev.resource_types);
    }

    // The current attribution is always passed; an empty one simply yields no account buckets.
    const Buckets now = bucket_findings(findings, &attribution);
    s.accounts = build_ai_breakdown_rows(now.accounts, prev_accounts, s.total_monthly_waste);
    s.providers = build_ai_breakdown_rows(now.providers, prev_providers, s.total_monthly_waste);
    s.resource_types = build_ai_breakdown_rows(now.resource_types, prev_types, s.total_monthly_waste);
    s.notes = std::move(notes);
    // This note comes after any notes passed in.
    if (s.total_findings == 0) s.notes.emplace_back("No findings are available in the selected analyst window yet.");
    return s;
}

Result<AiAnalystSummary> get_ai_analyst_summary(const db::Pool& pool, std::optional<std::int64_t> window_days) {
    const std::int64_t window = clamp_analyst_window(window_days);
    auto history = db::get_scan_history(pool);
    if (!history) return fail(history.error());
    const auto rows = completed_in_window(*history, window);

    std::optional<std::int64_t> previous_id, previous_at;
    std::optional<std::vector<models::WastedResource>> previous_findings;
    std::optional<AttributionMap> previous_attribution;
    // A previous scan needs at least two completed rows. If its JSON cannot be read, its id and
    // time are still set but there are no deltas.
    if (rows.size() > 1) {
        const db::ScanHistoryItem& previous = *rows[1];
        previous_id = previous.id;
        previous_at = previous.scanned_at;
        previous_attribution = extract_scan_meta_attribution(previous.scan_meta);
        if (auto read = read_findings(previous.results_json)) previous_findings = std::move(*read);
    }

    // The source applies the same window filter, so its basis is "empty" exactly when rows is
    // empty, and rows.front() exists in this branch.
    AiAnalystSource source = latest_ai_source_for_window(*history, window);
    if (source.basis != "empty") {
        return compute_ai_analyst_summary(window, std::move(source.basis), source.latest_scan_id, source.latest_scan_at,
                                          previous_id, previous_at, previous_findings, rows.size(),
                                          extract_scan_meta_accounts(rows.front()->scan_meta), source.findings,
                                          source.attribution, previous_attribution, std::move(source.notes));
    }
    auto current = db::get_scan_results(pool);
    if (!current) return fail(current.error());
    // The fallback has no scan ids, a scan count of 0 and no attribution, so its account breakdown
    // is empty.
    if (!current->empty())
        return compute_ai_analyst_summary(window, "current_findings_fallback", std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, 0, {}, *current, {}, std::nullopt,
                                          {"No completed historical scan was found in the selected window. Showing "
                                           "the current findings table instead."});
    return compute_ai_analyst_summary(window, "empty", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, 0, {}, {}, {}, std::nullopt,
                                      {"Run a scan to populate AI Analyst with local findings."});
}

Result<AiAnalystDrilldownResponse> get_ai_analyst_drilldown(const db::Pool& pool,
                                                            std::optional<std::int64_t> window_days,
                                                            std::string_view dimension, std::string_view key) {
    AiAnalystDrilldownResponse out;
    out.window_days = clamp_analyst_window(window_days);
    // The dimension is trimmed and lowercased, while the key is only trimmed. The provider and
    // resource_type matches below compare it with normalized keys, so a key sent in any other form
    // matches nothing.
    out.dimension = text::to_lower(text::trim(dimension));
    out.selected_key = text::trim(key);

    auto history = db::get_scan_history(pool);
    if (!history) return fail(history.error());
    AiAnalystSource source = latest_ai_source_for_window(*history, out.window_days);
    // This is the same fallback as the summary, but when there are no findings at all no note is
    // added.
    if (source.basis == "empty") {
        auto current = db::get_scan_results(pool);
        if (!current) return fail(current.error());
        if (!current->empty()) {
            source.basis = "current_findings_fallback";
            source.findings = std::move(*current);
            source.notes.emplace_back(
                "No completed historical scan was found in the selected window. Showing current findings.");
        }
    }
    out.basis = source.basis;
    out.latest_scan_id = source.latest_scan_id;
    out.latest_scan_at = source.latest_scan_at;

    for (const auto& f : source.findings) {
        AiAnalystDrilldownRow row{std::nullopt, std::nullopt, f.provider, f.region,
                                  f.resource_type, f.id, f.details, f.action_type, f.estimated_monthly_cost};
        if (!source.attribution.empty()) {
            if (const auto it = source.attribution.find(resource_attribution_key(f)); it != source.attribution.end()) {
                if (!it->second.account_id.empty()) row.account_id = it->second.account_id;
                if (!it->second.account_name.empty()) row.account_name = it->second.account_name;
            }
        }
        bool match = false;
        // An unknown dimension matches nothing, which leaves the rows empty.
        if (out.dimension == "account") match = row.account_id && *row.account_id == out.selected_key;
        else if (out.dimension == "provider") match = normalize_ai_bucket_key(f.provider) == out.selected_key;
        else if (out.dimension == "resource_type") match = normalize_ai_bucket_key(f.resource_type) == out.selected_key;
        if (match) out.rows.push_back(std::move(row));
    }
    // Rows are ordered by highest waste first, then provider, then resource id; stable_sort keeps
    // the source order for full ties.
    std::stable_sort(out.rows.begin(), out.rows.end(), [](const auto& a, const auto& b) {
        if (a.estimated_monthly_waste != b.estimated_monthly_waste)
            return a.estimated_monthly_waste > b.estimated_monthly_waste;
        if (a.provider != b.provider) return a.provider < b.provider;
        return a.resource_id < b.resource_id;
    });

    // The label defaults to the key and is replaced from the top row when any row matched.
    out.selected_label = out.selected_key;
    if (!out.rows.empty()) {
        const auto& top = out.rows.front();
        if (out.dimension == "account") out.selected_label = top.account_name.value_or(top.account_id.value_or(out.selected_key));
        else if (out.dimension == "provider") out.selected_label = top.provider;
        else if (out.dimension == "resource_type") out.selected_label = top.resource_type;
    }
    // As in the summary, negative costs count as zero in this total.
    for (const auto& r : out.rows) out.total_monthly_waste += std::max(r.estimated_monthly_waste, 0.0);
    out.total_findings = static_cast<std::int64_t>(out.rows.size());
    out.notes = std::move(source.notes);
    return out;
}

Result<std::vector<EnrichedScanResult>> current_enriched_scan_results(const db::Pool& pool) {
    auto findings = db::get_scan_results(pool);
    if (!findings) return fail(findings.error());
    auto lifecycle = db::list_finding_lifecycle(pool);
    if (!lifecycle) return fail(lifecycle.error());
    auto history = db::get_scan_history(pool);
    if (!history) return fail(history.error());

    AttributionMap attribution;
    // The first completed row in history order supplies the attribution; with none, findings get
    // no account fields.
    for (const auto& row : *history) {
        if (!text::iequals_ascii(row.status, "completed")) continue;
        attribution = extract_scan_meta_attribution(row.scan_meta);
        break;
    }
    std::unordered_map<std::string, const db::FindingLifecycleRecord*> records;
    // try_emplace keeps the first lifecycle record for each resource id.
    for (const auto& r : *lifecycle) records.try_emplace(r.resource_id, &r);
    const std::int64_t now = governance::now_ts();

    std::vector<EnrichedScanResult> out;
    out.reserve(findings->size());
    for (const auto& f : *findings) {
        EnrichedScanResult e{f.id, f.provider, f.region, f.resource_type, f.details, f.estimated_monthly_cost,
                             f.action_type};
        if (const auto it = attribution.find(resource_attribution_key(f)); it != attribution.end()) {
            if (!it->second.account_id.empty()) e.account_id = it->second.account_id;
            if (!it->second.account_name.empty()) e.account_name = it->second.account_name;
        }
        if (const auto it = records.find(f.id); it != records.end()) {
            const db::FindingLifecycleRecord& r = *it->second;
            e.lifecycle_status = r.status;
            // A blank owner id counts as unassigned, and a due time before now counts as overdue.
            // A finding with no record keeps the defaults.
            e.owner_assigned = r.owner_id && !text::trim_view(*r.owner_id).empty();
            e.is_overdue = r.due_at && *r.due_at < now;
            e.was_reopened = r.reopen_reason && !text::trim_view(*r.reopen_reason).empty();
        }
        // The explanation reads the lifecycle flags set just above, so it must be built after
        // them.
        FindingExplanation x =
            build_finding_explanation(f, e.lifecycle_status, e.owner_assigned, e.is_overdue, e.was_reopened);
        e.detection_reason = std::move(x.detection_reason);
        e.evidence_summary = std::move(x.evidence_summary);
        e.action_caution = std::move(x.action_caution);
        e.estimation_rationale = std::move(x.estimation_rationale);
        e.confidence_level = std::move(x.confidence_level);
        e.review_priority = std::move(x.review_priority);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace ovt
