#pragma once

#include <string_view>

#include "api/router.hpp"
#include "api/routes/route_helpers.hpp"
#include "api/state.hpp"
#include "model/wire/requests.hpp"

// The proxy profile routes. Passwords are taken on create and update and
// answered only as the presence flag `has_auth_password`.
namespace ovt::api {

RecordResult handle_api_list_proxies(const LocalApiState& state);
RecordResult handle_api_create_proxy(const LocalApiState& state, const ApiProxyCreateRequest& body);
RecordResult handle_api_get_proxy(const LocalApiState& state, std::string_view proxy_id);
RecordResult handle_api_update_proxy(const LocalApiState& state, std::string_view proxy_id,
                                     const ApiProxyUpdateRequest& body);
RecordResult handle_api_delete_proxy(const LocalApiState& state, std::string_view proxy_id);
// A proxy route (a mode and URL, or a stored profile) tested with
// test_proxy_connection; a failed test is a 200 answer with `ok` false.
RecordResult handle_api_test_proxy(const LocalApiState& state, const ApiProxyTestRequest& body);

void register_proxy_routes(Router& router);

}  // namespace ovt::api
