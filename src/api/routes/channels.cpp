/*
 * Serves the notification channel routes over the store. Every list, create and update answer goes
 * through `channel_answer`, which masks the config. An update loads the stored channel, merges the
 * sent fields into it after normalizing and validating them, and saves the whole record. The test
 * route works on either a stored channel or an unsaved payload built with the create rules.
 */
#include "api/routes/channels.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/route_table.hpp"
#include "model/finding_json.hpp"
#include "model/runtime_helpers.hpp"
#include "model/wire/answers.hpp"
#include "notify/channel_rules.hpp"
#include "notify/channel_test.hpp"
#include "store/accounts.hpp"
#include "util/text.hpp"

namespace ovt::api {

namespace {

using json_t = nlohmann::ordered_json;

constexpr std::string_view kNotFound = "notification channel id not found";

// `config` is replaced after `record_json`, so these answers carry only the masked form of the
// config.
json_t channel_answer(const models::NotificationChannel& channel) {
    json_t row = record_json(channel);
    row["config"] = mask_channel_config_text(channel.config);
    return row;
}

// The outer error is a failure to reach or read the store; nullopt means no channel has the id,
// and the outer error and nullopt become 500 and 404 in the callers.
std::expected<std::optional<models::NotificationChannel>, ApiError> find_channel(const LocalApiState& state,
                                                                                  std::string_view id) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto channels = db::list_notification_channels(*pool);
    if (!channels) return std::unexpected(api_error(500, std::move(channels.error())));
    for (auto& channel : *channels)
        if (channel.id == id) return std::move(channel);
    return std::nullopt;
}

template <class T>
std::expected<T, ApiError> bad_request_of(Result<T> result) {
    if (!result) return std::unexpected(api_error(400, std::move(result.error())));
    return std::move(*result);
}

}  // namespace

RecordResult handle_api_list_notification_channels(const LocalApiState& state) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto channels = db::list_notification_channels(*pool);
    if (!channels) return std::unexpected(api_error(500, std::move(channels.error())));
    json_t out = json_t::array();
    for (const auto& channel : *channels) out.push_back(channel_answer(channel));
    return out;
}

RecordResult handle_api_create_notification_channel(const LocalApiState& state,
                                                     const ApiNotificationChannelCreateRequest& body) {
    // The channel is built and checked before the store is opened, so a bad payload is refused
    // without touching it. A failed save is a 500 here, while the account routes answer a refused
    // save with 400.
    auto channel = build_notification_channel_from_create(body);
    if (!channel) return std::unexpected(api_error(400, std::move(channel.error())));
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    if (auto saved = db::save_notification_channel(*pool, *channel); !saved)
        return std::unexpected(api_error(500, std::move(saved.error())));
    return channel_answer(*channel);
}

RecordResult handle_api_update_notification_channel(const LocalApiState& state, std::string_view channel_id,
                                                     const ApiNotificationChannelUpdateRequest& body) {
    // A PATCH with no fields is refused before any lookup.
    if (!body.name && !body.method && !body.config && !body.is_active && !body.proxy_profile_id &&
        !body.trigger_mode && !body.min_savings && !body.min_findings)
        return std::unexpected(api_error(400, "At least one field must be provided for update."));
    auto found = find_channel(state, channel_id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api_error(404, std::string(kNotFound)));
    models::NotificationChannel channel = std::move(**found);

    // The method is normalized and validated even when not sent, so a stored method that fails
    // validation makes every update of that channel a 400.
    channel.method = notification_runtime::normalize_notification_method_for_storage(body.method.value_or(channel.method));
    if (!notification_runtime::validate_notification_method(channel.method))
        return std::unexpected(api_error(400, "unsupported notification method."));
    if (body.trigger_mode) {
        // Each threshold is normalized only when sent, and the normalizer receives the optional
        // itself; its error text becomes the 400 answer.
        auto mode = bad_request_of(runtime_helpers::normalize_channel_trigger_mode_for_storage(body.trigger_mode));
        if (!mode) return std::unexpected(std::move(mode.error()));
        channel.trigger_mode = std::move(*mode);
    }
    if (body.min_savings) {
        auto savings = bad_request_of(runtime_helpers::normalize_channel_min_savings_for_storage(body.min_savings));
        if (!savings) return std::unexpected(std::move(savings.error()));
        channel.min_savings = *savings;
    }
    if (body.min_findings) {
        auto findings = bad_request_of(runtime_helpers::normalize_channel_min_findings_for_storage(body.min_findings));
        if (!findings) return std::unexpected(std::move(findings.error()));
        channel.min_findings = *findings;
    }
    // Unlike the account update, a blank name or config is silently ignored and the stored value
    // is kept.
    if (body.name)
        if (std::string name = text::trim(*body.name); !name.empty()) channel.name = std::move(name);
    bool config_sent = false;
    if (body.config)
        if (std::string config = text::trim(*body.config); !config.empty()) {
            channel.config = std::move(config);
            config_sent = true;
        }
    // A config that cannot be opened is never written back as empty.
    if (channel.secret_error && !config_sent) return std::unexpected(api_error(400, *channel.secret_error));
    if (body.is_active) channel.is_active = *body.is_active;
    // The proxy is changed only when an id is sent, so an update cannot clear it.
    if (body.proxy_profile_id) channel.proxy_profile_id = body.proxy_profile_id;

    // The store is opened again here because the pool opened by `find_channel` ended with that
    // call.
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    if (auto saved = db::save_notification_channel(*pool, channel); !saved)
        return std::unexpected(api_error(500, std::move(saved.error())));
    return channel_answer(channel);
}

RecordResult handle_api_delete_notification_channel(const LocalApiState& state, std::string_view channel_id) {
    auto pool = open_route_store(state);
    if (!pool) return std::unexpected(std::move(pool.error()));
    // No lookup happens first; the store decides whether an unknown id is an error, and any error
    // it returns is answered 400.
    if (auto deleted = db::delete_notification_channel(*pool, channel_id); !deleted)
        return std::unexpected(api_error(400, std::move(deleted.error())));
    return deleted_answer(channel_id);
}

RecordResult handle_api_test_notification_channel(const LocalApiState& state, const ApiNotificationTestRequest& body) {
    models::NotificationChannel channel;
    // A `channel_id` takes precedence when a payload is also sent. An inline payload is checked
    // with the create rules but never saved.
    if (body.channel_id) {
        auto found = find_channel(state, *body.channel_id);
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found) return std::unexpected(api_error(404, std::string(kNotFound)));
        channel = std::move(**found);
    } else if (!body.channel) {
        return std::unexpected(api_error(400, "channel_id or channel payload is required."));
    } else {
        auto built = build_notification_channel_from_create(*body.channel);
        if (!built) return std::unexpected(api_error(400, std::move(built.error())));
        channel = std::move(*built);
    }
    return record_json(test_notification_channel({state.app_handle.db_path(), state.app_version}, channel));
}

void register_channel_routes(Router& router) {
    mount(router, Method::Get, "/v1/notifications/channels", read_route(handle_api_list_notification_channels));
    mount(router, Method::Post, "/v1/notifications/channels", body_route(handle_api_create_notification_channel));
    mount(router, Method::Post, "/v1/notifications/channels/test", body_route(handle_api_test_notification_channel));
    // "test" is a literal sibling of ":channel_id" and is preferred over it, so PATCH
    // ".../channels/test" reaches the node that has only POST and gets 405.
    mount(router, Method::Patch, "/v1/notifications/channels/:channel_id",
          id_body_route("channel_id", handle_api_update_notification_channel));
    mount(router, Method::Delete, "/v1/notifications/channels/:channel_id",
          id_route("channel_id", handle_api_delete_notification_channel));
}

}  // namespace ovt::api
