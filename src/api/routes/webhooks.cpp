/*
 * Manages the stored list of outbound webhooks: listing, creating, deleting and sending a test
 * delivery. Creation checks and normalizes the request before the store is opened, then appends
 * through change_api_webhooks, which hands the whole list over for editing. Deletion edits the
 * same list by id. Each answer that shows a webhook goes through webhook_answer, which reduces it
 * with public_webhook and masks its url.
 */
#include "api/routes/webhooks.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/route_table.hpp"
#include "model/wire/scan_records.hpp"
#include "notify/webhooks.hpp"
#include "platform/clock.hpp"
#include "platform/uuid.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

using json_t = nlohmann::ordered_json;

// Works on a copy: public_webhook comes first, then the url mask, and the caller's config is left
// as it was.
json_t webhook_answer(const ApiWebhookConfig& webhook) {
    ApiWebhookConfig shown = public_webhook(webhook);
    shown.url = mask_webhook_url(shown.url);
    return record_json(shown);
}

// No events list gives the default pair. A given list is trimmed, lowercased, emptied of blanks,
// sorted and deduplicated, so [" Scan.Failed", "scan.failed", ""] gives ["scan.failed"]. An
// explicit empty list stays empty.
std::vector<std::string> normalize_events(const std::optional<std::vector<std::string>>& events) {
    if (!events) return {"scan.completed", "scan.failed"};
    std::vector<std::string> out;
    for (const auto& event : *events)
        if (std::string trimmed = text::trim(event); !trimmed.empty()) out.push_back(text::ascii_lower(trimmed));
    std::sort(out.begin(), out.end());
    // std::unique drops only adjacent repeats, which is why the sort comes first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

RecordResult handle_api_list_webhooks(const LocalApiState& state) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    json_t out = json_t::array();
    for (const auto& webhook : load_api_webhooks(*pool)) out.push_back(webhook_answer(webhook));
    return out;
}

RecordResult handle_api_create_webhook(const LocalApiState& state, const ApiWebhookCreateRequest& body) {
    ApiWebhookConfig webhook;
    webhook.url = text::trim(body.url);
    if (!webhook.url.starts_with("http://") && !webhook.url.starts_with("https://"))
        return std::unexpected(api_error(400, "webhook url must start with http:// or https://"));
    const std::string name = text::trim(body.name.value_or(""));
    webhook.name = name.empty() ? "webhook" : name;
    // A secret that trims to empty counts as no secret, and has_secret then comes out false.
    if (body.secret)
        if (std::string secret = text::trim(*body.secret); !secret.empty()) webhook.secret = std::move(secret);
    webhook.id = platform::new_uuid_v4();
    webhook.events = normalize_events(body.events);
    webhook.is_active = body.is_active.value_or(true);
    // Clamped at zero so a clock reading before the epoch never stores a negative time.
    webhook.created_at = std::max<std::int64_t>(platform::now_unix(), 0);
    webhook.has_secret = webhook.secret.has_value();

    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto saved = change_api_webhooks(*pool, [&](std::vector<ApiWebhookConfig>& list) { list.push_back(webhook); });
    if (!saved) return std::unexpected(api_error(500, std::move(saved.error())));
    return webhook_answer(webhook);
}

RecordResult handle_api_delete_webhook(const LocalApiState& state, std::string_view webhook_id) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    // An unknown id removes nothing and is still answered as deleted.
    auto saved = change_api_webhooks(*pool, [&](std::vector<ApiWebhookConfig>& list) {
        std::erase_if(list, [&](const ApiWebhookConfig& w) { return w.id == webhook_id; });
    });
    if (!saved) return std::unexpected(api_error(500, std::move(saved.error())));
    return deleted_answer(webhook_id);
}

RecordResult handle_api_test_webhook(const LocalApiState& state, std::string_view webhook_id) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    const std::vector<ApiWebhookConfig> webhooks = load_api_webhooks(*pool);
    const auto it = std::find_if(webhooks.begin(), webhooks.end(),
                                 [&](const ApiWebhookConfig& w) { return w.id == webhook_id; });
    if (it == webhooks.end()) return std::unexpected(api_error(404, "webhook id not found"));
    auto status = send_webhook_test(*pool, *it);
    // The sender's error picks the status: an error flagged client_failed answers 500, any other
    // answers 400, in both cases with the sender's text.
    if (!status) return std::unexpected(api_error(status.error().client_failed ? 500 : 400, status.error().text));
    json_t out = json_t::object();
    // Any status the receiver sent back is a successful route answer; a receiver 404, for example,
    // gives ok false and status 404.
    out["ok"] = *status >= 200 && *status <= 299;
    out["status"] = *status;
    return out;
}

void register_webhook_routes(Router& router) {
    mount(router, Method::Get, "/v1/webhooks", read_route(handle_api_list_webhooks));
    mount(router, Method::Post, "/v1/webhooks", body_route(handle_api_create_webhook));
    mount(router, Method::Delete, "/v1/webhooks/:webhook_id", id_route("webhook_id", handle_api_delete_webhook));
    mount(router, Method::Post, "/v1/webhooks/:webhook_id/test", id_route("webhook_id", handle_api_test_webhook));
}

}  // namespace ovt::api
