#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Tolerant decimal readers for numbers that tools print as text.
namespace ovt::num {

// The whole text as a decimal number: optional sign, digits with an optional
// point and fraction (one digit at least), optional exponent; or inf,
// infinity, nan in any case. Out-of-range values become +-inf or +-0.
std::optional<double> parse_decimal(std::string_view s);

// Optional sign and decimal digits that fit 64 bits.
std::optional<std::int64_t> parse_signed_integer(std::string_view s);

// Optional "+" and decimal digits that fit 64 bits unsigned.
std::optional<std::uint64_t> parse_unsigned_integer(std::string_view s);

// Nearest whole number, halves away from zero, saturating; NaN gives 0.
std::int64_t round_to_i64(double v);

std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);

}  // namespace ovt::num
