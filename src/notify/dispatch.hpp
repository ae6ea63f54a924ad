#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "store/pool.hpp"

// The notification stage of a successful scan: per channel the decision,
// one delivery after another under the channel's proxy route, the legacy
// Slack post, one "SCAN_NOTIFICATION" audit row and one log line.
namespace ovt {

struct CurrencyDisplay {
    std::string_view symbol;
    double rate = 1.0;
};
// "EUR", "GBP", "CNY", "JPY" (exactly), anything else US dollars.
CurrencyDisplay currency_display(std::string_view currency);

// Never fails toward the scan: every failure is traced.
void dispatch_scan_notifications(const db::Pool& pool, const std::vector<models::WastedResource>& findings,
                                 double total_savings, std::uint64_t checks_attempted, std::uint64_t checks_succeeded,
                                 std::uint64_t checks_failed, const std::vector<std::string>& account_keys,
                                 std::string_view scan_id);

}  // namespace ovt
