/*
 * Shared request and reply helpers for the Azure and GCP scanners. Token addresses are resolved
 * from endpoint entries and pass the https rule before any credential leaves. Requests go out
 * under the retry policy with the caller's cancel flag. Reply members are read tolerantly: a
 * missing member or a wrong JSON kind gives a fallback, never an error.
 */
#include "providers/azgcp_common.hpp"

#include <fmt/format.h>

#include "net/endpoints.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"
#include "providers/edge_common.hpp"
#include "providers/rest_common.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::providers::azgcp {

Status check_token_address(std::string_view url, std::string_view what) {
    // A refusal names `what`; token_base passes the endpoint entry's name here, so the error reads
    // "the azure_login address is not https; the credential is not sent".
    if (require_secure_url(url, what)) return {};
    return fail(fmt::format("the {} address is not https; the credential is not sent", what));
}

Result<std::string> token_base(std::string_view endpoint) {
    auto base = net::endpoints::resolve(endpoint);
    // A resolve error passes through unchanged, before any https check.
    if (!base) return base;
    if (auto ok = check_token_address(*base, endpoint); !ok) return fail(ok.error());
    return base;
}

std::string encode_resource_path(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    // The `<=` runs one more pass after a trailing slash, so empty segments survive: "/x/" gives
    // "", "x" and "" joined by slashes, and "/a b" keeps its leading slash with only "a b"
    // encoded. An empty path gives the encoding of one empty segment.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        out += net::url::encode_path_segment(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

Result<net::Response> send(net::Request request, const std::atomic<bool>* cancel) {
    // The flag is set only when the caller has one; a null pointer leaves the request without a
    // flag.
    if (cancel) request.cancel_flag(cancel);
    return net::send_with_retry(request, cancel);
}

Result<net::Response> bearer_get(const net::HttpClient& client, const std::string& url, std::string_view token,
                                 const std::atomic<bool>* cancel) {
    return send(client.get(url).bearer_auth(token), cancel);
}

std::string status_error(const net::Response& reply) { return edge::status_error(reply); }

const nlohmann::json& member(const nlohmann::json& value, std::string_view key) {
    // A static null is returned by reference, so a missing member can be read further (member of
    // member) without a copy or a dangling reference.
    static const nlohmann::json null_value;
    if (!value.is_object()) return null_value;
    const auto it = value.find(key);
    return it == value.end() ? null_value : *it;
}

std::string text_member(const nlohmann::json& value, std::string_view key, std::string_view fallback) {
    const auto& m = member(value, key);
    return m.is_string() ? m.get<std::string>() : std::string(fallback);
}

std::optional<std::int64_t> int_member(const nlohmann::json& value, std::string_view key) {
    const auto& m = member(value, key);
    // nlohmann keeps non-negative integers as unsigned, so they are tested first;
    // 9223372036854775808 is above INT64_MAX and gives none. Floating values match neither test
    // and give none.
    if (m.is_number_unsigned()) {
        if (m.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(m.get<std::uint64_t>());
    }
    if (m.is_number_integer()) return m.get<std::int64_t>();
    return std::nullopt;
}

bool flag_member(const nlohmann::json& value, std::string_view key) {
    const auto& m = member(value, key);
    return m.is_boolean() && m.get<bool>();
}

const nlohmann::json* non_empty_array(const nlohmann::json& value, std::string_view key) {
    const auto& m = member(value, key);
    // An empty array gives null too, so callers treat it like a missing member.
    return m.is_array() && !m.empty() ? &m : nullptr;
}

bool has_owner_like_key(const nlohmann::json* object) {
    if (!object || !object->is_object()) return false;
    for (const auto& [key, _] : object->items()) {
        // The comparison is whole-key: "Owner" matches, "owner_name" does not.
        const std::string lower = text::ascii_lower(key);
        for (std::string_view name : {"app", "team", "owner", "service", "cost-center", "cost_center", "application"})
            if (lower == name) return true;
    }
    return false;
}

std::optional<std::int64_t> timestamp_millis(std::string_view text) {
    // Both parsers must accept the text; the millisecond value comes from the second.
    if (!edge::parse_timestamp(text)) return std::nullopt;
    return timefmt::parse_rfc3339_millis(text);
}

std::string remove_all(std::string text, std::string_view part) {
    // Each search starts again from the front, so a removal that joins a new occurrence removes it
    // too: "aabb" without "ab" becomes "". An empty `part` returns the text unchanged, since
    // find("") would match forever.
    for (std::size_t at; !part.empty() && (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
    return text;
}

models::WastedResource finding(std::string id, std::string provider, std::string region, std::string type,
                               std::string details, double cost, std::string action) {
    return {std::move(id),      std::move(provider), std::move(region), std::move(type),
            std::move(details), cost,                std::move(action)};
}

}  // namespace ovt::providers::azgcp
