/*
 * Scans each stored cloud account in turn. For each account it resolves thresholds and rules,
 * looks up the provider's scanner, validates the stored credentials on a background thread within
 * a time limit, and then runs the scanner through a StoredAccountSession while a proxy environment
 * guard is alive. The session gates each check by rule id, feeds its outcome into the shared
 * findings and counters of ScanRunState, and reports failures with the account's provider, name
 * and proxy route. The connection tester used for validation is process-wide and can be swapped
 * with set_connection_tester under a mutex.
 */
#include <algorithm>
#include <limits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/provider_labels.hpp"
#include "proxy/connection_test.hpp"
#include "proxy/proxy_helpers.hpp"
#include "proxy/proxy_runtime.hpp"
#include "scan/hooks.hpp"
#include "scan/provider_registry.hpp"
#include "scan/run_state.hpp"
#include "scan/scan_runtime.hpp"

namespace ovt::scan {

namespace {

// The process-wide connection tester. The mutex guards every read in connection_tester and every
// write in set_connection_tester.
struct Registry {
    std::mutex mutex;
    ConnectionTester tester;
};

// The scan's side of one stored account.
class StoredAccountSession final : public StoredAccountScan {
public:
    // The session holds references to the run state and the account, so it must not outlive them.
    // Here it lives only inside the proxy block of scan_stored_account.
    StoredAccountSession(ScanRunState& state, const db::CloudProfile& account, models::ScanPolicy thresholds,
                         RuleSet rules, std::string proxy_mode, std::string proxy_url);

    const db::CloudProfile& account() const override { return account_; }
    const models::ScanPolicy& thresholds() const override { return thresholds_; }
    const RuleSet& rules() const override { return rules_; }
    const std::string& proxy_mode() const override { return proxy_mode_; }
    const std::string& proxy_url() const override { return proxy_url_; }
    const std::vector<models::Policy>& active_policies() const override;
    bool enabled(std::string_view rule_id) const override { return rule_enabled(rules_, rule_id); }
    void check(std::string_view rule_id, std::string_view progress_text,
               const std::function<CheckOutcome()>& work) override;
    void labelled_check(std::string_view rule_id, std::string_view progress_text, std::string_view res_type,
                        std::string_view api, const std::function<CheckOutcome()>& work) override;
    void announce(std::string_view progress_text) override;
    CheckCounters& counters() override;
    std::vector<models::WastedResource>& findings() override;
    void record_failure(std::string_view error, std::string_view res_type, std::string_view api) override;

private:
    ScanRunState& state_;
    const db::CloudProfile& account_;
    models::ScanPolicy thresholds_;
    RuleSet rules_;
    std::string proxy_mode_;
    std::string proxy_url_;
};

// The provider's entry; "aws" is built in unless something else holds the key.
std::optional<ProviderScan> provider_scan(std::string_view provider_key) {
    // call_once makes the built-in "aws" registration happen on the first lookup only. It is
    // skipped when an "aws" entry already exists, so a registration made earlier wins.
    static std::once_flag aws_once;
    std::call_once(aws_once, [] {
        if (!find_provider_scan("aws")) register_provider_scan("aws", &scan_stored_aws_account);
    });
    return find_provider_scan(provider_key);
}

Registry& registry() {
    static Registry r;
    return r;
}

// The default tester. The stop token is passed through so that a validation which timed out can
// ask the test to stop.
Result<std::string> program_connection_test(const ConnectionTestArgs& args, std::stop_token stop) {
    ConnectionTestContext context;
    context.db_path = args.db_path;
    context.report_telemetry = [](const db::Pool& pool, std::string_view event, const nlohmann::json& meta) {
        report_telemetry(pool, event, meta);
    };
    context.stop = std::move(stop);
    return test_connection(context, args.provider, args.credentials, args.region, true, args.proxy_choice);
}

ConnectionTester connection_tester() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // An empty tester falls back to the default. A copy is returned, so the lock is released
    // before any test runs.
    return r.tester ? r.tester : ConnectionTester(&program_connection_test);
}

// A check that throws counts as a failed check.
CheckOutcome run_guarded(const std::function<CheckOutcome()>& work) {
    // Catching everything here keeps one throwing check from ending the provider's scanner and the
    // rest of the scan.
    try {
        return work();
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("the check failed unexpectedly");
    }
}

void scan_stored_account(ScanRunState& state, const db::CloudProfile& account) {
    // The start index marks where this account's findings begin, for attribution once the scanner
    // returns.
    const std::size_t start = state.findings.size();
    const std::string label = provider_label(account.provider);
    const std::string display_name = fmt::format("{} ({})", label, account.name);

    state.progress.emit_progress(fmt::format("Scanning {} account '{}'...", account.provider, account.name));
    const models::ScanPolicy thresholds = resolve_provider_scan_policy(
        state.settings.global_policy, state.settings.provider_policies, account.provider, account.policy_custom);
    // The rule set is copied here because the session takes ownership of it.
    RuleSet rules = state.rules_of(account.id);

    // A provider without a scanner (or an id the program does not know) is a
    // failed check, never a clean account.
    const std::optional<ProviderScan> scan = provider_scan(account.provider);
    if (!scan) {
        // A missing scanner counts as both an attempted and a failed check, so the account cannot
        // look clean.
        ++state.counters.attempted;
        ++state.counters.failed;
        const std::string error = provider_not_available_text(account.provider);
        scan_runtime::push_credential_precheck_failure(state.precheck_failures, display_name, error);
        log::log_startup_event(fmt::format("scan account skipped: provider={} account={} error=\"{}\"",
                                           account.provider, account.name, error));
        state.progress.emit_progress(fmt::format("{} {}: {}", label, account.name, error));
        state.account_done(true);
        return;
    }

    state.progress.emit_progress(fmt::format("{} {}: Validating credentials...", label, account.name));
    // This one attempt covers both credential paths below. It ends as failed on unreadable secrets
    // or failed validation, and as succeeded otherwise.
    ++state.counters.attempted;
    if (account.secret_error) {
        // Its stored credentials cannot be opened: a failed check, and the scan goes on.
        ++state.counters.failed;
        scan_runtime::push_credential_precheck_failure(
            state.precheck_failures, display_name,
            fmt::format("Stored credentials cannot be opened: {}", *account.secret_error));
        state.progress.emit_progress(
            fmt::format("{} {}: Stored credentials cannot be opened. Skipping account.", label, account.name));
        state.account_done(true);
        return;
    }
    // For example, an account timeout of 60 gives 45. With no account timeout and api_timeout 10,
    // the limit is 10. An account timeout of 2 gives 5.
    const std::int64_t limit = validation_timeout_secs(account.timeout_seconds, state.settings.api_timeout_secs);
    ConnectionTestArgs args;
    args.db_path = state.app.db_path;
    args.provider = account.provider;
    args.credentials = account.credentials;
    // Only AWS accounts get a region hint, which is taken from their own credentials.
    if (account.provider == "aws") args.region = proxy_helpers::extract_aws_region_hint(account.credentials);
    args.proxy_choice = account.proxy_profile_id;

    // The call blocks this scan for at most `limit` seconds, even if the tester keeps running.
    Validation validation = validate_within(args, std::chrono::seconds(limit));
    if (!validation.outcome) {
        ++state.counters.failed;
        const std::string& error = validation.outcome.error();
        scan_runtime::push_credential_precheck_failure(state.precheck_failures, display_name, error);
        // A timeout message goes out as is. Other errors are compacted first, as the pre-check
        // list also compacts them.
        report_telemetry(state.pool, "app_scan_auth_error",
                         nlohmann::json{{"provider", account.provider},
                                        {"account", account.name},
                                        {"error", validation.timed_out ? error : scan_runtime::compact_scan_error(error)}});
        state.progress.emit_progress(fmt::format("{} {}: Credential validation {}. Skipping account.", label,
                                                 account.name, validation.timed_out ? "timed out" : "failed"));
        state.account_done(true);
        return;
    }
    ++state.counters.succeeded;
    // The snapshot is taken after the validation success, so account_checks_done judges only the
    // scanner's checks. For example, with attempted 10 and succeeded 4 beforehand, three failed
    // checks end at 13 and 4, which marks the account failed. No checks at all marks it scanned.
    const CheckCounters before_checks = state.counters;

    proxy_runtime::ResolvedProxy route = proxy_runtime::resolve_proxy_runtime(state.pool, account.proxy_profile_id);
    // A custom proxy URL is normalised before it is put in the environment and before the session
    // stores it for failure reports.
    if (route.mode == "custom") route.url = proxy_runtime::normalize_custom_proxy_url(route.url);
    {
        // The guard lives until the block closes, so the scanner and the attribution run under
        // this account's proxy settings.
        proxy_runtime::ProxyEnvGuard guard = proxy_runtime::apply_proxy_env_with_guard(route.mode, route.url);
        StoredAccountSession session(state, account, thresholds, std::move(rules), route.mode, route.url);
        (*scan)(session);
        // Attribution runs inside the block, before the session and the guard are destroyed.
        attribute_results_for_account(state.findings, start, account.id, display_name, state.attribution);
    }
    state.account_checks_done(before_checks);
}

StoredAccountSession::StoredAccountSession(ScanRunState& state, const db::CloudProfile& account,
                                           models::ScanPolicy thresholds, RuleSet rules, std::string proxy_mode,
                                           std::string proxy_url)
    : state_(state),
      account_(account),
      thresholds_(thresholds),
      rules_(std::move(rules)),
      proxy_mode_(std::move(proxy_mode)),
      proxy_url_(std::move(proxy_url)) {}

const std::vector<models::Policy>& StoredAccountSession::active_policies() const { return state_.active_policies; }

void StoredAccountSession::announce(std::string_view progress_text) {
    // Empty text emits nothing. Otherwise the first "{}" is filled with the account name.
    if (!progress_text.empty()) state_.progress.emit_progress(fill_progress_text(progress_text, account_.name));
}

CheckCounters& StoredAccountSession::counters() { return state_.counters; }

std::vector<models::WastedResource>& StoredAccountSession::findings() { return state_.findings; }

void StoredAccountSession::record_failure(std::string_view error, std::string_view res_type, std::string_view api) {
    record_scan_rule_failure(error, account_.provider, account_.name, res_type, api, proxy_mode_, proxy_url_,
                             state_.pool);
}

void StoredAccountSession::check(std::string_view rule_id, std::string_view progress_text,
                              const std::function<CheckOutcome()>& work) {
    // A disabled rule emits no progress and leaves the counters untouched.
    if (!enabled(rule_id)) return;
    announce(progress_text);
    collect_scan_result(run_guarded(work), state_.findings, state_.counters);
}

void StoredAccountSession::labelled_check(std::string_view rule_id, std::string_view progress_text,
                                       std::string_view res_type, std::string_view api,
                                       const std::function<CheckOutcome()>& work) {
    if (!enabled(rule_id)) return;
    announce(progress_text);
    // The detailed variant also passes the provider, account name, resource type, API, proxy route
    // and pool, so a failure can be reported with that context.
    collect_scan_result_detailed(run_guarded(work), state_.findings, state_.counters, account_.provider, account_.name, res_type,
                                 api, proxy_mode_, proxy_url_, state_.pool);
}

}  // namespace

Validation validate_within(const ConnectionTestArgs& args, std::chrono::seconds limit) {
    // Pending is shared with the background task, so it stays valid when this function returns on
    // timeout while the test is still running.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<std::string>> outcome;
    };
    auto pending = std::make_shared<Pending>();
    // The tester and args are captured by value, so the task keeps no reference to the caller's
    // data after a timeout.
    std::stop_source stop = spawn_background([tester = connection_tester(), args, pending](std::stop_token token) {
        // This default outcome stands when the tester throws something that is not a
        // std::exception.
        Result<std::string> outcome = fail("connection test failed");
        try {
            outcome = tester(args, token);
        } catch (const std::exception& e) {
            outcome = fail(e.what());
        } catch (...) {
        }
        std::lock_guard lock(pending->mutex);
        pending->outcome = std::move(outcome);
        pending->done.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    // The predicate copes with spurious wakeups and with an outcome set before the wait begins. On
    // timeout a stop is requested, any later outcome is discarded, and the caller gets, for
    // example, "Credential validation timed out after 45s".
    if (!pending->done.wait_for(lock, limit, [&] { return pending->outcome.has_value(); })) {
        stop.request_stop();
        return {true, fail(fmt::format("Credential validation timed out after {}s", limit.count()))};
    }
    return {false, std::move(*pending->outcome)};
}

// Passing an empty tester restores the default program_connection_test.
void set_connection_tester(ConnectionTester tester) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.tester = std::move(tester);
}

std::int64_t validation_timeout_secs(const std::optional<std::int64_t>& account_timeout,
                                     std::uint64_t api_timeout_secs) {
    // The unsigned API timeout is capped at the largest int64 before the cast, so a huge value
    // cannot turn negative before the clamp.
    std::int64_t t = account_timeout
                         ? *account_timeout
                         : static_cast<std::int64_t>(std::min<std::uint64_t>(api_timeout_secs, std::numeric_limits<std::int64_t>::max()));
    return std::clamp<std::int64_t>(t, 5, 45);
}

}  // namespace ovt::scan

namespace ovt {

void run_stored_accounts(ScanRunState& state) {
    // Accounts run one after another in stored order, and a failed account does not stop the loop.
    for (const db::CloudProfile& account : state.cloud_accounts) scan::scan_stored_account(state, account);
}

}  // namespace ovt
