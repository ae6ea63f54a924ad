/*
 * Manages API webhooks and delivers scan events to them. The webhook list lives in the settings
 * store and is read and written through `stored_webhooks`. `change_api_webhooks` serialises
 * read-modify-write cycles. `send_webhook_test` and `dispatch_scan_webhooks` build a JSON body and
 * stamp it with a Unix timestamp. When a webhook has a non-blank secret they sign "timestamp.body"
 * with `sign_webhook_payload`, and they POST through the proxy from
 * `notify::global_proxy_setting`. Delivery reads only the response head, and dispatch ignores
 * every outcome.
 */
#include "notify/webhooks.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "json/writer.hpp"
#include "model/masking.hpp"
#include "model/wire/stored_lists.hpp"
#include "net/http_client.hpp"
#include "notify/trace.hpp"
#include "platform/clock.hpp"
#include "proxy/proxy_runtime.hpp"
#include "store/init.hpp"
#include "store/settings.hpp"
#include "util/text.hpp"

namespace ovt {

namespace {

wire::StoredList<ApiWebhookConfig> stored_webhooks(const db::Pool& pool) {
    // Binds the stored list to this pool's settings read and write functions.
    return wire::webhook_list({[&pool](std::string_view key) { return db::get_setting(pool, key); },
                               [&pool](std::string_view key, std::string_view value) {
                                   return db::save_setting(pool, key, value);
                               }});
}

bool wants(const ApiWebhookConfig& webhook, std::string_view event) {
    if (!webhook.is_active) return false;
    // An active webhook with no event filter receives every event. Otherwise an event must match
    // one entry, ignoring ASCII case.
    if (webhook.events.empty()) return true;
    for (const auto& e : webhook.events)
        if (text::iequals_ascii(e, event)) return true;
    return false;
}

}  // namespace

std::vector<ApiWebhookConfig> load_api_webhooks(const db::Pool& pool) {
    auto list = stored_webhooks(pool).load();
    // A list that cannot be loaded reads as empty, so callers cannot tell it apart from no
    // webhooks.
    if (!list) return {};
    return std::move(*list);
}

Status save_api_webhooks(const db::Pool& pool, const std::vector<ApiWebhookConfig>& webhooks) {
    return stored_webhooks(pool).save(webhooks);
}

Status change_api_webhooks(const db::Pool& pool, const std::function<void(std::vector<ApiWebhookConfig>&)>& change) {
    // The function-local mutex keeps two in-process changes from both loading the same list and
    // one save overwriting the other's edit. It does not guard against writers in other processes.
    static std::mutex lock;
    const std::lock_guard held(lock);
    std::vector<ApiWebhookConfig> webhooks = load_api_webhooks(pool);
    change(webhooks);
    return save_api_webhooks(pool, webhooks);
}

std::string mask_webhook_url(std::string_view url) {
    const std::string trimmed = text::trim(url);
    const std::string origin = render_probe_origin(trimmed);
    // Reached both for a bare origin and for text that `render_probe_origin` returned unchanged.
    if (origin == trimmed) return origin;
    // A text that does not read as a URL is masked whole.
    if (!trimmed.starts_with(origin)) return mask_secret_value(trimmed);
    return origin + "/***";
}

std::expected<int, WebhookTestFailure> send_webhook_test(const db::Pool& pool, const ApiWebhookConfig& webhook) {
    // The same timestamp goes into the body and the header, and through them into the signature.
    const std::int64_t timestamp = std::max<std::int64_t>(platform::now_unix(), 0);
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["event"] = "webhook.test";
    payload["message"] = "Orvanta Hub webhook test";
    payload["timestamp"] = timestamp;
    const std::string body = json::dump_compact(payload);

    net::ClientOptions options;
    options.timeout = kWebhookTimeout;
    options.proxy = notify::global_proxy_setting(pool);
    auto client = net::HttpClient::build(std::move(options));
    // The flag is true when the client could not be set up and false when the send failed.
    if (!client) return std::unexpected(WebhookTestFailure{true, std::move(client.error())});
    net::Request request = client->post(webhook.url);
    request.private_url().body(body, "application/json");
    request.header("X-OVT-Event", "webhook.test").header("X-OVT-Timestamp", std::to_string(timestamp));
    // No signature header is added when the secret is absent or blank.
    if (webhook.secret)
        if (auto signature = sign_webhook_payload(*webhook.secret, timestamp, body))
            request.sensitive_header("X-OVT-Signature", *signature);
    request.stream({.on_head = [](const net::Response&) { return false; }});
    auto reply = request.send();
    if (!reply) return std::unexpected(WebhookTestFailure{false, std::move(reply.error())});
    // Any status is returned; judging it is left to the caller.
    return static_cast<int>(reply->status);
}

std::optional<std::string> sign_webhook_payload(std::string_view secret, std::int64_t timestamp, std::string_view body) {
    if (text::trim_view(secret).empty()) return std::nullopt;
    // The HMAC-SHA256 input is the decimal timestamp, a dot, then the exact body bytes. For
    // example, timestamp 100 signs "100.{...}".
    const std::string payload = fmt::format("{}.{}", timestamp, body);
    return "sha256=" + crypto::hex(crypto::hmac_sha256(secret, payload));
}

std::string build_scan_webhook_body(std::string_view event, std::string_view scan_id, std::string_view status,
                                    std::optional<std::uint64_t> resources_found, std::optional<double> savings,
                                    const std::optional<std::string>& error, std::int64_t timestamp) {
    // `nlohmann::json` objects keep their keys sorted. Absent values, and non-finite savings, are
    // written as null.
    nlohmann::json body{
        {"error", error ? nlohmann::json(*error) : nlohmann::json()},
        {"estimated_monthly_savings",
         savings && std::isfinite(*savings) ? nlohmann::json(*savings) : nlohmann::json()},
        {"event", event},
        {"resources_found", resources_found ? nlohmann::json(*resources_found) : nlohmann::json()},
        {"scan_id", scan_id},
        {"status", status},
        {"timestamp", timestamp},
    };
    return json::dump_compact(body);
}

void dispatch_scan_webhooks(const std::filesystem::path& db_path, std::string_view job_id, std::string_view status,
                            std::optional<std::uint64_t> resources_found, std::optional<double> savings,
                            const std::optional<std::string>& error) {
    // Opens its own pool from the path. Any setup failure ends the dispatch silently.
    auto pool = db::init_db(db_path);
    if (!pool) return;
    const std::vector<ApiWebhookConfig> webhooks = load_api_webhooks(*pool);
    if (webhooks.empty()) return;
    std::string_view event;
    // Only "completed" and "failed" produce an event; other statuses send nothing.
    if (status == "completed") event = "scan.completed";
    else if (status == "failed") event = "scan.failed";
    else return;

    const std::int64_t timestamp = platform::now_unix();
    // One body and one timestamp are shared by every webhook, so each signature differs only by
    // its secret.
    const std::string body = build_scan_webhook_body(event, job_id, status, resources_found, savings, error, timestamp);
    net::ClientOptions options;
    options.timeout = kWebhookTimeout;
    options.connect_timeout = kWebhookTimeout;
    options.proxy = notify::global_proxy_setting(*pool);
    auto client = net::HttpClient::build(std::move(options));
    if (!client) return;

    for (const auto& webhook : webhooks) {
        if (!wants(webhook, event)) continue;
        net::Request request = client->post(webhook.url);
        request.private_url().body(body, "application/json");
        request.header("X-OVT-Event", std::string(event)).header("X-OVT-Timestamp", std::to_string(timestamp));
        if (webhook.secret)
            if (auto signature = sign_webhook_payload(*webhook.secret, timestamp, body))
                request.sensitive_header("X-OVT-Signature", *signature);
        // Only the head is read, and the send result is dropped, so one failing webhook does not
        // stop the rest.
        request.stream({.on_head = [](const net::Response&) { return false; }});
        (void)request.send();
    }
}

}  // namespace ovt

namespace ovt::notify {

net::ProxySetting global_proxy_setting(const db::Pool& pool) {
    const proxy_runtime::ResolvedProxy route = proxy_runtime::resolve_proxy_runtime(pool, std::nullopt);
    // A custom URL that normalises to empty means no proxy. Modes other than "custom" and "system"
    // also mean no proxy.
    if (route.mode == "custom") {
        const std::string url = proxy_runtime::normalize_custom_proxy_url(route.url);
        return url.empty() ? net::ProxySetting::none() : net::ProxySetting::via(url);
    }
    if (route.mode != "system") return net::ProxySetting::none();
    // The proxy variables the program started with, not the ones a guard holds now.
    const auto& values = proxy_runtime::system_proxy_env().values;
    auto first = [&](std::initializer_list<std::size_t> indexes) -> std::string {
        for (const std::size_t i : indexes)
            if (values[i] && !values[i]->empty()) return *values[i];
        return {};
    };
    const std::string proxy = first({1, 5, 2, 6, 0, 4});  // HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy, HTTP_PROXY, http_proxy
    if (proxy.empty()) return net::ProxySetting::none();
    // The second argument is the first non-empty of two further captured values, and is empty when
    // neither is set.
    return net::ProxySetting::via(proxy, first({3, 7}));
}

}  // namespace ovt::notify
