#pragma once

#include <expected>

#include <nlohmann/json.hpp>

#include "api/error.hpp"
#include "api/router.hpp"
#include "api/state.hpp"
#include "model/wire/requests.hpp"
#include "store/pool.hpp"

// The general, network and scan-policy settings routes and the assistant
// settings tools. They change stored settings only: a new bind host, port or
// TLS switch takes effect at the next start. A change checks every field
// first: a refused one writes nothing, an accepted one writes its keys in one
// transaction.
namespace ovt::api {

using ApiResult = std::expected<nlohmann::json, ApiError>;

// The documents as stored now; unreadable values give their fallbacks.
nlohmann::json read_api_settings_general(const db::Pool& pool);
nlohmann::json read_api_settings_network(const db::Pool& pool, const LocalApiState& state);
nlohmann::json read_api_settings_scan_policy(const db::Pool& pool);

ApiResult handle_api_settings_general(const LocalApiState& state);
ApiResult handle_api_patch_settings_general(const LocalApiState& state, const ApiSettingsGeneralPatchRequest& patch);
ApiResult handle_api_mcp_update_general_settings(const LocalApiState& state,
                                                 const ApiSettingsGeneralPatchRequest& patch);

ApiResult handle_api_settings_network(const LocalApiState& state);
ApiResult handle_api_patch_settings_network(const LocalApiState& state, const ApiSettingsNetworkPatchRequest& patch);

ApiResult handle_api_settings_scan_policy(const LocalApiState& state);
ApiResult handle_api_patch_settings_scan_policy(const LocalApiState& state,
                                                const ApiSettingsScanPolicyPatchRequest& patch);
ApiResult handle_api_mcp_update_scan_policy(const LocalApiState& state,
                                            const ApiSettingsScanPolicyPatchRequest& patch);
ApiResult handle_api_mcp_get_settings(const LocalApiState& state);

// The shortest decimal text without exponent that reads back as `value`
// ("3" for 3.0, "2.5").
std::string format_policy_number(double value);

// The settings routes under /v1/settings and the three assistant settings tools.
void register_settings_routes(Router& router);

}  // namespace ovt::api
