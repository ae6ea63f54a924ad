#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/finding.hpp"
#include "util/result.hpp"

// What one check answers and how the scan counts it; shared by the scan and
// the providers' check sequences.
namespace ovt {

using CheckOutcome = Result<std::vector<models::WastedResource>>;

// After every fold: attempted == succeeded + failed.
struct CheckCounters {
    std::uint64_t attempted = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
};

// Enabled rule ids of one account; no set means every rule is on.
using RuleSet = std::optional<std::set<std::string, std::less<>>>;

}  // namespace ovt
