/*
 * Formats doubles as JSON-style number text, and parses whole strings into int64, uint64 or double
 * with std::from_chars, rejecting empty text and any trailing characters.
 */
#include "util/numbers.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace ovt::num {

std::string format_float(double v) {
    // NaN and the infinities have no JSON number form, so they become the text null.
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, end);
    // to_chars gives the shortest round-trip text, so 12.0 prints as "12" and gains ".0"; "1e+21"
    // already has an exponent and stays as it is.
    if (out.find_first_of(".eE") == std::string::npos) out += ".0";
    return out;
}

std::string format_fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }

std::optional<std::int64_t> parse_i64(std::string_view s) {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Unlike parse_signed_integer, a leading "+" fails here because from_chars refuses it.
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

std::optional<double> parse_double(std::string_view s) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

}  // namespace ovt::num
