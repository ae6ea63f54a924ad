#pragma once

#include <string_view>

#include "api/router.hpp"
#include "api/routes/route_helpers.hpp"
#include "api/state.hpp"
#include "model/wire/requests.hpp"

// The stored cloud account routes and the connection test of an account.
// Credentials are taken in the clear and answered masked only; the short
// listing carries none.
namespace ovt::api {

RecordResult handle_api_accounts(const LocalApiState& state);
RecordResult handle_api_list_cloud_accounts(const LocalApiState& state);
RecordResult handle_api_create_cloud_account(const LocalApiState& state, const ApiCloudAccountCreateRequest& body);
RecordResult handle_api_get_cloud_account(const LocalApiState& state, std::string_view account_id);
RecordResult handle_api_update_cloud_account(const LocalApiState& state, std::string_view account_id,
                                          const ApiCloudAccountUpdateRequest& body);
RecordResult handle_api_delete_cloud_account(const LocalApiState& state, std::string_view account_id);
RecordResult handle_api_test_cloud_account(const LocalApiState& state, const ApiCloudAccountTestRequest& body);

void register_account_routes(Router& router);

}  // namespace ovt::api
