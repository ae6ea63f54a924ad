#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "model/policy.hpp"
#include "providers/check_types.hpp"
#include "store/records.hpp"

// Where each provider's scanner plugs into the stored-account loop: the
// provider's entry builds its scanner from the stored credentials and runs
// its checks in their fixed order through the account's check step. The scan
// implements the account side.
namespace ovt::scan {

// One stored account whose credentials passed validation, with its proxy
// route in place for every call its checks make.
class StoredAccountScan {
public:
    virtual ~StoredAccountScan() = default;

    virtual const db::CloudProfile& account() const = 0;
    // The account's thresholds (its own policy, the provider's override, or the globals).
    virtual const models::ScanPolicy& thresholds() const = 0;
    virtual const RuleSet& rules() const = 0;
    virtual const std::string& proxy_mode() const = 0;
    virtual const std::string& proxy_url() const = 0;
    // The active custom policies of the scan.
    virtual const std::vector<models::Policy>& active_policies() const = 0;

    virtual bool enabled(std::string_view rule_id) const = 0;

    // The check step: skipped without a trace when its rule is off; else the
    // progress text (its "{}" takes the account name; empty: no event), the
    // work, and the accounting. A failure only leaves a log line.
    virtual void check(std::string_view rule_id, std::string_view progress_text,
                       const std::function<CheckOutcome()>& work) = 0;
    // The same for a check whose failure is classified and reported as
    // telemetry under its resource-type and API labels.
    virtual void labelled_check(std::string_view rule_id, std::string_view progress_text, std::string_view res_type,
                                std::string_view api, const std::function<CheckOutcome()>& work) = 0;

    // For a check that does its own counting.
    virtual void announce(std::string_view progress_text) = 0;
    virtual CheckCounters& counters() = 0;
    virtual std::vector<models::WastedResource>& findings() = 0;
    virtual void record_failure(std::string_view error, std::string_view res_type, std::string_view api) = 0;
};

// A provider's scanner and check sequence. Returning without a check (for
// credentials it cannot use) ends the account silently.
using ProviderScan = std::function<void(StoredAccountScan& account)>;

// One entry per provider key (matched byte for byte); a later registration
// of the same key replaces the earlier one, an empty one removes it.
void register_provider_scan(std::string provider_key, ProviderScan scan);
std::optional<ProviderScan> find_provider_scan(std::string_view provider_key);

}  // namespace ovt::scan
