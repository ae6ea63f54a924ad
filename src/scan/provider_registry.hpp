#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "model/policy.hpp"
#include "scan/accounting.hpp"
#include "scan/thresholds.hpp"
#include "store/pool.hpp"
#include "store/records.hpp"
#include "util/result.hpp"

namespace ovt {

struct ScanRunState;

}  // namespace ovt

// Where each provider's scanner plugs into the stored-account loop: the
// provider's entry builds its scanner from the stored credentials and runs
// its checks in their fixed order through the account's check step.
namespace ovt::scan {

// One stored account whose credentials passed validation, with its proxy
// route in place for every call its checks make.
class StoredAccountScan {
public:
    StoredAccountScan(ScanRunState& state, const db::CloudProfile& account, models::ScanPolicy thresholds,
                      RuleSet rules, std::string proxy_mode, std::string proxy_url);

    const db::CloudProfile& account() const { return account_; }
    // The account's thresholds (its own policy, the provider's override, or the globals).
    const models::ScanPolicy& thresholds() const { return thresholds_; }
    const RuleSet& rules() const { return rules_; }
    const std::string& proxy_mode() const { return proxy_mode_; }
    const std::string& proxy_url() const { return proxy_url_; }
    // The active custom policies of the scan.
    const std::vector<models::Policy>& active_policies() const;

    bool enabled(std::string_view rule_id) const { return rule_enabled(rules_, rule_id); }

    // The check step: skipped without a trace when its rule is off; else the
    // progress text (its "{}" takes the account name; empty: no event), the
    // work, and the accounting. A failure only leaves a log line.
    void check(std::string_view rule_id, std::string_view progress_text, const std::function<CheckOutcome()>& work);
    // The same for a check whose failure is classified and reported as
    // telemetry under its resource-type and API labels.
    void labelled_check(std::string_view rule_id, std::string_view progress_text, std::string_view res_type,
                        std::string_view api, const std::function<CheckOutcome()>& work);

    // For a check that does its own counting.
    void announce(std::string_view progress_text);
    CheckCounters& counters();
    std::vector<models::WastedResource>& findings();
    void record_failure(std::string_view error, std::string_view res_type, std::string_view api);

private:
    ScanRunState& state_;
    const db::CloudProfile& account_;
    models::ScanPolicy thresholds_;
    RuleSet rules_;
    std::string proxy_mode_;
    std::string proxy_url_;
};

// A provider's scanner and check sequence. Returning without a check (for
// credentials it cannot use) ends the account silently.
using ProviderScan = std::function<void(StoredAccountScan& account)>;

// One entry per provider key (matched byte for byte); a later registration
// of the same key replaces the earlier one, an empty one removes it. "aws"
// is built in.
void register_provider_scan(std::string provider_key, ProviderScan scan);
std::optional<ProviderScan> find_provider_scan(std::string_view provider_key);

// The credential check of a stored account before it is scanned.
struct ConnectionTestArgs {
    std::filesystem::path db_path;
    std::string provider;
    std::string credentials;
    std::optional<std::string> region;
    std::optional<std::string> proxy_choice;
};
// Success text or error text; a requested stop means the scan gave up waiting.
using ConnectionTester = std::function<Result<std::string>(const ConnectionTestArgs& args, std::stop_token stop)>;
// Unset: the program's connection test, silent.
void set_connection_tester(ConnectionTester tester);

// The validation limit of a stored account: its own timeout, else the
// api_timeout setting, clamped to 5..45 seconds.
std::int64_t validation_timeout_secs(const std::optional<std::int64_t>& account_timeout, std::uint64_t api_timeout_secs);

// The stored AWS account's scan (registered under "aws").
void scan_stored_aws_account(StoredAccountScan& account);

}  // namespace ovt::scan
