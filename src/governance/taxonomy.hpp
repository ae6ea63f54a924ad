#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

// The scan-error taxonomy and the labels governance rows are grouped by.
// Case folding here is ASCII only; trimming is Unicode white space.
namespace ovt::governance_helpers {

inline constexpr std::string_view kTaxonomyVersion = "v1";

struct ErrorCategory {
    std::string_view key;
    std::string_view label;
};

// The seven categories in report order.
inline constexpr std::array<ErrorCategory, 7> kErrorCategories{{
    {"auth", "Authentication / Authorization"},
    {"network", "Network Connectivity"},
    {"timeout", "Timeout"},
    {"config", "Configuration"},
    {"rate_limit", "Rate Limited"},
    {"service", "Provider Service"},
    {"unknown", "Unknown"},
}};

// The display label of a category key; "Unknown" for any other text.
std::string_view error_category_label(std::string_view key);

// The category of an error text, by the first keyword group its lower-cased
// text matches: "timeout", "auth", "rate_limit", "network", "config",
// "service", else "unknown".
std::string classify_error_text_category(std::string_view error);

// A stored or typed category name to its key through the synonym table;
// anything else is "unknown".
std::string normalize_governance_error_category_key(std::string_view name);

// The positive per-category counts of a scan's `scan_error_buckets`.
std::unordered_map<std::string, std::int64_t> parse_governance_error_bucket_counts(const nlohmann::json& scan_meta);

// A finding's provider as a governance label ("AWS", "GCP", "Digital Ocean").
std::string normalize_governance_provider(std::string_view provider);

// An account text with its white space collapsed; empty when blank.
std::string normalize_governance_account_label(std::string_view account);

// A JSON number as a count: integers as they are (saturating at the signed
// maximum), floats rounded half away from zero and saturated, NaN as 0; any
// other value is none.
std::optional<std::int64_t> json_count(const nlohmann::json& value);

}  // namespace ovt::governance_helpers
