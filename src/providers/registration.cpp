/*
 * Glue between a scanner and the two registries: register_provider files one entry's scan and
 * connection check under its id. run_checks turns each step's Result into the account's check
 * outcome, and auth_outcome shapes connection-test replies.
 */
#include "providers/registration.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace ovt::providers {

void run_checks(scan::StoredAccountScan& account, const std::vector<CheckStep>& steps) {
    for (const CheckStep& step : steps) {
        account.check(step.rule_id, step.progress_text, [&step]() -> CheckOutcome {
            auto findings = step.work();
            // A failed step becomes a failure outcome carrying its error; the rows it found are
            // moved in.
            if (!findings) return fail(findings.error());
            return std::move(*findings);
        });
    }
}

void register_provider(ProviderEntry entry) {
    scan::register_provider_scan(entry.id, std::move(entry.scan));
    register_connection_check(entry.id, std::move(entry.check));
}

ConnectionCheckOutcome auth_outcome(std::string_view label, const Status& checked, std::string success_text) {
    if (!checked) return ConnectionCheckOutcome::failure(fmt::format("{} Auth Failed: {}", label, checked.error()));
    return ConnectionCheckOutcome::success(std::move(success_text));
}

std::string bare_token(std::string_view credentials, bool trimmed) {
    return trimmed ? text::trim(credentials) : std::string(credentials);
}

}  // namespace ovt::providers
