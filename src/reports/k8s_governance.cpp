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
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        if (a.estimated_monthly_waste != b.estimated_monthly_waste)
            return a.estimated_monthly_waste > b.estimated_monthly_waste;
        if (a.findings != b.findings) return a.findings > b.findings;
        return key_less(a, b);
    });
}

std::string offender_key(const models::WastedResource& finding) {
    std::string id = text::trim(finding.id);
    if (id.find('/') != std::string::npos) return id;
    const std::string lower = text::ascii_lower(finding.details);
    const std::size_t marker = lower.find("cluster '");
    if (marker != std::string::npos) {
        const std::size_t start = marker + 9;
        const std::size_t end = finding.details.find('\'', start);
        if (end != std::string::npos) {
            const std::string name = text::trim(std::string_view(finding.details).substr(start, end - start));
            if (!name.empty()) return name + "/unknown-pool";
        }
    }
    return id;
}

std::string cluster_of(const std::string& offender) {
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
    return std::clamp<std::int64_t>(*window_days, 1, 365);
}

K8sGovernanceReportResponse build_k8s_governance_report(const std::vector<db::ScanHistoryItem>& history,
                                                        std::optional<std::int64_t> window_days, std::int64_t now) {
    K8sGovernanceReportResponse report;
    report.window_days = clamp_k8s_window(window_days);
    const std::int64_t cutoff = now - report.window_days * 86'400;

    Tallies<std::string> categories, providers, actions, clusters;
    Tallies<std::pair<std::string, std::string>> offenders, category_by_provider;
    Tallies<std::tuple<std::string, std::int64_t, std::string>> profiles;  // key, priority, recommendation

    for (const auto& row : history) {
        if (!text::iequals_ascii(row.status, "completed") || row.scanned_at < cutoff) continue;
        auto findings = json::read_text<std::vector<models::WastedResource>>(row.results_json);
        if (!findings) continue;
        for (const auto& finding : *findings) {
            if (!is_k8s_finding(finding.resource_type)) continue;
            const std::string category(classify_k8s_category(finding.resource_type));
            std::string provider = text::trim(finding.provider);
            if (provider.empty()) provider = "Unknown";
            std::string action = text::ascii_upper(text::trim(finding.action_type));
            if (action.empty()) action = "UNKNOWN";
            const double cost = finding.estimated_monthly_cost > 0 ? finding.estimated_monthly_cost : 0.0;
            const std::string offender = offender_key(finding);
            const K8sActionProfile profile = k8s_action_profile(category, action);

            categories[category].add(cost);
            providers[provider].add(cost);
            actions[action].add(cost);
            offenders[{provider, offender}].add(cost);
            clusters[cluster_of(offender)].add(cost);
            category_by_provider[{provider, category}].add(cost);
            profiles[{std::string(profile.action_key), profile.priority, std::string(profile.recommendation)}].add(cost);
            ++report.total_findings;
            report.total_estimated_monthly_waste += cost;
        }
    }

    for (const auto& [k, t] : categories) report.categories.push_back({k, t.findings, t.waste});
    sort_rows(report.categories, [](const auto& a, const auto& b) { return a.category < b.category; });
    for (const auto& [k, t] : providers) report.providers.push_back({k, t.findings, t.waste});
    sort_rows(report.providers, [](const auto& a, const auto& b) { return a.provider < b.provider; });
    for (const auto& [k, t] : actions) report.actions.push_back({k, t.findings, t.waste});
    sort_rows(report.actions, [](const auto& a, const auto& b) { return a.action_type < b.action_type; });
    for (const auto& [k, t] : offenders) report.top_offenders.push_back({k.second, k.first, t.findings, t.waste});
    sort_rows(report.top_offenders, [](const auto& a, const auto& b) {
        return std::tie(a.provider, a.offender_key) < std::tie(b.provider, b.offender_key);
    });
    if (report.top_offenders.size() > 20) report.top_offenders.resize(20);
    for (const auto& [k, t] : clusters) report.cluster_summary.push_back({k, t.findings, t.waste});
    sort_rows(report.cluster_summary, [](const auto& a, const auto& b) { return a.cluster < b.cluster; });
    if (report.cluster_summary.size() > 20) report.cluster_summary.resize(20);
    for (const auto& [k, t] : category_by_provider)
        report.category_by_provider.push_back({k.first, k.second, t.findings, t.waste});
    sort_rows(report.category_by_provider, [](const auto& a, const auto& b) {
        return std::tie(a.provider, a.category) < std::tie(b.provider, b.category);
    });
    for (const auto& [k, t] : profiles)
        report.high_confidence_actions.push_back({std::get<0>(k), std::get<2>(k), std::get<1>(k), t.findings, t.waste});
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

}  // namespace ovt::reports
