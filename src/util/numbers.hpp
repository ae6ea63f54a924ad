#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovt::num {

// Shortest text that reads back as the same double; whole numbers get ".0"
// (12.0, 1e+21 stays in exponent form as 1e21). Non-finite values give "null".
std::string format_float(double v);

// Fixed number of decimals ("12.50").
std::string format_fixed(double v, int decimals);

// Whole-text parses: no blanks, no trailing characters.
std::optional<std::int64_t> parse_i64(std::string_view s);
std::optional<std::uint64_t> parse_u64(std::string_view s);
std::optional<double> parse_double(std::string_view s);

}  // namespace ovt::num
