/*
 * Turns a stored notification channel into one HTTP POST and reports the outcome.
 * `send_notification_with_proxy` builds a client, parses the channel's JSON config into
 * `ChannelConfig` through the `json::Record` mapping, and asks `target_of` for the URL, body and
 * optional bearer token by method. It then sends with `post_unread`, which reads only the response
 * head. Errors from the HTTP client pass through `without_request_address`, so the request URL
 * does not reach callers. `send_slack_notification` is a separate fixed-text path to one webhook,
 * and it ignores the status it gets back.
 */
#include "notify/sender.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "net/endpoints.hpp"
#include "net/url.hpp"
#include "platform/env.hpp"
#include "util/text.hpp"

namespace ovt {

// Maps the config's JSON member names onto `ChannelConfig` fields for `json::read_text`. A JSON
// member not listed here has no field to fill.
template <>
struct json::Record<notify::ChannelConfig> {
    using T = notify::ChannelConfig;
    static constexpr std::string_view name = "struct ChannelConfig";
    static constexpr auto fields = std::tuple{
        json::field("url", &T::url),
        json::field("token", &T::token),
        json::field("chat_id", &T::chat_id),
        json::field("phone_id", &T::phone_id),
        json::field("to_phone", &T::to_phone),
    };
};

namespace notify {

namespace {

// What `target_of` produces for one send. `bearer` is set only for WhatsApp, and `ordered_json`
// keeps the body's members in the order written.
struct Target {
    std::string url;
    nlohmann::ordered_json body;
    std::optional<std::string> bearer;
};

// Dispatches on the exact method string. Each required field is checked in the order written, and
// the first one missing or blank is the error returned.
Result<Target> target_of(const models::NotificationChannel& channel, const ChannelConfig& config,
                         std::string_view message) {
    const std::string_view method = channel.method;
    if (method == "slack" || method == "teams" || method == "discord" || method == "webhook") {
        auto url = require_non_empty(config.url, "url");
        if (!url) return fail(url.error());
        // The four webhook-style methods differ only in the body member: "content" for discord,
        // "message" for webhook, and "text" for slack and teams.
        const char* member = method == "discord" ? "content" : method == "webhook" ? "message" : "text";
        return Target{std::move(*url), {{member, message}}, std::nullopt};
    }
    if (method == "telegram") {
        auto token = require_non_empty(config.token, "token");
        if (!token) return fail(token.error());
        auto chat_id = require_non_empty(config.chat_id, "chat_id");
        if (!chat_id) return fail(chat_id.error());
        auto base = net::endpoints::resolve("telegram_bot_api");
        if (!base) return fail(base.error());
        // The token is percent-encoded into the URL path, so this target carries no bearer header.
        return Target{fmt::format("{}/bot{}/sendMessage", *base, net::url::percent_encode(*token, ":")),
                      {{"chat_id", *chat_id}, {"text", message}, {"parse_mode", "Markdown"}},
                      std::nullopt};
    }
    if (method == "whatsapp") {
        auto token = require_non_empty(config.token, "token");
        if (!token) return fail(token.error());
        auto phone_id = require_non_empty(config.phone_id, "phone_id");
        if (!phone_id) return fail(phone_id.error());
        auto to_phone = require_non_empty(config.to_phone, "to_phone");
        if (!to_phone) return fail(to_phone.error());
        auto base = net::endpoints::resolve("whatsapp_graph_api");
        if (!base) return fail(base.error());
        nlohmann::ordered_json body{{"messaging_product", "whatsapp"},
                                    {"to", *to_phone},
                                    {"type", "text"},
                                    {"text", {{"body", message}}}};
        // The phone id is encoded as a single path segment, and the token travels as the bearer
        // header instead.
        return Target{fmt::format("{}/v17.0/{}/messages", *base, net::url::encode_path_segment(*phone_id)),
                      std::move(body), std::move(*token)};
    }
    return fail(fmt::format("Unsupported notification method: {}", channel.method));
}

// Sends and hands back the final status without reading the body.
Result<int> post_unread(net::Request request) {
    // Returning false from `on_head` stops the request once the head arrives, so only the status
    // is kept.
    request.stream({.on_head = [](const net::Response&) { return false; }});
    auto reply = request.send();
    if (!reply) return fail(without_request_address(reply.error()));
    return reply->status;
}

}  // namespace

// Removes every " for url (" … ")" span. The search resumes where the removed text began. For
// example, "timeout for url (x) after 10s" becomes "timeout after 10s". An opening with no closing
// ")" ends the scan and leaves the rest as it was.
std::string without_request_address(std::string_view error) {
    std::string out(error);
    for (std::size_t at = out.find(" for url ("); at != std::string::npos; at = out.find(" for url (", at)) {
        // Searches past the 10 characters of " for url (".
        const auto close = out.find(')', at + 10);
        if (close == std::string::npos) break;
        out.erase(at, close + 1 - at);
    }
    return out;
}

Result<net::HttpClient> build_http_client(const std::optional<std::string>& proxy_url) {
    net::ClientOptions options;
    options.connect_timeout = kConnectTimeout;
    options.timeout = kRequestTimeout;
    // A given proxy URL that is blank after trimming leaves the client's default proxy option as
    // it is. The NO_PROXY check runs only when no proxy URL is given at all.
    if (proxy_url) {
        const std::string trimmed = text::trim(*proxy_url);
        if (!trimmed.empty()) options.proxy = net::ProxySetting::via(trimmed);
    } else if (const auto no_proxy = platform::env::get("NO_PROXY"); no_proxy && text::trim_view(*no_proxy) == "*") {
        options.proxy = net::ProxySetting::none();
    }
    return net::HttpClient::build(std::move(options));
}

Result<std::string> require_non_empty(const std::optional<std::string>& value, std::string_view field) {
    if (value) {
        std::string trimmed = text::trim(*value);
        // Returns the trimmed value, so callers use it without surrounding whitespace.
        if (!trimmed.empty()) return trimmed;
    }
    return fail(fmt::format("Missing required field: {}", field));
}

Result<std::uint16_t> ensure_http_success(int status) {
    // The cast cannot lose anything, because 200–299 fits in 16 bits.
    if (status >= 200 && status <= 299) return static_cast<std::uint16_t>(status);
    return fail(fmt::format("Notification request failed with HTTP {}", status));
}

Result<std::uint16_t> send_notification_with_proxy(const std::optional<std::string>& proxy_url, std::string_view message,
                                                   const models::NotificationChannel& channel) {
    // The client is built before the config is parsed, so a client error is reported ahead of a
    // bad config.
    auto client = build_http_client(proxy_url);
    if (!client) return fail(client.error());
    auto config = json::read_text<ChannelConfig>(channel.config);
    if (!config) return fail(config.error());
    auto target = target_of(channel, *config, message);
    if (!target) return fail(target.error());

    net::Request request = client->post(target->url);
    request.private_url().body(json::dump_compact(target->body), "application/json");
    if (target->bearer) request.bearer_auth(*target->bearer);
    auto status = post_unread(std::move(request));
    if (!status) return fail(status.error());
    // A non-2xx status becomes an error here; a transport error has already returned above.
    return ensure_http_success(*status);
}

Status send_slack_notification(std::string_view webhook_url, std::uint64_t findings, std::string_view currency_symbol,
                               double savings) {
    auto client = build_http_client(std::nullopt);
    if (!client) return fail(client.error());
    // The savings value is printed with two decimals after the caller's currency symbol.
    const std::string text = fmt::format(
        "🚨 *Cloud Waste Found!* \n\nOrvanta Hub detected *{}* idle resources with a potential savings of "
        "*{}{:.2f}/mo*.\n\nPlease open the app to review and cleanup.",
        findings, currency_symbol, savings);
    net::Request request = client->post(std::string(webhook_url));
    request.private_url().body(json::dump_compact(nlohmann::ordered_json{{"text", text}}), "application/json");
    // Only a transport error fails. Any HTTP status, 4xx and 5xx included, returns success.
    auto status = post_unread(std::move(request));
    if (!status) return fail(status.error());
    return {};
}

}  // namespace notify
}  // namespace ovt
