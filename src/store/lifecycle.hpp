#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/records.hpp"
#include "util/result.hpp"

namespace ovt {

// Moves a finding's lifecycle record to `status`: checks the move, demands a
// reason to reopen a closed finding, and sets or clears the status stamps
// with `now`. A move to the current status changes nothing. On failure the
// record is left exactly as it was.
Status apply_lifecycle_transition(db::FindingLifecycleRecord& record, std::string_view status, std::int64_t now,
                                  std::optional<std::string> reopen_reason);

}  // namespace ovt
