#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "net/http_client.hpp"
#include "providers/check_types.hpp"
#include "providers/live_ops.hpp"
#include "util/result.hpp"

// The request frame shared by the bearer-token scanners of DigitalOcean,
// Linode, Akamai, Vultr and Cloudflare: one GET with the token, under the
// retry policy, the cancel flag and bounded time-outs.
namespace ovt::providers::edge {

// A client on the current proxy route (the environment copy) with bounded time-outs.
net::HttpClient make_client();

// The base address of the named endpoint; tokens go only to https addresses
// (plain http to loopback is allowed, for tests).
Result<std::string> base_url(std::string_view endpoint);

// GET of the URL with "Authorization: Bearer <token>" (sensitive).
Result<net::Response> bearer_get(const net::HttpClient& client, const std::string& url, std::string_view token,
                                 const std::atomic<bool>* cancel);

// A reply outside 200-299 as a failure: a refused token or a provider error
// is never an empty listing.
std::string status_error(const net::Response& reply);

// One reply read as the typed record L: a transport failure, a status outside
// 200-299 or a body that is not L fails.
template <class L>
Result<L> get_record(const net::HttpClient& client, const std::string& url, std::string_view token,
                     const std::atomic<bool>* cancel) {
    auto reply = bearer_get(client, url, token, cancel);
    if (!reply) return fail(reply.error());
    if (!reply->ok()) return fail(status_error(*reply));
    return reply->read<L>();
}

// The same for a path under the named endpoint's base address.
template <class L>
Result<L> get_endpoint_record(const net::HttpClient& client, std::string_view endpoint, std::string_view path,
                              std::string_view token, const std::atomic<bool>* cancel) {
    auto base = base_url(endpoint);
    if (!base) return fail(base.error());
    return get_record<L>(client, *base + std::string(path), token, cancel);
}

// An RFC 3339 date-time with its time of day and offset, as Unix seconds; a
// bare date or any other text gives none.
std::optional<std::int64_t> parse_timestamp(std::string_view text);

// The member of a JSON object text when it is a string; empty otherwise
// (also when the text is not JSON or not an object). `parsed` tells whether
// the text was one JSON document.
std::string credential_member(std::string_view credentials, std::string_view member, bool* parsed = nullptr);

// The token of a live step: the member when the text is a JSON object and
// the member a string; the whole text, trimmed, when it is not JSON; else empty.
std::string live_token(std::string_view credentials, std::string_view member);

// The live step of a token scanner: nothing without a token, else the two
// operations of Scanner(token, cancel) in order.
template <class Scanner>
LiveMetrics token_live_operations(std::string member, CheckOutcome (Scanner::*first)() const,
                                  CheckOutcome (Scanner::*second)() const) {
    return [member = std::move(member), first, second](const LiveInput& input) {
        std::string token = live_token(input.credentials, member);
        if (token.empty()) return std::vector<models::WastedResource>{};
        auto make = [&token](std::string_view, bool, const std::atomic<bool>* cancel) {
            return Scanner(token, cancel);
        };
        return live_operations<Scanner>(make, first, second)(input);
    };
}

}  // namespace ovt::providers::edge
