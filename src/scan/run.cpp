/*
 * Runs one scan from opening the database to its outcome. run_scan opens the pool and either takes
 * the demo shortcut or builds a ScanRunState that set_up fills. It then runs the cluster, GPU,
 * local AWS and stored-account stages in that order and drops handled findings. Three failure
 * rules follow before the state goes to finish_scan. A failed scan logs, writes a "SCAN" audit row
 * and returns an error without saving findings.
 */
#include "scan/run.hpp"

#include <set>

#include <fmt/format.h>

#include "aws/profiles.hpp"
#include "log/log.hpp"
#include "proxy/proxy_runtime.hpp"
#include "scan/hooks.hpp"
#include "scan/record.hpp"
#include "scan/run_state.hpp"
#include "scan/scan_runtime.hpp"
#include "store/accounts.hpp"
#include "store/findings.hpp"
#include "store/init.hpp"
#include "store/policies.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// Demo mode skips set-up, the stages and the outcome rules: the hook's findings are saved as the
// current results and returned.
Result<std::vector<models::WastedResource>> run_demo(const db::Pool& pool) {
    std::vector<models::WastedResource> findings = scan::demo_findings()();
    if (auto saved = db::save_scan_results(pool, findings); !saved) return fail(saved.error());
    return findings;
}

// The profile names in order, each once.
std::vector<std::string> distinct(std::vector<std::string> names) {
    std::set<std::string> seen;
    // Keeps the first occurrence, so a, b, a becomes a, b.
    std::erase_if(names, [&](const std::string& n) { return !seen.insert(n).second; });
    return names;
}

// Loads everything the stages read before any of them runs. A policy, profile or account list that
// fails to load leaves its part empty instead of failing the scan.
void set_up(ScanRunState& state) {
    state.settings = read_scan_settings(state.pool);
    if (auto policies = db::list_policies(state.pool)) {
        for (auto& p : *policies)
            if (p.is_active) state.active_policies.push_back(std::move(p));
    }
    state.aws_profile_names = distinct(
        scan_runtime::resolve_aws_profiles_to_scan(state.request.selected_accounts, state.request.aws_profile));
    if (auto profiles = aws_utils::list_profiles()) {
        // try_emplace keeps the first profile of a repeated name.
        for (auto& p : *profiles) state.local_aws_profiles.try_emplace(p.name, std::move(p));
    }
    if (auto accounts = db::list_cloud_profiles(state.pool))
        state.cloud_accounts =
            scan_runtime::filter_cloud_profiles_by_selection(std::move(*accounts), state.request.selected_accounts);
    state.proxy_assignments = proxy_runtime::load_account_proxy_assignments(state.pool);

    for (const auto& name : state.aws_profile_names) {
        std::string key = fmt::format("{}{}", scan_runtime::kAwsLocalPrefix, name);
        // Rules are keyed by the same prefixed name scan_account_keys uses, so an account's rules
        // and its key match.
        RuleSet rules = load_account_enabled_rules(state.pool, key);
        state.account_rules.insert_or_assign(std::move(key), std::move(rules));
    }
    for (const auto& account : state.cloud_accounts)
        state.account_rules.insert_or_assign(account.id, load_account_enabled_rules(state.pool, account.id));

    // The longest of the api_timeout setting and any account's own timeout; here it only feeds the
    // start log line.
    std::uint64_t timeout_secs = state.settings.api_timeout_secs;
    for (const auto& account : state.cloud_accounts)
        if (account.timeout_seconds)
            timeout_secs = std::max(timeout_secs, static_cast<std::uint64_t>(*account.timeout_seconds));

    std::uint64_t steps = 0;
    for (const auto& name : state.aws_profile_names)
        steps += estimate_rule_step_count("aws", state.rules_of(fmt::format("{}{}", scan_runtime::kAwsLocalPrefix, name))) + 2;
    for (const auto& account : state.cloud_accounts)
        steps += estimate_rule_step_count(account.provider, state.rules_of(account.id)) + 2;
    const std::uint64_t accounts_total = state.aws_profile_names.size() + state.cloud_accounts.size();
    // The estimate is at least 2 per account and at least 2 overall. A profile estimated at 3
    // steps and an account at 4 give (3+2)+(4+2) = 11; with no accounts, steps is 0 and the floor
    // gives 2.
    const std::uint64_t estimated_steps = std::max<std::uint64_t>(steps, 2 * std::max<std::uint64_t>(accounts_total, 1));
    // Replaces the state's emitter, so the counter starts at zero against the estimated total.
    state.progress = ScanProgressEmitter(state.app.events, estimated_steps);

    log::log_startup_event(fmt::format(
        "scan started: accounts_total={} aws_local={} cloud_profiles={} estimated_steps={} timeout_secs={}",
        accounts_total, state.aws_profile_names.size(), state.cloud_accounts.size(), estimated_steps, timeout_secs));
}

// The credential-failure sentence is appended only when there is a pre-check summary.
std::string no_data_text(const CheckCounters& c, const std::optional<std::string>& prechecks) {
    return fmt::format(
        "No cloud data was collected due to connectivity or account configuration issues. Please verify "
        "credentials/network and try again. Attempted checks: {}, failed checks: {}.{}",
        c.attempted, c.failed, prechecks ? fmt::format(" Credential validation failures: {}.", *prechecks) : "");
}

std::string joined_or_none(const std::vector<std::string>& labels) {
    return labels.empty() ? std::string("none") : text::join(labels, ", ");
}

}  // namespace

Result<std::vector<models::WastedResource>> run_scan(const ScanApp& app, const ScanRequest& request) {
    auto pool = db::init_db(app.db_path);
    if (!pool) return fail(pool.error());
    if (request.demo_mode) return run_demo(*pool);

    ScanRunState state(app, request, std::move(*pool));
    // Taken before set_up, so elapsed_ms includes loading settings, rules and accounts.
    state.started_at = std::chrono::steady_clock::now();
    set_up(state);

    if (request.include_kubernetes) run_kubernetes_stage(state);
    if (request.include_ai_runtime) run_ai_runtime_stage(state);
    run_local_aws_profiles(state);
    run_stored_accounts(state);

    // Handled findings are removed before any outcome rule or save.
    drop_handled_findings(state);
    const std::vector<std::string> labels = scan_account_labels(state);
    const std::string accounts = joined_or_none(labels);
    const std::optional<std::string> prechecks =
        scan_runtime::summarize_credential_precheck_failures(state.precheck_failures);
    const CheckCounters& c = state.counters;

    // The rules are checked in this order and each returns before finish_scan, so a failed scan
    // stores no findings; only the audit row and the log line record it.
    if (c.attempted == 0) {
        log::log_startup_event(fmt::format("scan aborted: attempted=0 accounts=[{}]", accounts));
        (void)db::record_audit_log(
            state.pool, "SCAN", "System",
            fmt::format("Scan failed before execution. attempted=0 succeeded=0 failed=0 accounts=[{}]", accounts));
        return fail("No active checks were executed for the selected accounts. Please enable rules and verify account "
                    "configuration.");
    }
    // Some checks ran but none succeeded: the error gives the attempted and failed counts and any
    // credential pre-check failures.
    if (c.succeeded == 0) {
        const std::string summary = prechecks.value_or("none");
        log::log_startup_event(fmt::format("scan failed: attempted={} failed={} credential_failures=[{}] accounts=[{}]",
                                           c.attempted, c.failed, summary, accounts));
        (void)db::record_audit_log(state.pool, "SCAN", "System",
                                   fmt::format("Scan failed: zero successful checks. attempted={} succeeded=0 "
                                               "failed={} credential_failures=[{}] accounts=[{}]",
                                               c.attempted, c.failed, summary, accounts));
        return fail(no_data_text(c, prechecks));
    }
    // Checks succeeded somewhere, yet no selected account finished its scan and at least one
    // failed.
    if (state.accounts_failed > 0 && state.accounts_scanned == 0) {
        // Every selected account failed: the previous findings stay.
        const std::string summary = prechecks.value_or("none");
        log::log_startup_event(fmt::format(
            "scan failed: every account failed attempted={} succeeded={} failed={} credential_failures=[{}] "
            "accounts=[{}]",
            c.attempted, c.succeeded, c.failed, summary, accounts));
        (void)db::record_audit_log(state.pool, "SCAN", "System",
                                   fmt::format("Scan failed: every selected account failed. attempted={} "
                                               "succeeded={} failed={} credential_failures=[{}] accounts=[{}]",
                                               c.attempted, c.succeeded, c.failed, summary, accounts));
        return fail(no_data_text(c, prechecks));
    }
    // Reached only when at least one check succeeded and not every account failed.
    return finish_scan(state);
}

// Packs the loose arguments into a ScanRequest in field order and runs the same scan.
Result<std::vector<models::WastedResource>> run_scan(const ScanApp& app, std::optional<std::string> aws_profile,
                                                     std::optional<std::string> aws_region,
                                                     std::optional<std::vector<std::string>> selected_accounts,
                                                     bool demo_mode, bool include_kubernetes,
                                                     std::optional<std::string> kubeconfig_path,
                                                     std::optional<std::string> kube_context, bool include_ai_runtime) {
    return run_scan(app, ScanRequest{std::move(aws_profile), std::move(aws_region), std::move(selected_accounts),
                                     demo_mode, include_kubernetes, std::move(kubeconfig_path),
                                     std::move(kube_context), include_ai_runtime});
}

}  // namespace ovt
