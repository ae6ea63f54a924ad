/*
 * Aggregates stored scan history into governance reports for a window of whole UTC days ending
 * today. For each in-window history row, the findings JSON supplies counts and positive costs, and
 * the metadata JSON supplies check counts, error buckets and scanned accounts. One pass fills the
 * scorecard and the per-day, per-provider and per-account totals; rates, rounding and sorting then
 * shape the response. Lifecycle records are counted over the whole list, not the window. A
 * deterministic generator builds demo history rows in the same format the aggregation reads.
 */
#include "governance/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "governance/taxonomy.hpp"
#include "json/writer.hpp"
#include "model/finding_json.hpp"
#include "model/wire/answers.hpp"
#include "platform/clock.hpp"
#include "util/decimal_text.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt {

namespace {

constexpr std::int64_t kDay = 86'400;

// Saturating add: when a + b would exceed the maximum the maximum is returned, e.g. max + 1 stays
// max.
std::uint64_t add_u(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Rounds down to the UTC midnight at or before ts, also for negative times: -1 gives q = 0 with
// remainder -1, so q becomes -1 and the result is -86'400; 90'000 gives 86'400.
std::int64_t floor_day(std::int64_t ts) {
    std::int64_t q = ts / kDay;
    if (ts % kDay < 0) --q;
    return q * kDay;
}

// std::round sends halves away from zero, e.g. round1(12.34) = 12.3 and round1(2.25) = 2.3.
double round_to(double v, double factor) { return std::round(v * factor) / factor; }
double round1(double v) { return round_to(v, 10.0); }
double round2(double v) { return round_to(v, 100.0); }

// A zero denominator yields 0 instead of a division; otherwise the percentage is rounded to one
// decimal, e.g. pct(1, 3) = 33.3.
template <class N, class D>
double pct(N numerator, D denominator) {
    if (denominator == 0) return 0.0;
    return round1(static_cast<double>(numerator) / static_cast<double>(denominator) * 100.0);
}

// Negative savings count as zero before conversion, so the estimate is never negative.
double co2e(double savings) { return round2(std::max(savings, 0.0) * CO2E_KG_PER_USD); }

// A missing key, a value json_count cannot read, and zero or negative counts all become 0.
std::int64_t meta_count(const nlohmann::json& meta, const char* key) {
    const auto it = meta.find(key);
    if (it == meta.end()) return 0;
    const auto n = governance_helpers::json_count(*it);
    return n && *n > 0 ? *n : 0;
}

struct Checks {
    std::int64_t attempted = 0;
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;

    void add(const Checks& o) {
        attempted = num::saturating_add(attempted, o.attempted);
        succeeded = num::saturating_add(succeeded, o.succeeded);
        failed = num::saturating_add(failed, o.failed);
    }
};

struct DayTotals {
    std::uint64_t scan_runs = 0;
    std::uint64_t positive_scan_runs = 0;
    std::uint64_t findings = 0;
    double savings = 0.0;
    Checks checks;
};

// Used twice: per row to group that row's findings and savings by provider, and across rows where
// scan_runs and positive_scan_runs are also filled in.
struct ProviderTotals {
    std::uint64_t scan_runs = 0;
    std::uint64_t findings = 0;
    double savings = 0.0;
    std::uint64_t positive_scan_runs = 0;
};

// Times outside the supported calendar range are rendered as plain decimal text instead of being
// formatted.
std::string day_text(std::int64_t day, const char* pattern) {
    // Dates far outside the calendar fall back to the number itself.
    constexpr std::int64_t kLimit = 253'402'300'799;  // 9999-12-31T23:59:59Z
    if (day < -62'167'219'200 || day > kLimit) return std::to_string(day);
    return timefmt::format_utc(day, pattern);
}

}  // namespace

// E.g. 3 becomes 7, 120 becomes 90, and no value gives 30.
std::int64_t clamp_governance_window(std::optional<std::int64_t> window_days) {
    return window_days ? std::clamp<std::int64_t>(*window_days, 7, 90) : 30;
}

GovernanceStatsResponse compute_governance_stats(std::vector<db::ScanHistoryItem> history,
                                                 std::vector<db::FindingLifecycleRecord> lifecycle,
                                                 std::optional<std::int64_t> window_days) {
    // A clock before the epoch is treated as the epoch itself.
    const std::int64_t now = std::max<std::int64_t>(platform::now_unix(), 0);
    const std::int64_t window = clamp_governance_window(window_days);
    const std::int64_t today = floor_day(now);
    // The window includes today: with 7 days, start is six days before today's midnight, giving
    // seven daily buckets.
    const std::int64_t start = today - (window - 1) * kDay;

    std::map<std::int64_t, DayTotals> days;
    // Pre-creating every day makes days without scans appear as zero rows, and the ordered map
    // later emits them oldest first.
    for (std::int64_t d = start; d <= today; d += kDay) days[d];
    std::map<std::string, ProviderTotals> providers;
    std::map<std::string, std::uint64_t> accounts;
    std::map<std::string, std::int64_t> failed_by_key;
    // Every taxonomy category is seeded with zero so each one is reported even when no check
    // failed in it.
    for (const auto& c : governance_helpers::kErrorCategories) failed_by_key[std::string(c.key)] = 0;

    GovernanceScorecard card;
    double total_savings = 0.0;
    Checks total_checks;

    for (const auto& row : history) {
        const std::int64_t day = floor_day(row.scanned_at);
        // Rows before the window or on a day after today are dropped; all remaining rows count,
        // whatever their status.
        if (day < start || day > today) continue;

        auto findings = json::read_text<std::vector<models::WastedResource>>(row.results_json);
        // Unreadable results count as a scan with no findings rather than being skipped.
        if (!findings) findings.emplace();
        std::map<std::string, ProviderTotals> row_providers;
        double savings = 0.0;
        for (const auto& f : *findings) {
            // Non-finite and non-positive costs add nothing to savings, but the finding still
            // counts.
            const double cost =
                std::isfinite(f.estimated_monthly_cost) && f.estimated_monthly_cost > 0 ? f.estimated_monthly_cost : 0.0;
            auto& p = row_providers[governance_helpers::normalize_governance_provider(f.provider)];
            p.findings = add_u(p.findings, 1);
            p.savings += cost;
            savings += cost;
        }

        Checks checks;
        const nlohmann::json meta = parse_json_or_null(row.scan_meta);
        // When the metadata is not a JSON object, the row contributes zero checks, no error
        // buckets and no accounts.
        if (meta.is_object()) {
            checks = {meta_count(meta, "scan_checks_attempted"), meta_count(meta, "scan_checks_succeeded"),
                      meta_count(meta, "scan_checks_failed")};
            auto buckets = governance_helpers::parse_governance_error_bucket_counts(meta);
            std::int64_t bucket_sum = 0;
            for (const auto& [key, n] : buckets) bucket_sum = num::saturating_add(bucket_sum, n);
            // Failed checks not covered by bucket counts go to "unknown": 3 failed with only
            // {"auth": 1} adds 2 there. A bucket sum above the failed count is kept as is.
            if (checks.failed > bucket_sum) buckets["unknown"] += checks.failed - bucket_sum;
            for (const auto& [key, n] : buckets) {
                // Keys are normalized before summing; only keys listed in kErrorCategories reach
                // the output taxonomy.
                auto& slot = failed_by_key[governance_helpers::normalize_governance_error_category_key(key)];
                slot = num::saturating_add(slot, n);
            }
            if (const auto it = meta.find("scanned_accounts"); it != meta.end() && it->is_array()) {
                // The per-row set counts each account at most once per scan, so accounts holds the
                // number of runs that scanned it; non-string entries and empty labels are ignored.
                std::set<std::string> seen;
                for (const auto& a : *it) {
                    if (!a.is_string()) continue;
                    std::string label = governance_helpers::normalize_governance_account_label(a.get<std::string>());
                    if (label.empty() || !seen.insert(label).second) continue;
                    accounts[label] = add_u(accounts[label], 1);
                }
            }
        }

        const bool positive = savings > 0;
        const auto count = static_cast<std::uint64_t>(findings->size());
        card.scan_runs = add_u(card.scan_runs, 1);
        card.findings = add_u(card.findings, count);
        total_savings += savings;
        if (positive) card.positive_scan_runs = add_u(card.positive_scan_runs, 1);
        total_checks.add(checks);
        // Latest scan time among in-window rows, whatever their input order.
        card.last_scan_at = card.last_scan_at ? std::max(*card.last_scan_at, row.scanned_at) : row.scanned_at;

        // A provider's run count rises once per row that had at least one finding for it.
        for (const auto& [label, p] : row_providers) {
            auto& total = providers[label];
            total.scan_runs = add_u(total.scan_runs, 1);
            total.findings = add_u(total.findings, p.findings);
            total.savings += p.savings;
            if (p.savings > 0) total.positive_scan_runs = add_u(total.positive_scan_runs, 1);
        }

        auto& d = days[day];
        d.scan_runs = add_u(d.scan_runs, 1);
        d.findings = add_u(d.findings, count);
        d.savings += savings;
        if (positive) d.positive_scan_runs = add_u(d.positive_scan_runs, 1);
        d.checks.add(checks);
    }

    card.positive_scan_rate_pct = pct(card.positive_scan_runs, card.scan_runs);
    card.identified_savings = round2(total_savings);
    card.estimated_co2e_kg_monthly = co2e(total_savings);
    // The averages keep their default values when no run falls in the window.
    if (card.scan_runs > 0) {
        card.avg_savings_per_scan = round2(total_savings / static_cast<double>(card.scan_runs));
        card.avg_findings_per_scan =
            round2(static_cast<double>(card.findings) / static_cast<double>(card.scan_runs));
    }
    card.active_accounts = accounts.size();
    card.active_providers = providers.size();
    card.scan_checks_attempted = total_checks.attempted;
    card.scan_checks_succeeded = total_checks.succeeded;
    card.scan_checks_failed = total_checks.failed;
    card.scan_check_success_rate_pct = pct(total_checks.succeeded, total_checks.attempted);

    for (const auto& r : lifecycle) {
        ++card.lifecycle_total;
        // Only "closed" counts as closed; every other status, including "verified", counts as
        // open.
        if (r.status == "closed") {
            ++card.lifecycle_closed;
            continue;
        }
        ++card.lifecycle_open;
        if (r.status == "assigned") ++card.lifecycle_assigned;
        if (r.status == "in_progress") ++card.lifecycle_in_progress;
        if (r.status == "verified") ++card.lifecycle_verified;
        // Overdue means a due time strictly before now, checked only for open records.
        if (r.due_at && *r.due_at < now) ++card.overdue_open;
        if (r.reopen_reason && !text::trim_view(*r.reopen_reason).empty()) ++card.reopened_open;
    }
    card.closure_rate_pct = pct(card.lifecycle_closed, card.lifecycle_total);
    // Overdue and reopened rates are shares of open records, not of all records.
    card.overdue_rate_pct = pct(card.overdue_open, card.lifecycle_open);
    card.reopened_rate_pct = pct(card.reopened_open, card.lifecycle_open);

    GovernanceStatsResponse out;
    out.generated_at = now;
    out.window_days = window;
    out.window_start_ts = start;
    // The end stamp is today's midnight, not the current time.
    out.window_end_ts = today;
    out.scorecard = card;

    for (const auto& [day, d] : days) {
        out.daily.push_back({day, day_text(day, "%m-%d"), day_text(day, "%Y-%m-%d"), d.scan_runs,
                             d.positive_scan_runs, d.findings, round2(d.savings), co2e(d.savings),
                             d.checks.attempted, d.checks.succeeded, d.checks.failed,
                             pct(d.checks.succeeded, d.checks.attempted)});
    }

    for (const auto& [label, p] : providers)
        out.providers.push_back({label, p.scan_runs, p.findings, round2(p.savings), co2e(p.savings),
                                 p.positive_scan_runs});
    // Providers sort by rounded savings descending, then findings descending, then name ascending.
    std::stable_sort(out.providers.begin(), out.providers.end(), [](const auto& a, const auto& b) {
        if (a.savings != b.savings) return a.savings > b.savings;
        if (a.findings != b.findings) return a.findings > b.findings;
        return a.provider < b.provider;
    });

    // An account's share is its runs over all in-window runs, e.g. 3 of 12 gives 25.0.
    for (const auto& [label, runs] : accounts) out.accounts.push_back({label, runs, pct(runs, card.scan_runs)});
    std::stable_sort(out.accounts.begin(), out.accounts.end(), [](const auto& a, const auto& b) {
        if (a.scan_runs != b.scan_runs) return a.scan_runs > b.scan_runs;
        return a.account < b.account;
    });

    out.error_taxonomy.taxonomy_version = std::string(governance_helpers::kTaxonomyVersion);
    out.error_taxonomy.total_failed_checks = total_checks.failed;
    for (const auto& c : governance_helpers::kErrorCategories) {
        // Each category's share is taken of the total failed checks; with zero failures every
        // share is 0.
        const std::int64_t n = std::max<std::int64_t>(failed_by_key[std::string(c.key)], 0);
        out.error_taxonomy.categories.push_back(
            {std::string(c.key), std::string(c.label), n, pct(n, total_checks.failed)});
    }
    return out;
}

}  // namespace ovt

namespace ovt::governance_helpers {

std::vector<db::ScanHistoryItem> generate_demo_governance_history(std::optional<std::int64_t> window_days,
                                                                   std::int64_t now,
                                                                   const std::vector<models::WastedResource>& demo_findings) {
    static const std::array<const char*, 5> kAccounts{"aws-prod-main", "aws-shared-services", "azure-finance",
                                                      "gcp-analytics", "do-edge"};
    const std::int64_t window = clamp_governance_window(window_days);
    // A day number, not seconds, one day before the window's first day; row f lands on day
    // day_zero + f + 1, so the rows cover the window's days through today.
    const std::int64_t day_zero = floor_day(now) / kDay - window;
    std::vector<db::ScanHistoryItem> rows;
    std::int64_t next_id = 1;
    for (std::int64_t f = 0; f < window; ++f) {
        // Two scans on f = 0 and every eleventh day after, none on other multiples of 5, one
        // otherwise: f = 5 gives 0, f = 55 gives 2.
        const int scans = f % 11 == 0 ? 2 : (f % 5 == 0 ? 0 : 1);
        for (int h = 0; h < scans; ++h) {
            // k differs for every row and seeds all the variations below.
            const std::int64_t k = 7 * f + h;
            std::vector<models::WastedResource> findings = demo_findings;
            for (std::size_t j = 0; j < findings.size(); ++j) {
                // step runs from -3 to 3, so factor spans 0.80 to 1.04 and the clamp never binds;
                // k = 0, j = 0 gives step -3 and factor 0.80.
                const auto step = static_cast<double>((k + 3 * static_cast<std::int64_t>(j)) % 7 - 3);
                const double factor = std::clamp(0.92 + 0.04 * step, 0.7, 1.2);
                findings[j].estimated_monthly_cost = round2(std::max(findings[j].estimated_monthly_cost * factor, 0.0));
            }
            // Keeps the first k % 6 + 6 findings (6 to 11), or all of them when there are fewer.
            findings.resize(std::min<std::size_t>(findings.size(), static_cast<std::size_t>(k % 6 + 6)));
            double total = 0.0;
            for (const auto& x : findings) total += x.estimated_monthly_cost;

            nlohmann::json accounts = nlohmann::json::array();
            // Two to four accounts taken consecutively from the list, starting at k % 5 and
            // wrapping, all distinct because fewer than five are taken.
            for (std::int64_t i = 0; i < k % 3 + 2; ++i) accounts.push_back(kAccounts[static_cast<std::size_t>((k + i) % 5)]);
            std::int64_t failed = 0;
            nlohmann::json buckets = nlohmann::json::object();
            // The first matching divisor wins, so k = 45 gets three failures; the bucket counts
            // always equal failed, so the aggregation adds no "unknown" remainder.
            if (k % 9 == 0) {
                failed = 3;
                buckets = {{"auth", 1}, {"network", 1}, {"timeout", 1}};
            } else if (k % 5 == 0) {
                failed = 2;
                buckets = {{"auth", 1}, {"network", 1}};
            } else if (k % 4 == 0) {
                failed = 1;
                buckets = {{"auth", 1}};
            }
            // At least 16 attempts, so succeeded stays positive with at most 3 failures.
            const std::int64_t attempted = k % 7 + 16;
            nlohmann::json meta = {
                {"scanned_accounts", std::move(accounts)},
                {"duration_ms", (k % 8) * 1'800 + 18'000},
                {"scan_checks_attempted", attempted},
                {"scan_checks_succeeded", attempted - failed},
                {"scan_checks_failed", failed},
                {"scan_error_taxonomy_version", kTaxonomyVersion},
                {"scan_error_buckets", std::move(buckets)},
            };

            db::ScanHistoryItem row;
            row.id = next_id++;
            // 118'800 seconds is one day plus nine hours, so row f lands on day day_zero + f + 1
            // at 09:00 UTC, and a second scan lands an hour later.
            row.scanned_at = (day_zero + f) * kDay + 118'800 + 3'600 * h;
            row.total_waste = round2(total);
            row.resource_count = static_cast<std::int64_t>(findings.size());
            row.status = "success";
            row.results_json = json::write_text(findings);
            row.scan_meta = json::dump_compact(meta);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

}  // namespace ovt::governance_helpers
