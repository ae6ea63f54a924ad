/*
 * Builds the Kubernetes and AI-runtime governance summaries from scan history. Both builders keep
 * only completed scans inside the clamped window, parse each scan's stored results as a finding
 * list, and add every kept finding to several keyed Tallies. The ordered maps give key-sorted
 * rows, which fill_rows or sort_rows then reorder by waste, then count, then key. The Kubernetes
 * report also derives an offender per finding with offender_key and a cluster from that with
 * cluster_of, and groups findings by the action profile their category and action select.
 */
#include "reports/k8s_governance.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "json/record.hpp"
#include "k8s/categories.hpp"
#include "model/finding_json.hpp"
#include "util/text.hpp"

namespace ovt::reports {

namespace {

// Count and summed waste for one grouping key. add is called once per finding, so each tally's
// counts sum to the report total.
struct Tally {
    std::int64_t findings = 0;
    double waste = 0.0;

    void add(double cost) {
        ++findings;
        waste += cost;
    }
};

template <class Key>
using Tallies = std::map<Key, Tally>;

// Waste descending, then findings descending; `key_less` breaks ties.
template <class Row, class KeyLess>
void sort_rows(std::vector<Row>& rows, KeyLess key_less) {
    // std::sort is not stable, so key_less must order rows whose waste and count tie; without it
    // the output order could vary.
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        if (a.estimated_monthly_waste != b.estimated_monthly_waste)
            return a.estimated_monthly_waste > b.estimated_monthly_waste;
        if (a.findings != b.findings) return a.findings > b.findings;
        return key_less(a, b);
    });
}

// One row per tallied key (key, findings, waste), sorted as sort_rows does.
template <class Row, class KeyLess>
void fill_rows(std::vector<Row>& rows, const Tallies<std::string>& tallies, KeyLess key_less) {
    // Row must accept aggregate initialization from key, count and waste, in that order.
    for (const auto& [key, tally] : tallies) rows.push_back({key, tally.findings, tally.waste});
    sort_rows(rows, key_less);
}

std::string offender_key(const models::WastedResource& finding) {
    // An id already shaped like cluster/pool is used as the offender.
    std::string id = text::trim(finding.id);
    if (id.find('/') != std::string::npos) return id;
    // Lowercasing keeps the length, so positions found in lower apply to the original details, and
    // the name keeps its case.
    const std::string lower = text::ascii_lower(finding.details);
    const std::size_t marker = lower.find("cluster '");
    if (marker != std::string::npos) {
        // 9 is the length of cluster ', so start is the first character of the name: details Pool
        // in Cluster 'prod-a' idle give prod-a/unknown-pool.
        const std::size_t start = marker + 9;
        const std::size_t end = finding.details.find('\'', start);
        if (end != std::string::npos) {
            const std::string name = text::trim(std::string_view(finding.details).substr(start, end - start));
            if (!name.empty()) return name + "/unknown-pool";
        }
    }
    // No slash, no marker, no closing quote or an empty name all fall back to the trimmed id.
    return id;
}

std::string cluster_of(const std::string& offender) {
    // prod-a/unknown-pool gives prod-a; a missing slash or a blank head such as /x gives the whole
    // trimmed key.
    const std::size_t slash = offender.find('/');
    if (slash != std::string::npos) {
        std::string head = text::trim(std::string_view(offender).substr(0, slash));
        if (!head.empty()) return head;
    }
    return text::trim(offender);
}

}  // namespace

std::int64_t clamp_k8s_window(std::optional<std::int64_t> window_days) {
    if (!window_days) return 30;
    // For example 0 and negatives become 1, and 1000 becomes 365.
    return std::clamp<std::int64_t>(*window_days, 1, 365);
}

K8sGovernanceReportResponse build_k8s_governance_report(const std::vector<db::ScanHistoryItem>& history,
                                                        std::optional<std::int64_t> window_days, std::int64_t now) {
    K8sGovernanceReportResponse report;
    report.window_days = clamp_k8s_window(window_days);
    // A 30-day window gives a cutoff of now - 2,592,000 seconds; a scan stamped exactly at the
    // cutoff still counts.
    const std::int64_t cutoff = now - report.window_days * 86'400;

    Tallies<std::string> categories, providers, actions, clusters;
    Tallies<std::pair<std::string, std::string>> offenders, category_by_provider;
    Tallies<std::tuple<std::string, std::int64_t, std::string>> profiles;  // key, priority, recommendation

    for (const auto& row : history) {
        // Status matches in any letter case; every other scan is skipped.
        if (!text::iequals_ascii(row.status, "completed") || row.scanned_at < cutoff) continue;
        auto findings = json::read_text<std::vector<models::WastedResource>>(row.results_json);
        // A row whose results do not parse as a finding list is skipped without failing the
        // report.
        if (!findings) continue;
        for (const auto& finding : *findings) {
            if (!is_k8s_finding(finding.resource_type)) continue;
            const std::string category(classify_k8s_category(finding.resource_type));
            std::string provider = text::trim(finding.provider);
            if (provider.empty()) provider = "Unknown";
            // Action types are trimmed and uppercased, so stop and STOP share one group. Blanks
            // become UNKNOWN, as blank providers become Unknown.
            std::string action = text::ascii_upper(text::trim(finding.action_type));
            if (action.empty()) action = "UNKNOWN";
            // Negative costs, and NaN because it is not greater than 0, count as 0 waste while the
            // finding itself still counts.
            const double cost = finding.estimated_monthly_cost > 0 ? finding.estimated_monthly_cost : 0.0;
            const std::string offender = offender_key(finding);
            const K8sActionProfile profile = k8s_action_profile(category, action);

            categories[category].add(cost);
            providers[provider].add(cost);
            actions[action].add(cost);
            // Offenders are keyed by provider too, so the same key under two providers forms two
            // rows.
            offenders[{provider, offender}].add(cost);
            clusters[cluster_of(offender)].add(cost);
            category_by_provider[{provider, category}].add(cost);
            // The profile key holds the priority and recommendation as well as the action key, so
            // one action key with two priorities would form two rows.
            profiles[{std::string(profile.action_key), profile.priority, std::string(profile.recommendation)}].add(cost);
            ++report.total_findings;
            report.total_estimated_monthly_waste += cost;
        }
    }

    fill_rows(report.categories, categories, [](const auto& a, const auto& b) { return a.category < b.category; });
    fill_rows(report.providers, providers, [](const auto& a, const auto& b) { return a.provider < b.provider; });
    fill_rows(report.actions, actions, [](const auto& a, const auto& b) { return a.action_type < b.action_type; });
    // The map key is provider then offender, but the row takes the offender first; both form the
    // tie-break.
    for (const auto& [k, t] : offenders) report.top_offenders.push_back({k.second, k.first, t.findings, t.waste});
    sort_rows(report.top_offenders, [](const auto& a, const auto& b) {
        return std::tie(a.provider, a.offender_key) < std::tie(b.provider, b.offender_key);
    });
    // The list is cut to 20 after sorting, so the rows with the most waste are kept.
    // cluster_summary is cut the same way; category_by_provider is not.
    if (report.top_offenders.size() > 20) report.top_offenders.resize(20);
    fill_rows(report.cluster_summary, clusters, [](const auto& a, const auto& b) { return a.cluster < b.cluster; });
    if (report.cluster_summary.size() > 20) report.cluster_summary.resize(20);
    for (const auto& [k, t] : category_by_provider)
        report.category_by_provider.push_back({k.first, k.second, t.findings, t.waste});
    sort_rows(report.category_by_provider, [](const auto& a, const auto& b) {
        return std::tie(a.provider, a.category) < std::tie(b.provider, b.category);
    });
    for (const auto& [k, t] : profiles)
        report.high_confidence_actions.push_back({std::get<0>(k), std::get<2>(k), std::get<1>(k), t.findings, t.waste});
    // Unlike the other lists, priority comes first, lower number first, and waste only breaks ties
    // between equal priorities.
    std::sort(report.high_confidence_actions.begin(), report.high_confidence_actions.end(),
              [](const auto& a, const auto& b) {
                  if (a.priority != b.priority) return a.priority < b.priority;
                  if (a.estimated_monthly_waste != b.estimated_monthly_waste)
                      return a.estimated_monthly_waste > b.estimated_monthly_waste;
                  if (a.findings != b.findings) return a.findings > b.findings;
                  return a.action_key < b.action_key;
              });
    report.generated_at = now;
    return report;
}

namespace {

struct AiCategory {
    std::string_view category;
    std::string_view marker;
    std::string_view recommendation;
};

// Markers are matched as substrings of the lowercased resource type in array order, and the first
// match wins: a type such as Idle GPU Window gives idle_gpu.
constexpr AiCategory kAiCategories[] = {
    {"idle_gpu", "idle gpu", "Reclaim idle GPU windows and shift low-priority jobs to batch windows."},
    {"memory_stranded", "stranded gpu memory",
     "Match GPU memory footprint and compute profile to smaller or more suitable shapes."},
    {"power_inefficient", "power inefficiency", "Apply power/thermal guardrails for low-throughput workloads."},
};
// The fallback sits outside the array, so its empty marker is never tested.
constexpr AiCategory kOtherAiCategory{"other_ai_runtime", "",
                                      "Review AI runtime findings and map to owner + execution queue."};

const AiCategory& ai_category(std::string_view resource_type) {
    const std::string lower = text::ascii_lower(resource_type);
    for (const auto& c : kAiCategories)
        if (lower.find(c.marker) != std::string::npos) return c;
    return kOtherAiCategory;
}

}  // namespace

AiGovernanceReportResponse build_ai_governance_report(const std::vector<db::ScanHistoryItem>& history,
                                                      std::optional<std::int64_t> window_days, std::int64_t now) {
    AiGovernanceReportResponse report;
    report.window_days = clamp_k8s_window(window_days);
    // The AI report uses the same clamped window and cutoff as the Kubernetes report.
    const std::int64_t cutoff = now - report.window_days * 86'400;
    Tallies<std::string> categories, providers, recommendations;
    for (const auto& row : history) {
        if (!text::iequals_ascii(row.status, "completed") || row.scanned_at < cutoff) continue;
        auto findings = json::read_text<std::vector<models::WastedResource>>(row.results_json);
        if (!findings) continue;
        for (const auto& finding : *findings) {
            // The provider test ignores letter case.
            if (text::ascii_lower(finding.provider) != "ai-runtime") continue;
            const AiCategory& category = ai_category(finding.resource_type);
            const double cost = finding.estimated_monthly_cost > 0 ? finding.estimated_monthly_cost : 0.0;
            categories[std::string(category.category)].add(cost);
            // This tally keys on the provider as written, so AI-Runtime and ai-runtime give
            // separate rows.
            providers[finding.provider].add(cost);
            // Recommendations are grouped by their text, which each category fixes.
            recommendations[std::string(category.recommendation)].add(cost);
            ++report.total_findings;
            report.total_estimated_monthly_waste += cost;
        }
    }
    fill_rows(report.categories, categories, [](const auto& a, const auto& b) { return a.category < b.category; });
    fill_rows(report.providers, providers, [](const auto& a, const auto& b) { return a.provider < b.provider; });
    fill_rows(report.recommendations, recommendations,
              [](const auto& a, const auto& b) { return a.recommendation < b.recommendation; });
    report.generated_at = now;
    return report;
}

}  // namespace ovt::reports
