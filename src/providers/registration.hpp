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

// One of a scanner's checks: its rule id, progress text and operation.
template <class Scanner>
struct ScannerStep {
    std::string_view rule_id;
    std::string_view progress_text;
    Result<Findings> (Scanner::*work)() const;
};

// Registers a scanner whose connection check is its `check_auth`. `make`
// builds it from the credential text: (credentials, for the scan?, cancel flag).
template <class Scanner, class Make>
void register_scanner(std::string id, std::string_view label, std::string success_text,
                      std::vector<ScannerStep<Scanner>> steps, Make make) {
    register_provider({
        std::move(id),
        [steps, make](scan::StoredAccountScan& account) {
            const Scanner scanner = make(account.account().credentials, true, nullptr);
            std::vector<CheckStep> checks;
            for (const auto& step : steps)
                checks.push_back({step.rule_id, step.progress_text, [&scanner, work = step.work] { return (scanner.*work)(); }});
            run_checks(account, checks);
        },
        [label, success_text = std::move(success_text), make](const ConnectionCheckInput& input) {
            const Scanner scanner = make(input.credentials, false, input.cancel);
            return auth_outcome(label, scanner.check_auth(), success_text);
        },
    });
}

// A credential text that is not JSON is the token itself: trimmed for the
// scan, as stored for the connection test.
std::string bare_token(std::string_view credentials, bool trimmed);

}  // namespace ovt::providers
