#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "aws/profiles.hpp"
#include "model/finding.hpp"
#include "model/policy.hpp"
#include "scan/accounting.hpp"
#include "scan/attribution.hpp"
#include "scan/progress.hpp"
#include "scan/run.hpp"
#include "scan/thresholds.hpp"
#include "store/pool.hpp"
#include "store/records.hpp"

namespace ovt {

// The working state of one scan run, handed to every stage.
struct ScanRunState {
    ScanRunState(const ScanApp& app, const ScanRequest& request, db::Pool pool)
        : app(app), request(request), pool(std::move(pool)) {}

    const ScanApp& app;
    const ScanRequest& request;
    db::Pool pool;

    std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
    ScanSettings settings;
    std::vector<models::Policy> active_policies;

    std::vector<models::WastedResource> findings;
    AttributionMap attribution;
    CheckCounters counters;
    std::vector<std::string> precheck_failures;  // at most 6
    // Accounts (local profiles, stored accounts, the cluster and GPU stages)
    // that produced results, and those that failed as a whole: a failed
    // pre-check, no scanner, or every check failed.
    std::uint64_t accounts_scanned = 0;
    std::uint64_t accounts_failed = 0;

    std::vector<std::string> aws_profile_names;
    std::map<std::string, aws_utils::AwsProfile> local_aws_profiles;
    std::vector<db::CloudProfile> cloud_accounts;
    std::map<std::string, std::string> proxy_assignments;
    std::map<std::string, RuleSet, std::less<>> account_rules;

    // Set once the kubeconfig path of the cluster stage is resolved.
    std::string kubeconfig_path;

    ScanProgressEmitter progress{nullptr, 1};

    // The rule set stored under an account key; no entry means every rule is on.
    RuleSet rules_of(std::string_view account_key) const {
        auto it = account_rules.find(account_key);
        return it == account_rules.end() ? RuleSet{} : it->second;
    }
    void account_done(bool failed) { ++(failed ? accounts_failed : accounts_scanned); }
    // The end of an account whose checks ran after `before` was taken.
    void account_checks_done(const CheckCounters& before) {
        const std::uint64_t ran = counters.attempted - before.attempted;
        account_done(ran > 0 && counters.succeeded == before.succeeded);
    }
    std::int64_t elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at)
            .count();
    }
};

// The stages, in the order run_scan awaits them.
void run_kubernetes_stage(ScanRunState& state);
void run_ai_runtime_stage(ScanRunState& state);
void run_local_aws_profiles(ScanRunState& state);
void run_stored_accounts(ScanRunState& state);

// Fills a progress template's one "{}" with the account name.
std::string fill_progress_text(std::string_view templ, std::string_view name);

}  // namespace ovt
