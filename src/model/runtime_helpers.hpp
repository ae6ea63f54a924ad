#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/api_scan_request.hpp"
#include "util/result.hpp"

// Small pure helpers shared across the program: scan request checks, error
// texts, and the notification settings of channels.
namespace ovt::runtime_helpers {

// Success, or the text of the first failed check.
Status validate_scan_request(const ApiScanRequest& request);
// Fails when `value` is longer than `max_bytes` or holds a character outside
// printable ASCII (32..126).
Status validate_ascii_input(std::string_view label, std::string_view value, std::size_t max_bytes);
// A loose shape test: one at-sign, a dotted domain, no white space, <= 254 bytes.
// Does not trim.
bool looks_like_email(std::string_view value);

// White-space runs become one blank; cut after `max_chars` characters with
// "..." appended when the text was longer.
std::string summarize_error_text(std::string_view text, std::size_t max_chars);
// Operating-system transport errors reduced to five fixed phrases; anything
// else comes back trimmed.
std::string normalize_transport_error_detail(std::string_view text);

// "scan_complete" or "waste_only", or the error sentence.
Result<std::string> normalize_channel_trigger_mode_for_storage(const std::optional<std::string>& mode);
Result<std::optional<double>> normalize_channel_min_savings_for_storage(std::optional<double> value);
Result<std::optional<std::int64_t>> normalize_channel_min_findings_for_storage(std::optional<std::int64_t> value);
// The stored trigger mode as it takes effect: "waste_only" or "scan_complete".
std::string_view resolve_effective_notification_trigger_mode(const std::optional<std::string>& mode);

inline constexpr std::string_view kAllChannels = "__all_channels__";

// Sorted distinct channel ids, or the single entry "__all_channels__".
std::vector<std::string> normalize_account_notification_choices(nlohmann::json value);
// The e-mail addresses a channel's config names, first form of each kept.
std::vector<std::string> parse_notification_channel_email_recipients(std::string_view config);

}  // namespace ovt::runtime_helpers

namespace ovt {

namespace detail {

template <class E>
concept HasMessage = requires(const E& e) {
    { e.message() } -> std::convertible_to<std::string>;
};

// The display text of an error value.
template <class E>
std::string error_display_text(const E& error) {
    if constexpr (std::is_base_of_v<std::exception, E>) {
        return error.what();
    } else if constexpr (std::is_same_v<E, std::exception_ptr>) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
        return "unknown error";
    } else if constexpr (std::is_convertible_v<const E&, std::string_view>) {
        return std::string(std::string_view(error));
    } else if constexpr (HasMessage<E>) {
        return error.message();
    } else {
        static_assert(fmt::is_formattable<E>::value, "the error needs a display text");
        return fmt::format("{}", error);
    }
}

}  // namespace detail

// The same outcome with its failure replaced by the error's display text.
template <class T, class E>
Result<T> to_str_err(std::expected<T, E> outcome) {
    if (outcome.has_value()) {
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(*outcome);
    }
    return std::unexpected(detail::error_display_text(outcome.error()));
}

// Whole seconds since 1970-01-01 UTC at `at`, truncated; 0 before 1970.
std::int64_t unix_seconds_at(std::chrono::system_clock::time_point at);
// The current system time as whole Unix seconds; 0 when the clock is before 1970.
std::int64_t now_unix_ts();

}  // namespace ovt
