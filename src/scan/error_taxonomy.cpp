/*
 * Maps free error text to a fixed category name by a case-insensitive substring search over
 * ordered keyword groups.
 */
#include "scan/error_taxonomy.hpp"

#include <array>
#include <utility>
#include <vector>

#include "util/text.hpp"

namespace ovt::governance_helpers {

std::string classify_error_text_category(std::string_view error) {
    using Group = std::pair<std::string_view, std::vector<std::string_view>>;
    static const std::array<Group, 6> groups{{
        {"timeout", {"timeout", "timed out"}},
        {"auth", {"unauthorized", "forbidden", "access denied", "auth", "credential", "permission", "token"}},
        {"rate_limit", {"rate limit", "too many requests", "throttl"}},
        {"network", {"proxy", "dns", "network", "connection", "tls", "ssl", "handshake"}},
        {"config", {"invalid", "missing", "config", "format", "malformed"}},
        {"service", {"http", "server error", "service unavailable", "internal error"}},
    }};
    const std::string lower = text::to_lower(error);
    // Groups are tried in array order and the first hit wins, so order breaks ties: "invalid
    // token" matches "token" in auth before "invalid" in config, and "proxy http error" lands in
    // network, not service.
    for (const auto& [category, words] : groups)
        for (auto word : words)
            if (lower.find(word) != std::string::npos) return std::string(category);
    return "unknown";
}

}  // namespace ovt::governance_helpers
