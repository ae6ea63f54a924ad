/*
 * Reads numbers printed as text into double, int64 or uint64, and rounds or adds, subtracts and
 * multiplies int64 values with clamping instead of overflow. parse_decimal first scans the sign,
 * digits, point, fraction and exponent by hand. That scan rejects partial matches and records
 * which way an out-of-range value points. std::from_chars then does the actual conversion.
 */
#include "util/decimal_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/text.hpp"

namespace ovt::num {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_decimal(std::string_view s) {
    bool negative = false;
    // The sign is removed before from_chars and applied again at the end. A leading "+", which
    // from_chars refuses, is therefore accepted, and "-0" yields -0.0.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    const std::string lower = text::ascii_lower(s);
    // The words must match exactly after ASCII lowering. "-nan" still gives a plain quiet NaN
    // because sign is not applied to it.
    if (lower == "inf" || lower == "infinity") return sign * std::numeric_limits<double>::infinity();
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();

    std::size_t i = 0;
    std::size_t digits = 0;
    // Decimal exponent of the first significant digit, for out-of-range values.
    std::int64_t lead_exponent = 0;
    bool seen_significant = false;
    std::int64_t int_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        if (s[i] != '0' || seen_significant) {
            if (!seen_significant) seen_significant = true;
            ++int_digits;
        }
        ++i;
        ++digits;
    }
    // The first significant digit's power of ten: "123.4" counts three integer digits and gives 2,
    // while "000" leaves it 0 with nothing significant seen.
    if (seen_significant) lead_exponent = int_digits - 1;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::int64_t position = 0;
        while (i < s.size() && is_digit(s[i])) {
            ++position;
            if (!seen_significant && s[i] != '0') {
                seen_significant = true;
                // For "0.004" the first non-zero fraction digit is at position 3, giving -3.
                lead_exponent = -position;
            }
            ++i;
            ++digits;
        }
    }
    // Empty text or a lone "." has no digits and fails; ".5" and "5." pass because digits on
    // either side of the point count.
    if (digits == 0) return std::nullopt;
    std::int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            exp_negative = s[i] == '-';
            ++i;
        }
        const std::size_t exp_start = i;
        while (i < s.size() && is_digit(s[i])) {
            // Digits past a billion are still consumed, but the value stops growing, so int64
            // cannot overflow. Only its sign against lead_exponent matters later.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == exp_start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    // Leftover characters, blanks included, fail the whole parse.
    if (i != s.size()) return std::nullopt;

    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        if (!seen_significant) return sign * 0.0;
        // The direction comes from lead_exponent + exponent. "1e400" gives 0 + 400 > 0, hence
        // infinity; "0.001e-400" gives -3 - 400, hence 0. An all-zero mantissa returns signed zero
        // one line earlier.
        value = lead_exponent + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return sign * value;
}

std::optional<std::int64_t> parse_signed_integer(std::string_view s) {
    const bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    // from_chars accepts "-" but not "+", so "+" is stripped by hand. first_digit then demands a
    // digit after any sign, so "+-5", "-" and "" fail.
    const std::size_t first_digit = !plus && !s.empty() && s.front() == '-' ? 1 : 0;
    if (first_digit >= s.size() || !is_digit(s[first_digit])) return std::nullopt;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // A value beyond the int64 range reports result_out_of_range and fails.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_unsigned_integer(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    // Rejects "+" alone, empty text and a "-" sign before from_chars sees them.
    if (s.empty() || !is_digit(s.front())) return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

std::int64_t round_to_i64(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // 2^63 is exact as a double, so this test catches every value the cast could not hold, +inf
    // included. For example 1e19 returns INT64_MAX.
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // Addition can only overflow in b's direction, so b's sign picks the limit: INT64_MAX + 1
    // gives INT64_MAX.
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // Subtracting a negative overflows upward, so INT64_MIN - 1 gives INT64_MIN and 0 - INT64_MIN
    // gives INT64_MAX.
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // The product is negative exactly when the signs differ; INT64_MIN * -1 overflows and gives
    // INT64_MAX.
    if (__builtin_mul_overflow(a, b, &out))
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

}  // namespace ovt::num
