/*
 * Carries one bearer-token GET from endpoint to parsed reply. base_url resolves the endpoint and
 * refuses a base that is not https, except plain http on loopback. bearer_get then sends the token
 * through a client with bounded time-outs, under retry and the optional cancel flag. The remaining
 * helpers read what comes back: a failure text for a bad status, a full RFC 3339 time stamp, and a
 * token taken from either JSON or raw credential text.
 */
#include "providers/edge_common.hpp"

#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/endpoints.hpp"
#include "net/retry.hpp"
#include "net/url.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ovt::providers::edge {

namespace {

constexpr std::chrono::seconds kConnectTimeout{15};
constexpr std::chrono::seconds kCallTimeout{60};

bool loopback_http(std::string_view url) {
    for (std::string_view prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        if (!url.starts_with(prefix)) continue;
        const std::string_view rest = url.substr(prefix.size());
        if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
    }
    return false;
}

}  // namespace

net::HttpClient make_client() {
    net::ClientOptions options;
    options.connect_timeout = kConnectTimeout;
    options.timeout = kCallTimeout;
    return net::HttpClient(std::move(options));
}

Result<std::string> base_url(std::string_view endpoint) {
    auto base = net::endpoints::resolve(endpoint);
    if (!base) return base;
    // The check runs on the resolved base, so the address that is checked is exactly the one the
    // token would be sent to.
    if (!base->starts_with("https://") && !loopback_http(*base))
        return fail(fmt::format("the {} address is not https; the token is not sent", endpoint));
    return base;
}

Result<net::Response> bearer_get(const net::HttpClient& client, const std::string& url, std::string_view token,
                                 const std::atomic<bool>* cancel) {
    auto request = client.get(url).bearer_auth(token);
    // The flag is set on the request only when one is given; the retry call receives it either
    // way.
    if (cancel) request.cancel_flag(cancel);
    return net::send_with_retry(request, cancel);
}

std::string status_error(const net::Response& reply) {
    // A status that error_for_status rejects keeps that function's own text. Any other reply
    // passed here gets a generic message with the URL redacted.
    if (auto status = reply.error_for_status(); !status) return status.error();
    return fmt::format("unexpected HTTP status {} for url ({})", net::status_text(reply.status), net::url::redact(reply.url));
}

std::optional<std::int64_t> parse_timestamp(std::string_view text) {
    // A date alone is no time stamp: the time of day and the offset are required.
    if (text.size() < 20) return std::nullopt;
    // Index 10 follows the ten-character date, so in the 20-character form "YYYY-MM-DDThh:mm:ssZ"
    // it is the 'T'.
    const char sep = text[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    // Leading or trailing whitespace makes the text differ from its trimmed form, so it is
    // rejected rather than silently tolerated.
    if (text::trim(text).size() != text.size()) return std::nullopt;
    const std::size_t n = text.size();
    const bool zulu = text.back() == 'Z' || text.back() == 'z';
    // A numeric offset such as "+05:30" ends the text, which puts its sign six characters from the
    // end and its colon three from the end.
    const bool offset = (text[n - 6] == '+' || text[n - 6] == '-') && text[n - 3] == ':';
    if (!zulu && !offset) return std::nullopt;
    return timefmt::parse_rfc3339(text);
}

std::string credential_member(std::string_view credentials, std::string_view member, bool* parsed) {
    const auto doc = nlohmann::json::parse(credentials, nullptr, false);
    // Set before the object check. A JSON array or number counts as parsed even though no member
    // can be returned from it.
    if (parsed) *parsed = !doc.is_discarded();
    if (doc.is_discarded() || !doc.is_object()) return {};
    const auto it = doc.find(member);
    if (it == doc.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string live_token(std::string_view credentials, std::string_view member) {
    bool parsed = false;
    std::string token = credential_member(credentials, member, &parsed);
    // Any text that parses as JSON, even a bare number, yields the member or empty. Only text that
    // is not JSON is used whole, after trimming.
    return parsed ? token : text::trim(credentials);
}

}  // namespace ovt::providers::edge
