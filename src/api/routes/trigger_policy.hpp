#pragma once

#include "api/router.hpp"
#include "api/routes/route_helpers.hpp"
#include "api/state.hpp"
#include "model/wire/requests.hpp"

// The application-wide notification trigger mode (setting
// `notification_trigger_mode`), read and set.
namespace ovt::api {

RecordResult handle_api_get_notification_policy(const LocalApiState& state);
RecordResult handle_api_patch_notification_policy(const LocalApiState& state,
                                                  const ApiNotificationPolicyPatchRequest& body);

void register_trigger_policy_routes(Router& router);

}  // namespace ovt::api
