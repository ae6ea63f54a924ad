/*
 * Turns a finished scan's state into its stored record and its announcements. finish_scan drives
 * the success path. It builds metadata from the account keys, counters and error buckets, then
 * saves history and current findings through store_scan_record. After that it writes the audit
 * row, calls the notifier, starts the post-scan task, reports telemetry and sends the closing
 * progress event.
 */
#include "scan/record.hpp"

#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "governance/taxonomy.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "model/wire/answers.hpp"
#include "scan/hooks.hpp"
#include "scan/run_state.hpp"
#include "scan/scan_runtime.hpp"
#include "store/findings.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// The sum of the findings' monthly cost estimates; 0 when there are none.
double sum_costs(const std::vector<models::WastedResource>& findings) {
    double total = 0.0;
    for (const auto& f : findings) total += f.estimated_monthly_cost;
    return total;
}

}  // namespace

// Walks the same sequence as scan_account_labels, so the key and the label at one index name the
// same account.
std::vector<std::string> scan_account_keys(const ScanRunState& state) {
    std::vector<std::string> keys;
    for (const auto& name : state.aws_profile_names) keys.push_back(fmt::format("{}{}", scan_runtime::kAwsLocalPrefix, name));
    for (const auto& account : state.cloud_accounts) keys.push_back(account.id);
    if (state.request.include_kubernetes) keys.emplace_back("kubernetes:local");
    if (state.request.include_ai_runtime) keys.emplace_back("ai-runtime:local");
    return keys;
}

namespace {

void send_completion_telemetry(const ScanRunState& state, const std::vector<models::WastedResource>& findings,
                               double total_savings) {
    std::set<std::string> providers;
    // The set lists each provider once, sorted.
    for (const auto& f : findings) providers.insert(f.provider);
    scan::report_telemetry(state.pool, "app_scan_complete",
                           nlohmann::json{{"providers", providers}, {"savings", total_savings}, {"count", findings.size()}});
    // Counts the stored accounts plus one when a single AWS profile was requested, not the local
    // profiles scanned: 2 stored accounts with a requested profile give 3.
    const std::uint64_t provider_count = state.cloud_accounts.size() + (state.request.aws_profile ? 1 : 0);
    scan::report_telemetry(state.pool, "app_scan_performance",
                           nlohmann::json{{"duration_ms", state.elapsed_ms()},
                                          {"provider_count", provider_count},
                                          {"resource_count", findings.size()},
                                          {"selected_subset", state.request.selected_accounts.has_value()}});
}

}  // namespace

void drop_handled_findings(ScanRunState& state) {
    auto handled = db::get_handled_resources(state.pool);
    if (!handled || handled->empty()) return;
    // Each finding costs one set lookup; erase_if removes matches in place and keeps the rest in
    // their order.
    const std::set<std::string, std::less<>> ids(handled->begin(), handled->end());
    std::erase_if(state.findings, [&](const models::WastedResource& f) { return ids.contains(f.id); });
}

std::vector<std::string> scan_account_labels(const ScanRunState& state) {
    std::vector<std::string> labels;
    for (const auto& name : state.aws_profile_names) labels.push_back(fmt::format("AWS ({})", name));
    for (const auto& account : state.cloud_accounts)
        labels.push_back(fmt::format("{} ({})", text::ascii_upper(account.provider), account.name));
    if (state.request.include_kubernetes) {
        // A missing or all-blank context is shown as "active context".
        std::string context = state.request.kube_context ? text::trim(*state.request.kube_context) : std::string();
        labels.push_back(fmt::format("Kubernetes ({})", context.empty() ? "active context" : context));
    }
    if (state.request.include_ai_runtime) labels.emplace_back("AI Runtime (local GPU)");
    return labels;
}

nlohmann::json scan_error_buckets(const ScanRunState& state) {
    std::map<std::string, std::uint64_t> counts;
    std::uint64_t counted = 0;
    for (const std::string& entry : state.precheck_failures) {
        // An entry is read as "account: error" and only the trimmed text after the first colon is
        // classified, so "prod: request timed out" counts under "timeout". An entry with no colon
        // is classified whole.
        const auto colon = entry.find(':');
        std::string_view error = entry;
        std::string tail;
        if (colon != std::string::npos) {
            tail = text::trim(std::string_view(entry).substr(colon + 1));
            error = tail;
        }
        ++counts[governance_helpers::classify_error_text_category(error)];
        ++counted;
    }
    // Failed checks beyond the pre-check entries go to "unknown": 5 failed with 2 entries adds 3.
    // The guard keeps the unsigned subtraction from wrapping when entries outnumber failures.
    if (state.counters.failed > counted) counts["unknown"] += state.counters.failed - counted;
    nlohmann::json buckets = nlohmann::json::object();
    // std::map yields the categories in sorted key order.
    for (const auto& [key, n] : counts) buckets[key] = n;
    return buckets;
}

nlohmann::json build_scan_meta(const ScanRunState& state) {
    const ScanRequest& r = state.request;
    nlohmann::json attribution = nlohmann::json::object();
    for (const auto& [key, value] : state.attribution) attribution[key] = json::write_sorted_value(value);
    nlohmann::json meta = nlohmann::json::object();
    meta["ai_runtime"] = {{"included", r.include_ai_runtime}, {"probe", "nvidia-smi"}};
    meta["duration_ms"] = state.elapsed_ms();
    // An unset context, and the kubeconfig path when the cluster stage was not requested, are
    // stored as JSON null, so the keys are always present.
    meta["kubernetes"] = {{"context", r.kube_context ? nlohmann::json(*r.kube_context) : nlohmann::json(nullptr)},
                          {"included", r.include_kubernetes},
                          {"kubeconfig_path", r.include_kubernetes ? nlohmann::json(state.kubeconfig_path)
                                                                   : nlohmann::json(nullptr)}};
    meta["resource_attribution"] = std::move(attribution);
    meta["scan_checks_attempted"] = state.counters.attempted;
    meta["scan_checks_failed"] = state.counters.failed;
    meta["scan_checks_succeeded"] = state.counters.succeeded;
    meta["scan_error_buckets"] = scan_error_buckets(state);
    meta["scan_error_taxonomy_version"] = "v1";
    meta["scanned_accounts"] = scan_account_keys(state);
    return meta;
}

std::vector<models::WastedResource> unique_by_id(const std::vector<models::WastedResource>& findings,
                                                 std::size_t& dropped) {
    std::vector<models::WastedResource> unique;
    // The set holds views into the findings' own ids, valid because findings outlives this call.
    // Ids a, b, a give a, b with dropped = 1.
    std::set<std::string_view> seen;
    dropped = 0;
    for (const auto& f : findings) {
        if (seen.insert(f.id).second)
            unique.push_back(f);
        else
            ++dropped;
    }
    return unique;
}

Result<std::int64_t> store_scan_record(const db::Pool& pool, const std::vector<models::WastedResource>& findings,
                                       double total_waste, const nlohmann::json& scan_meta) {
    std::size_t dropped = 0;
    const std::vector<models::WastedResource> current = unique_by_id(findings, dropped);
    if (dropped > 0)
        log::log_startup_event(fmt::format("scan results share ids: dropped={} from the current findings", dropped));

    // The history row is given every finding, duplicates included, while the current set gets only
    // the de-duplicated list.
    auto history_id = db::save_scan_record(pool, findings, total_waste, scan_meta, current);
    if (!history_id) return fail(history_id.error());
    return *history_id;
}

Result<std::vector<models::WastedResource>> finish_scan(ScanRunState& state) {
    const nlohmann::json meta = build_scan_meta(state);
    const double total_waste = sum_costs(state.findings);
    auto history_id = store_scan_record(state.pool, state.findings, total_waste, meta);
    if (!history_id) return fail(history_id.error());
    // History id 42 gives "scan-history-42", which reaches the notifier as scan_id.
    const std::string scan_id = fmt::format("scan-history-{}", *history_id);

    // Computed from the same findings as total_waste, so the stored total and the announced
    // savings agree.
    const double total_savings = sum_costs(state.findings);
    (void)db::record_audit_log(state.pool, "SCAN", "System",
                               fmt::format("Scan completed. Found {} items, ${:.2f} potential savings.",
                                           state.findings.size(), total_savings));
    log::log_startup_event(fmt::format(
        "scan completed: findings={} total_savings={:.2f} attempted_checks={} succeeded_checks={} failed_checks={}",
        state.findings.size(), total_savings, state.counters.attempted, state.counters.succeeded,
        state.counters.failed));

    // The notifier gets a copy of the findings and runs before this function returns.
    if (auto notify = scan::scan_notifier()) {
        try {
            notify(state.pool, scan::ScanNotification{state.findings, total_savings, state.counters.attempted,
                                                      state.counters.succeeded, state.counters.failed, scan_id,
                                                      scan_account_keys(state)});
        } catch (...) {
            // The notification stage never fails the scan.
        }
    }

    if (auto collect = scan::post_scan_metrics()) {
        // The task captures the hook and a copy of the database path because it runs after state
        // is gone. It ignores its stop token, and its failure only reaches standard error.
        scan::spawn_background([collect, db_path = state.app.db_path](std::stop_token) {
            if (auto done = collect(db_path); !done)
                std::fputs(fmt::format("Post-scan monitor collection failed: {}\n", done.error()).c_str(), stderr);
        });
    }

    send_completion_telemetry(state, state.findings, total_savings);
    // The closing event goes out last, after every store and hook step.
    state.progress.emit_complete("Scan complete. Preparing results...");
    // Moving out empties state.findings, so every use of them must come before this line.
    return std::move(state.findings);
}

}  // namespace ovt
