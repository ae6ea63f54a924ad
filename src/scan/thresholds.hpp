#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/finding.hpp"
#include "providers/check_types.hpp"
#include "store/pool.hpp"

// The thresholds, rule gates and step estimates settled before a scan's checks run.
namespace ovt {

// The global settings a scan reads once.
struct ScanSettings {
    models::ScanPolicy global_policy{2.0, 5.0, 7};
    std::uint64_t api_timeout_secs = 10;
    std::map<std::string, nlohmann::json, std::less<>> provider_policies;
};

// Reads policy_cpu_percent, policy_net_mb, policy_days, api_timeout and
// provider_policies in that order; a read error or a text that does not parse
// gives the default (2.0, 5.0, 7, 10, {}). Zero and negative values stay.
ScanSettings read_scan_settings(const db::Pool& pool);

// The account's own policy text when it reads as a whole ScanPolicy; else the
// provider's member of `provider_policies` ("cpu", "net", "days" read only as
// JSON strings, otherwise "2.0", "5.0", "7"; a text that does not parse takes
// the global value); else the global thresholds.
models::ScanPolicy resolve_provider_scan_policy(const models::ScanPolicy& global,
                                                const std::map<std::string, nlohmann::json, std::less<>>& provider_policies,
                                                std::string_view provider_key,
                                                const std::optional<std::string>& account_policy);

// No set: true; an empty set: false; else whether the set holds the id.
bool rule_enabled(const RuleSet& rules, std::string_view rule_id);

// Expected progress steps of one account (at least 1).
std::uint64_t estimate_rule_step_count(std::string_view provider_key, const RuleSet& rules);

// The ids of the account's rule rows that are on (an "enabled" member that is
// missing, not a boolean, or true); no set when the rows cannot be read or
// there are none. Never fails.
RuleSet load_account_enabled_rules(const db::Pool& pool, std::string_view account_key);

}  // namespace ovt
