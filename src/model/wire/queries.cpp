/*
 * Splits and decodes raw query strings, and parses single query values into 64-bit integers or
 * booleans. The error texts these readers return become the reason inside query_refusal's 400
 * answer. Integers are built digit by digit, with an overflow check before each step, so the
 * result never wraps.
 */
#include "model/wire/queries.hpp"

#include <limits>

#include "util/text.hpp"

namespace ovt::wire {

namespace {

constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";


// Text that decodes to valid UTF-8 is kept unchanged; only invalid text is round-tripped through
// text::decode_utf8 and encode_utf8.
std::string decode_component(std::string_view s) {
    std::string out = text::percent_decode(s, true);
    if (!text::is_valid_utf8(out)) out = text::encode_utf8(text::decode_utf8(out));
    return out;
}

// Digits accumulated one by one, so whichever fault comes first is reported.
template <class I>
Result<I> parse_digits(std::string_view digits, bool negative) {
    I value = 0;
    for (const char c : digits) {
        // Checked per character before overflow, so "1x99999999999999999999" reports an invalid
        // digit, while twenty 9s followed by "x" report too large.
        if (c < '0' || c > '9') return fail(std::string(kInvalidDigit));
        const I d = static_cast<I>(c - '0');
        if constexpr (std::numeric_limits<I>::is_signed) {
            if (negative) {
                // Negatives accumulate downward so the minimum is reachable. For int64 at value
                // -922337203685477580: with d=8, (min+8)/10 = -922337203685477580, so it passes
                // and yields min; with d=9, (min+9)/10 truncates to -922337203685477579, so it
                // fails.
                if (value < (std::numeric_limits<I>::min() + d) / 10) return fail(std::string(kTooSmall));
                value = static_cast<I>(value * 10 - d);
                continue;
            }
        }
        {
            // For uint64 at value 1844674407370955161: with d=5, (max-5)/10 equals value, giving
            // max; with d=6 the bound drops to ...160 and the value is refused.
            if (value > (std::numeric_limits<I>::max() - d) / 10) return fail(std::string(kTooLarge));
            value = static_cast<I>(value * 10 + d);
        }
    }
    return value;
}

template <class I>
Result<I> parse_integer(std::string_view value) {
    if (value.empty()) return fail(std::string(kEmpty));
    bool negative = false;
    // For unsigned types "-" is not a sign, so "-5" reaches parse_digits and fails as an invalid
    // digit. A lone sign also fails that way.
    if (value[0] == '+' || (std::numeric_limits<I>::is_signed && value[0] == '-')) {
        if (value.size() == 1) return fail(std::string(kInvalidDigit));
        negative = value[0] == '-';
        value.remove_prefix(1);
    }
    return parse_digits<I>(value, negative);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_query_pairs(std::string_view raw_query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // "a=1&&b=x=y" gives ("a","1") and ("b","x=y"). Splitting happens before decoding, so an
    // encoded "&" or "=" stays inside its component.
    while (!raw_query.empty()) {
        const std::size_t amp = raw_query.find('&');
        const std::string_view piece = raw_query.substr(0, amp);
        raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) pairs.emplace_back(decode_component(piece), std::string{});
        else pairs.emplace_back(decode_component(piece.substr(0, eq)), decode_component(piece.substr(eq + 1)));
    }
    return pairs;
}

Result<std::uint64_t> parse_query_unsigned(std::string_view value) { return parse_integer<std::uint64_t>(value); }

Result<std::int64_t> parse_query_signed(std::string_view value) { return parse_integer<std::int64_t>(value); }

Result<bool> parse_query_bool(std::string_view value) {
    // Exact and case-sensitive: "True", "1" and "" are refused.
    if (value == "true") return true;
    if (value == "false") return false;
    return fail("provided string was not `true` or `false`");
}

QueryRefusal query_refusal(std::string_view reason) {
    return {400, fmt::format("Failed to deserialize query string: {}", reason)};
}

}  // namespace ovt::wire

namespace ovt {

// Defines the JSON readers declared at the end of queries.hpp.
OVT_JSON_DEFINE_READ(ApiKubeconfigQuery)
OVT_JSON_DEFINE_READ(ApiPageMeta)

}  // namespace ovt
