#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/connection_test.hpp"
#include "providers/registry.hpp"
#include "providers/rest_common.hpp"

// How a provider file plugs its scanner into the scan and the connection test.
namespace ovt::providers {

struct CheckStep {
    std::string_view rule_id;
    std::string_view progress_text;  // "{}" takes the account name
    std::function<Result<Findings>()> work;
};

// The account's checks in their order, each through the check step.
void run_checks(scan::StoredAccountScan& account, const std::vector<CheckStep>& steps);

struct ProviderEntry {
    std::string id;  // the provider id as stored, "civo"
    scan::ProviderScan scan;
    ConnectionCheck check;
};

// The success text, or the check's error as "{label} Auth Failed: {}".
ConnectionCheckOutcome auth_outcome(std::string_view label, const Status& checked, std::string success_text);

void register_provider(ProviderEntry entry);

// A credential text that is not JSON is the token itself: trimmed for the
// scan, as stored for the connection test.
std::string bare_token(std::string_view credentials, bool trimmed);

}  // namespace ovt::providers
