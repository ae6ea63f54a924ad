#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovt::timefmt {

using SysSeconds = std::chrono::sys_seconds;

// strftime-style pattern over UTC ("%Y-%m-%d %H:%M:%S").
std::string format_utc(std::int64_t unix_seconds, std::string_view pattern);
// "2026-03-01T08:15:02Z"
std::string rfc3339(std::int64_t unix_seconds);
// "Sun, 01 Mar 2026 08:15:02 GMT"
std::string rfc1123(std::int64_t unix_seconds);

// RFC 3339 / ISO 8601 with "Z" or an offset, optional fraction; the result is
// Unix seconds (fraction dropped). Also takes a bare date "2026-03-01".
std::optional<std::int64_t> parse_rfc3339(std::string_view text);
// Same, keeping milliseconds.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text);
std::optional<std::int64_t> parse_rfc1123(std::string_view text);

}  // namespace ovt::timefmt
