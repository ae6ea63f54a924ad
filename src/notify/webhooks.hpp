#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/wire/scan_records.hpp"
#include "net/proxy_config.hpp"
#include "store/pool.hpp"
#include "util/result.hpp"

// The outbound webhooks of the local API's scan jobs: the stored list, the
// signed event, and its delivery.
namespace ovt {

inline constexpr std::chrono::milliseconds kWebhookTimeout{8'000};

// The stored list; unreadable or missing is an empty list (an unreadable text
// stays in the store until a save keeps it aside, see wire::StoredList).
std::vector<ApiWebhookConfig> load_api_webhooks(const db::Pool& pool);
// Replaces the whole list; the store's error text on failure (the API answers 500).
Status save_api_webhooks(const db::Pool& pool, const std::vector<ApiWebhookConfig>& webhooks);

// Loads the list, lets `change` edit it and saves it, all under one
// process-wide lock, so overlapping changes never drop each other's records.
Status change_api_webhooks(const db::Pool& pool, const std::function<void(std::vector<ApiWebhookConfig>&)>& change);

// The receiver address as answers show it: its origin, and "/***" in place of
// any path or query (which often carry a token).
std::string mask_webhook_url(std::string_view url);

// The outcome of a test delivery: the receiver's HTTP status, or why it was
// not sent (`client_failed`: the client could not be built).
struct WebhookTestFailure {
    bool client_failed = false;
    std::string text;
};
// Posts the signed "webhook.test" event to the webhook (8 s in all) through
// the global proxy route.
std::expected<int, WebhookTestFailure> send_webhook_test(const db::Pool& pool, const ApiWebhookConfig& webhook);

// "sha256=" + the lower-case hex HMAC-SHA256 of "{timestamp}.{body}" under the
// secret's bytes as stored; none when the secret is blank.
std::optional<std::string> sign_webhook_payload(std::string_view secret, std::int64_t timestamp, std::string_view body);

// The event body: members in byte order, compact.
std::string build_scan_webhook_body(std::string_view event, std::string_view scan_id, std::string_view status,
                                    std::optional<std::uint64_t> resources_found, std::optional<double> savings,
                                    const std::optional<std::string>& error, std::int64_t timestamp);

// Posts "scan.completed" or "scan.failed" to every active webhook that wants
// it, one after another, 8 s each, through the global proxy route. Answers
// and failures are not examined; nothing is reported.
void dispatch_scan_webhooks(const std::filesystem::path& db_path, std::string_view job_id, std::string_view status,
                            std::optional<std::uint64_t> resources_found, std::optional<double> savings,
                            const std::optional<std::string>& error);

}  // namespace ovt

namespace ovt::notify {

// The client proxy of the global route (settings `proxy_mode` / `proxy_url`),
// fixed without touching the proxy variables another operation may hold.
net::ProxySetting global_proxy_setting(const db::Pool& pool);

}  // namespace ovt::notify
