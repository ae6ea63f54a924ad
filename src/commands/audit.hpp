#pragma once

#include <cstdint>

namespace ovt::commands {

inline constexpr std::int64_t kAuditPageSize = 50;

// The rows a page skips: (page - 1) x 50, saturating at the 64-bit limits
// instead of overflowing; pages of 0 and below give a negative offset, which
// the store reads as none.
std::int64_t audit_page_offset(std::int64_t page);

}  // namespace ovt::commands
