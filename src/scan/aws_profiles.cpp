/*
 * Scans each locally configured AWS profile in turn. For each one it routes traffic through the
 * profile's assigned proxy, sets the AWS environment from the profile, and loads an SDK
 * configuration. It then validates the credentials with a region listing, runs every enabled check
 * of the profile table, and attributes the new findings to the profile's account. All profiles
 * share one ScanRunState, and findings, counters, precheck failures, attribution and progress
 * accumulate there. A failed validation records a precheck failure and auth telemetry, marks the
 * account done and skips its checks.
 */
#include <fmt/format.h>

#include "aws/config.hpp"
#include "aws/env_guard.hpp"
#include "aws/scanner.hpp"
#include "proxy/failure.hpp"
#include "proxy/proxy_helpers.hpp"
#include "proxy/proxy_runtime.hpp"
#include "scan/aws_checks.hpp"
#include "scan/hooks.hpp"
#include "scan/run_state.hpp"
#include "scan/scan_runtime.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

// A blank or whitespace-only value gives nullopt, so the caller falls through to its next choice.
std::optional<std::string> non_empty_trimmed(std::string_view value) {
    std::string trimmed = text::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Credentials that could not be resolved sent no request: their cause is the
// text. A refused or failed call is classified like any connectivity failure.
std::string credential_failure_text(const aws::Error& error, std::string_view proxy_mode, std::string_view proxy_url) {
    if (error.kind == aws::ErrorKind::Construction) return error.detail();
    const ConnectivityFailure why = classify_cloud_connectivity_failure(error.detail(), proxy_mode);
    return format_connection_failure_message("AWS", why.stage, why.reason, proxy_mode, proxy_url, why.advice);
}

// Called directly on the scanning thread, not from a background task.
void report_auth_error(const ScanRunState& state, std::string_view profile, std::string_view error) {
    scan::report_telemetry(state.pool, "app_scan_auth_error",
                           nlohmann::json{{"provider", "aws"}, {"account", profile}, {"error", error}});
}

void scan_local_profile(ScanRunState& state, const std::string& name) {
    // The findings count before this profile runs; only what is appended after it is attributed to
    // this profile.
    const std::size_t start = state.findings.size();
    // This one key serves the proxy assignment lookup, the rule set and the attribution entries.
    const std::string account_key = fmt::format("{}{}", scan_runtime::kAwsLocalPrefix, name);
    const std::string label = fmt::format("AWS ({})", name);

    std::optional<std::string> assigned;
    if (auto it = state.proxy_assignments.find(account_key); it != state.proxy_assignments.end())
        assigned = it->second;
    const proxy_runtime::ResolvedProxy route =
        proxy_runtime::resolve_proxy_runtime(state.pool, proxy_helpers::normalize_account_proxy_choice(assigned));
    // Declared in the outer scope, so the proxy environment is held for the whole profile and
    // outlives the AWS guard in the inner block.
    proxy_runtime::ProxyEnvGuard proxy_guard = proxy_runtime::apply_proxy_env_with_guard(route.mode, route.url);

    state.progress.emit_progress(fmt::format("Scanning AWS profile '{}'...", name));

    const aws_utils::AwsProfile* entry = nullptr;
    if (auto it = state.local_aws_profiles.find(name); it != state.local_aws_profiles.end()) entry = &it->second;
    // Region precedence: the request's non-blank region, then the profile's own non-blank region,
    // then this default. For example, a request region of "  " with a profile region of
    // "eu-west-1" gives "eu-west-1".
    std::string region = "us-east-1";
    if (auto r = state.request.aws_region ? non_empty_trimmed(*state.request.aws_region) : std::nullopt)
        region = *r;
    else if (auto own = entry ? non_empty_trimmed(entry->region) : std::nullopt)
        region = *own;
    const std::optional<std::string> key = entry ? non_empty_trimmed(entry->key) : std::nullopt;
    const std::optional<std::string> secret = entry ? non_empty_trimmed(entry->secret) : std::nullopt;
    // With a full key pair, the profile name is not passed to the environment and a session token
    // is read; without one, the profile name is passed.
    const bool key_pair = key && secret;
    std::optional<std::string> session_token;
    if (key_pair && entry) session_token = non_empty_trimmed(entry->session_token);

    {
        AwsEnvGuard aws_guard = apply_aws_env_with_guard(key_pair ? std::nullopt : std::optional<std::string>(name),
                                                         key, secret, region, session_token);
        // A profile whose files cannot be read fails at its credential check below.
        aws::SdkConfig config = guarded_aws_call([] { return aws::load_config_from_env(); }, [](std::string error) {
            aws::SdkConfig failed;
            failed.credentials = aws::aws_fail(aws::ErrorKind::Construction, std::move(error));
            return failed;
        });

        if (!config.region && region.empty()) {
            ++state.counters.attempted;
            ++state.counters.failed;
            const std::string error = "AWS region resolution failed for this profile";
            scan_runtime::push_credential_precheck_failure(state.precheck_failures, label, error);
            report_auth_error(state, name, error);
            state.progress.emit_progress(
                fmt::format("AWS {}: Unable to resolve region/credentials. Skipping account.", name));
            attribute_results_for_account(state.findings, start, account_key, label, state.attribution);
            state.account_done(true);
            return;
        }

        // Rules are looked up by account key; the thresholds are resolved for "aws" with no
        // account-specific override.
        const RuleSet rules = state.rules_of(account_key);
        const models::ScanPolicy thresholds =
            resolve_provider_scan_policy(state.settings.global_policy, state.settings.provider_policies, "aws",
                                         std::nullopt);
        const aws::Scanner scanner = aws::make_scanner(config, region, state.active_policies, thresholds.cpu_percent,
                                                       thresholds.network_mb, thresholds.lookback_days);

        state.progress.emit_progress(fmt::format("AWS {}: Validating credentials...", name));
        // The validation step counts as one attempt of its own, apart from the checks.
        ++state.counters.attempted;
        // A throw from the region listing becomes a Response error, so credential_failure_text
        // classifies it instead of returning it verbatim.
        const aws::AwsStatus valid = guarded_aws_call([&] { return aws::describe_regions(*scanner.ec2_client); },
                                                      [](std::string error) -> aws::AwsStatus {
                                                          return aws::aws_fail(aws::ErrorKind::Response, std::move(error));
                                                      });
        if (!valid) {
            ++state.counters.failed;
            // Classified with this profile's proxy route, so the message reflects the proxy
            // actually in use.
            const std::string message = credential_failure_text(valid.error(), route.mode, route.url);
            scan_runtime::push_credential_precheck_failure(state.precheck_failures, label, message);
            report_auth_error(state, name, message);
            state.progress.emit_progress(fmt::format("AWS {}: Credential validation failed. Skipping account.", name));
            state.account_done(true);
            return;
        }
        ++state.counters.succeeded;
        // Taken after the validation step has been counted, so this snapshot separates the rule
        // checks' counts from the validation step.
        const CheckCounters before_checks = state.counters;

        for (const aws::ProfileCheck& check : aws::profile_checks()) {
            // A disabled rule is skipped before counting, so it adds no attempt.
            if (!rule_enabled(rules, check.rule_id)) continue;
            if (!check.progress_text.empty()) state.progress.emit_progress(fill_progress_text(check.progress_text, name));
            ++state.counters.attempted;
            // The checks receive the global policy's lookback_days, not thresholds.lookback_days,
            // which went to the scanner.
            aws::CheckResult outcome = run_aws_check(check, scanner, state.settings.global_policy.lookback_days);
            if (outcome) {
                ++state.counters.succeeded;
                for (auto& f : *outcome) state.findings.push_back(std::move(f));
                continue;
            }
            ++state.counters.failed;
            // The resource code and API label come from the check table; the failure adds no
            // findings.
            const ScanRuleFailure failure = log_scan_rule_failure(outcome.error().detail(), "aws", name,
                                                                  check.resource_code, check.api_label, route.mode,
                                                                  route.url);
            // Sent inline here, not through a background task as record_scan_rule_failure does.
            scan::report_telemetry(state.pool, "app_scan_error", failure.telemetry_meta());
        }
        // Covers every finding appended since `start`, across all checks of this profile.
        attribute_results_for_account(state.findings, start, account_key, label, state.attribution);
        state.account_checks_done(before_checks);
        // The scanner and its configuration go before the AWS guard, the AWS guard before the proxy guard.
    }
}

}  // namespace

void run_local_aws_profiles(ScanRunState& state) {
    for (const std::string& name : state.aws_profile_names) scan_local_profile(state, name);
}

}  // namespace ovt
