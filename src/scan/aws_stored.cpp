/*
 * Scans one stored AWS account from its credentials JSON. It reads a key, secret and profile name,
 * then sets the AWS environment from the key pair, or else from the profile. It then loads an SDK
 * configuration and runs every check of the profile table through the account's labelled_check.
 * Credentials that are not JSON, or that give neither a full key pair nor a profile, end the scan
 * before any check runs.
 */
#include "aws/config.hpp"
#include "aws/env_guard.hpp"
#include "aws/profiles.hpp"
#include "aws/scanner.hpp"
#include "json/reader.hpp"
#include "proxy/proxy_helpers.hpp"
#include "scan/aws_checks.hpp"
#include "scan/provider_registry.hpp"
#include "util/text.hpp"

namespace ovt::scan {

namespace {

// The first of the members that holds a JSON string, even an empty one.
std::string first_string(const nlohmann::json& doc, std::initializer_list<const char*> names) {
    // A document that is not an object gives "" for every lookup.
    if (!doc.is_object()) return {};
    // The order of the names sets precedence: {"key": "", "access_key_id": "AK"} gives "", because
    // the empty string in "key" is found first.
    for (const char* name : names)
        if (auto it = doc.find(name); it != doc.end() && it->is_string()) return it->get<std::string>();
    return {};
}

}  // namespace

std::optional<StoredAwsIdentity> read_stored_aws_identity(std::string_view credentials) {
    auto doc = json::parse_strict(credentials);
    if (!doc) return std::nullopt;
    // Only the profile name is trimmed; the key and secret are kept exactly as stored.
    return StoredAwsIdentity{first_string(*doc, {"key", "access_key_id"}),
                             first_string(*doc, {"secret", "secret_access_key", "access_key_secret"}),
                             text::trim(first_string(*doc, {"profile", "name"}))};
}

void scan_stored_aws_account(StoredAccountScan& account) {
    const auto identity = read_stored_aws_identity(account.account().credentials);
    if (!identity) return;
    const std::string& key = identity->key;
    const std::string& secret = identity->secret;
    const std::string& profile = identity->profile;
    // The region hint is read from the raw credentials text and falls back to the library's
    // default region.
    const std::string region =
        proxy_helpers::extract_aws_region_hint(account.account().credentials).value_or(aws_utils::kDefaultRegion);

    // Kept until the function returns, so every check below runs with this environment.
    std::optional<AwsEnvGuard> guard;
    if (!key.empty() && !secret.empty())
        guard.emplace(apply_aws_env_with_guard(std::nullopt, key, secret, region));
    else if (!profile.empty())
        guard.emplace(apply_aws_env_with_guard(profile, std::nullopt, std::nullopt, region));
    else
        return;

    // A throwing load becomes a configuration whose credentials carry the error, and the checks
    // still run against it.
    const aws::SdkConfig config = guarded_aws_call([] { return aws::load_config_from_env(); }, [](std::string error) {
        aws::SdkConfig failed;
        failed.credentials = aws::aws_fail(aws::ErrorKind::Construction, std::move(error));
        return failed;
    });
    const models::ScanPolicy& t = account.thresholds();
    const aws::Scanner scanner =
        aws::make_scanner(config, region, account.active_policies(), t.cpu_percent, t.network_mb, t.lookback_days);
    for (const aws::ProfileCheck& check : aws::profile_checks()) {
        // Rule enablement, progress and failure recording are left to labelled_check; the lambda
        // only turns a failed CheckResult into fail(detail).
        account.labelled_check(check.rule_id, check.progress_text, check.resource_code, check.api_label,
                               [&]() -> CheckOutcome {
                                   aws::CheckResult outcome = run_aws_check(check, scanner, t.lookback_days);
                                   if (!outcome) return fail(outcome.error().detail());
                                   return std::move(*outcome);
                               });
    }
}

}  // namespace ovt::scan
