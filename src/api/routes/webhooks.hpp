#pragma once

#include <string_view>

#include "api/router.hpp"
#include "api/routes/route_helpers.hpp"
#include "api/state.hpp"
#include "model/wire/requests.hpp"

// The outbound webhook routes: the stored list (answered without secrets and
// with receiver addresses masked), and a signed test delivery.
namespace ovt::api {

RecordResult handle_api_list_webhooks(const LocalApiState& state);
RecordResult handle_api_create_webhook(const LocalApiState& state, const ApiWebhookCreateRequest& body);
RecordResult handle_api_delete_webhook(const LocalApiState& state, std::string_view webhook_id);
RecordResult handle_api_test_webhook(const LocalApiState& state, std::string_view webhook_id);

void register_webhook_routes(Router& router);

}  // namespace ovt::api
