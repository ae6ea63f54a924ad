#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/finding.hpp"
#include "net/http_client.hpp"
#include "util/result.hpp"

// The chat and webhook senders: one channel and one message text in, one
// POST out. They keep no state and write no log, trace or audit entry; their
// error texts never carry the request address (a bot token sits in the
// Telegram path, a webhook address is itself the credential).
namespace ovt::notify {

inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kRequestTimeout{20'000};

// A channel's `config`: members absent or null stay absent, present ones
// must be strings; other members are ignored.
struct ChannelConfig {
    std::optional<std::string> url;
    std::optional<std::string> token;
    std::optional<std::string> chat_id;
    std::optional<std::string> phone_id;
    std::optional<std::string> to_phone;
};

// The client of one message: 10 s to connect, 20 s in all. A non-blank proxy
// URL routes every request through it; without one, NO_PROXY "*" (trimmed)
// switches every proxy off, else the environment copy's proxy variables apply.
Result<net::HttpClient> build_http_client(const std::optional<std::string>& proxy_url);

// The value trimmed, or "Missing required field: {field}".
Result<std::string> require_non_empty(const std::optional<std::string>& value, std::string_view field);
// The status when it is 2xx, else "Notification request failed with HTTP {status}".
Result<std::uint16_t> ensure_http_success(int status);

// Sends `message` to the channel by its method ("slack", "teams", "discord",
// "webhook", "telegram", "whatsapp", compared byte for byte). One request,
// no retry; the answer's 2xx status or the error text.
Result<std::uint16_t> send_notification_with_proxy(const std::optional<std::string>& proxy_url, std::string_view message,
                                                   const models::NotificationChannel& channel);

// The legacy Slack summary to one incoming webhook; any answer counts as sent.
Status send_slack_notification(std::string_view webhook_url, std::uint64_t findings, std::string_view currency_symbol,
                               double savings);

// A client's error text without the request address ("... for url (...)"
// removed), for texts that reach traces, logs and answers.
std::string without_request_address(std::string_view error);

}  // namespace ovt::notify
