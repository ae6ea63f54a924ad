/*
 * Declares five channel handlers and one route registration function. Every handler reads a
 * LocalApiState and returns a RecordResult. Update and delete name their channel by a string_view
 * id. Create, update and test each take a typed wire request body.
 */
#pragma once

#include <string_view>

#include "api/router.hpp"
#include "api/routes/route_helpers.hpp"
#include "api/state.hpp"
#include "model/wire/requests.hpp"

// The notification channel routes and the channel test. Configs are stored
// in full and answered masked.
namespace ovt::api {

RecordResult handle_api_list_notification_channels(const LocalApiState& state);
RecordResult handle_api_create_notification_channel(const LocalApiState& state,
                                                     const ApiNotificationChannelCreateRequest& body);
// The channel id is a view, so its text must stay alive until the call returns.
RecordResult handle_api_update_notification_channel(const LocalApiState& state, std::string_view channel_id,
                                                     const ApiNotificationChannelUpdateRequest& body);
RecordResult handle_api_delete_notification_channel(const LocalApiState& state, std::string_view channel_id);
RecordResult handle_api_test_notification_channel(const LocalApiState& state, const ApiNotificationTestRequest& body);

// Takes the Router that the channel routes are mounted on.
void register_channel_routes(Router& router);

}  // namespace ovt::api
