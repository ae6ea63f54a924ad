/*
 * Maps free-form error texts, stored bucket names, provider strings and account strings onto the
 * fixed governance vocabulary declared alongside. Error texts are matched by substring against
 * ordered keyword groups. Bucket names must equal a synonym exactly, after trimming, lower-casing
 * and turning hyphens and spaces into underscores. Both paths fall back to "unknown".
 * parse_governance_error_bucket_counts chains json_count with the bucket-name normalizer, so
 * several raw bucket names can merge into one key. Provider names are looked up in a fixed table
 * of cloud labels before falling back to per-word capitalization.
 */
#include "governance/taxonomy.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "util/decimal_text.hpp"
#include "util/text.hpp"

namespace ovt::governance_helpers {

std::string_view error_category_label(std::string_view key) {
    // Linear scan over the seven entries. The key "unknown" finds its own entry, whose label is
    // also "Unknown", so a listed key and an unlisted text agree.
    for (const auto& c : kErrorCategories)
        if (c.key == key) return c.label;
    return "Unknown";
}

std::string classify_error_text_category(std::string_view error) {
    using Group = std::pair<std::string_view, std::vector<std::string_view>>;
    // Group order settles overlaps: "connection timeout" is "timeout", not "network", because the
    // timeout group is tried first. Keywords are substrings, so "throttl" catches both "throttled"
    // and "throttling".
    static const std::array<Group, 6> groups{{
        {"timeout", {"timeout", "timed out"}},
        {"auth", {"unauthorized", "forbidden", "access denied", "auth", "credential", "permission", "token"}},
        {"rate_limit", {"rate limit", "too many requests", "throttl"}},
        {"network", {"proxy", "dns", "network", "connection", "tls", "ssl", "handshake"}},
        {"config", {"invalid", "missing", "config", "format", "malformed"}},
        {"service", {"http", "server error", "service unavailable", "internal error"}},
    }};
    // Lower-casing once here lets every keyword be written in lower case.
    const std::string lower = text::ascii_lower(error);
    for (const auto& [category, words] : groups)
        for (auto word : words)
            if (lower.find(word) != std::string::npos) return std::string(category);
    return "unknown";
}

std::string normalize_governance_error_category_key(std::string_view name) {
    using Synonyms = std::pair<std::string_view, std::vector<std::string_view>>;
    // Matching here is whole-key equality, unlike the substring classifier above. So
    // "timeout_error" is "unknown", while "Rate Limit" and "rate-limit" both reach "rate_limit"
    // once rewritten below.
    static const std::array<Synonyms, 6> table{{
        {"timeout", {"timeout", "timed_out"}},
        {"auth", {"auth", "permission", "auth_error", "authorization", "authentication"}},
        {"rate_limit", {"rate_limit", "ratelimit", "throttle", "too_many_requests"}},
        {"network", {"network", "dns", "proxy", "connection"}},
        {"config", {"config", "validation", "configuration", "invalid_input"}},
        {"service", {"service", "provider", "upstream", "http_error", "target_http_error"}},
    }};
    std::string key = text::ascii_lower(text::trim(name));
    for (char& c : key)
        if (c == '-' || c == ' ') c = '_';
    for (const auto& [category, names] : table)
        for (auto n : names)
            if (key == n) return std::string(category);
    return "unknown";
}

std::optional<std::int64_t> json_count(const nlohmann::json& value) {
    // The unsigned case is tested first because nlohmann's is_number_integer is also true for
    // unsigned values, and reading those as int64 could wrap.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // Unsigned values above the signed maximum clamp to it; for example, 2^64-1 becomes
        // INT64_MAX.
        return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) return num::round_to_i64(value.get<double>());
    return std::nullopt;
}

std::unordered_map<std::string, std::int64_t> parse_governance_error_bucket_counts(const nlohmann::json& scan_meta) {
    std::unordered_map<std::string, std::int64_t> counts;
    // A missing or malformed scan_error_buckets member yields an empty map rather than an error.
    if (!scan_meta.is_object()) return counts;
    const auto it = scan_meta.find("scan_error_buckets");
    if (it == scan_meta.end() || !it->is_object()) return counts;
    for (const auto& [name, value] : it->items()) {
        const auto count = json_count(value);
        // Zero, negative and non-numeric counts are skipped, so only positive contributions are
        // summed.
        if (!count || *count < 1) continue;
        // operator[] starts a new key at 0, and distinct names that share a category are added
        // together. For example, {"dns":2,"proxy":3} gives network 5, and every unrecognized name
        // sums into "unknown".
        auto& slot = counts[normalize_governance_error_category_key(name)];
        slot = num::saturating_add(slot, *count);
    }
    return counts;
}

std::string normalize_governance_provider(std::string_view provider) {
    std::string base = text::trim(provider);
    if (base.empty()) return "Unknown";
    // A parenthetical suffix is dropped: "aws (prod)" becomes "aws". Text that starts with "("
    // keeps its whole value, because the head would be empty.
    if (const auto paren = base.find('('); paren != std::string::npos) {
        std::string head = text::trim(std::string_view(base).substr(0, paren));
        if (!head.empty()) base = std::move(head);
    }
    // Stripping separators makes "Google Cloud", "google-cloud" and "google_cloud" all reach
    // "googlecloud", which maps to "GCP".
    std::string key;
    for (char c : text::ascii_lower(base))
        if (c != '_' && c != '-' && c != ' ') key.push_back(c);
    static const std::array<std::pair<std::string_view, std::string_view>, 14> fixed{{
        {"aws", "AWS"},
        {"gcp", "GCP"},
        {"googlecloud", "GCP"},
        {"azure", "Azure"},
        {"alibaba", "Alibaba Cloud"},
        {"alibabacloud", "Alibaba Cloud"},
        {"tencent", "Tencent Cloud"},
        {"tencentcloud", "Tencent Cloud"},
        {"huawei", "Huawei Cloud"},
        {"huaweicloud", "Huawei Cloud"},
        {"baidu", "Baidu Cloud"},
        {"baiducloud", "Baidu Cloud"},
        {"volcengine", "Volcengine"},
        {"cloudflare", "Cloudflare"},
    }};
    for (const auto& [k, label] : fixed)
        if (key == k) return std::string(label);
    // Fallback for unlisted providers: separators become spaces, then each word is capitalized.
    // "digital_ocean" becomes "Digital Ocean", and "DIGITALocean" becomes "Digitalocean".
    for (char& c : base)
        if (c == '-' || c == '_') c = ' ';
    std::vector<std::string> words = text::split_whitespace(base);
    for (auto& w : words) {
        // Only the first letter is raised; the rest of the word is lowered, and only ASCII letters
        // change case.
        std::string rest = text::ascii_lower(std::string_view(w).substr(1));
        char first = w.front();
        if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
        w = first + rest;
    }
    return text::join(words, " ");
}

std::string normalize_governance_account_label(std::string_view account) {
    // Splitting on white space and rejoining with single spaces collapses runs and drops the ends;
    // "  team   a " becomes "team a".
    return text::join(text::split_whitespace(account), " ");
}

}  // namespace ovt::governance_helpers
